#include "Pop3Session.h"

#include <limits>

namespace {

const QByteArray Crlf = QByteArrayLiteral("\r\n");
const QByteArray KnownCommands =
    QByteArrayLiteral("USER PASS STAT LIST UIDL TOP RETR DELE RSET NOOP QUIT CAPA");

QByteArray ok(const QByteArray& text)
{
    return text.isEmpty() ? QByteArrayLiteral("+OK\r\n") : "+OK " + text + Crlf;
}

QByteArray err(const QByteArray& text)
{
    return "-ERR " + text + Crlf;
}

bool isNumber(const QByteArray& arg)
{
    if (arg.isEmpty())
        return false;
    for (const char c : arg) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A decimal argument that may be far too long for any integer: anything beyond nine digits
// is simply "very large".
int numberValue(const QByteArray& digits)
{
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == '0')
        ++first;
    if (digits.size() - first > 9)
        return std::numeric_limits<int>::max();
    return digits.mid(first).toInt();
}

QByteArray plural(qint64 n, const char* one, const char* many)
{
    return QByteArray::number(n) + ' ' + (n == 1 ? one : many);
}

// What the log may show of a line from the client: printable ASCII only, short.
QByteArray printable(QByteArrayView text)
{
    QByteArray out;
    for (const char c : text.first(qMin<qsizetype>(text.size(), 60)))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > 60)
        out += "...";
    return out;
}

} // namespace

QByteArray byteStuffed(QByteArrayView octets)
{
    QByteArray out;
    out.reserve(octets.size() + octets.size() / 64 + 8);
    bool lineStart = true;
    for (const char c : octets) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

Pop3Session::Pop3Session(MailStore* store, Credentials credentials)
    : store_(store), credentials_(std::move(credentials))
{
}

QByteArray Pop3Session::greeting() const
{
    return ok("Quillon demo POP3 server ready");
}

void Pop3Session::receive(QByteArrayView bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        if (discarding_) {
            // The rest of a line that was already answered as too long.
            if (lf < 0)
                return;
            discarding_ = false;
            pos = lf + 1;
            continue;
        }
        if (lf < 0) {
            const QByteArrayView rest = bytes.sliced(pos);
            if (partial_.size() + rest.size() >= MaxCommandLine) {
                // Even a bare LF next would make the line longer than allowed: answer now
                // and drop everything up to the next line end (RFC 2449 section 4).
                lines_.append({QByteArray(), true});
                pendingOctets_ += 1;
                partial_.clear();
                discarding_ = true;
            } else {
                partial_ += rest;
            }
            return;
        }
        Line line;
        const qsizetype withEnd = partial_.size() + (lf - pos) + 1;
        if (withEnd > MaxCommandLine) {
            line.tooLong = true;
        } else {
            line.text = partial_;
            line.text += bytes.sliced(pos, lf - pos);
            if (line.text.endsWith('\r'))
                line.text.chop(1);
        }
        partial_.clear();
        pendingOctets_ += line.text.size() + 1;
        lines_.append(std::move(line));
        pos = lf + 1;
    }
}

QByteArray Pop3Session::takeReplies(qsizetype budget)
{
    QByteArray out;
    while (!lines_.isEmpty() && !finished_ && (budget < 0 || out.size() < budget)) {
        const Line line = lines_.takeFirst();
        pendingOctets_ -= line.text.size() + 1;
        out += answer(line);
    }
    if (finished_) {
        // Nothing after QUIT is read (RFC 1939 section 6).
        lines_.clear();
        pendingOctets_ = 0;
        partial_.clear();
    }
    return out;
}

QByteArray Pop3Session::feed(QByteArrayView bytes)
{
    receive(bytes);
    return takeReplies();
}

QByteArray Pop3Session::answer(const Line& line)
{
    if (line.tooLong) {
        lastForLog_ = QByteArrayLiteral("(a line longer than 255 octets)");
        return err("command line too long: at most 255 octets with its CR LF (RFC 2449)");
    }
    const qsizetype blank = line.text.indexOf(' ');
    const QByteArray keyword = (blank < 0 ? line.text : line.text.left(blank)).toUpper();
    const QByteArray rest = blank < 0 ? QByteArray() : line.text.mid(blank + 1);
    QList<QByteArray> args;
    for (const QByteArray& part : rest.split(' ')) {
        if (!part.isEmpty())
            args.append(part);
    }
    lastForLog_ = keyword == "PASS" ? QByteArrayLiteral("PASS ****") : printable(line.text);

    if (line.text.trimmed().isEmpty())
        return err("empty command line; try CAPA to see what this server understands");
    if (keyword == "CAPA") {
        if (!args.isEmpty())
            return err("CAPA takes no argument");
        // RFC 2449 section 5. No PIPELINING: commands sent ahead are answered in order,
        // but a teaching client should wait for each reply.
        return ok("capability list follows") +
               QByteArrayLiteral("TOP\r\nUIDL\r\nUSER\r\n"
                                 "IMPLEMENTATION Quillon-demo-server\r\n.\r\n");
    }
    if (keyword == "APOP" || keyword == "AUTH")
        return err(keyword + " is not supported here; log in with USER and PASS");
    if (keyword == "STLS")
        return err("STLS is not supported: this practice server speaks plain POP3 only");
    switch (state_) {
    case State::Authorization:
        return authorization(keyword, rest, args);
    case State::Transaction:
        return transaction(keyword, args);
    case State::Update:
        break;
    }
    return QByteArray();
}

QByteArray Pop3Session::authorization(const QByteArray& keyword, const QByteArray& rest,
                                      const QList<QByteArray>& args)
{
    if (keyword == "USER") {
        userAccepted_ = false;
        if (args.isEmpty())
            return err("USER needs your user name, like USER name");
        if (args.size() > 1 || args[0] != credentials_.user)
            return err("sorry, no mailbox for that user here");
        userAccepted_ = true;
        return ok("now send your password with PASS");
    }
    if (keyword == "PASS") {
        if (!userAccepted_)
            return err("send USER with your user name first, then PASS");
        if (rest.isEmpty())
            return err("PASS needs your password, like PASS secret");
        // RFC 1939 section 7: the whole rest of the line is the password, spaces included.
        if (rest != credentials_.password) {
            userAccepted_ = false;
            return err("wrong password; start again with USER");
        }
        for (qsizetype i = 0; i < store_->count(); ++i) {
            if (!store_->at(i).removed)
                messages_.append(i);
        }
        deleted_ = QList<bool>(messages_.size(), false);
        state_ = State::Transaction;
        return ok(credentials_.user + "'s maildrop has " +
                  plural(liveCount(), "message", "messages") + " (" +
                  QByteArray::number(liveOctets()) + " octets)");
    }
    if (keyword == "QUIT") {
        if (!args.isEmpty())
            return err("QUIT takes no argument");
        // Not logged in yet: nothing to update (RFC 1939 section 4).
        finished_ = true;
        return ok("Quillon demo POP3 server signing off");
    }
    if (keyword == "STAT" || keyword == "LIST" || keyword == "UIDL" || keyword == "TOP" ||
        keyword == "RETR" || keyword == "DELE" || keyword == "RSET" || keyword == "NOOP")
        return err(keyword + " works only after logging in with USER and PASS");
    return err("unknown command; this server understands " + KnownCommands);
}

QByteArray Pop3Session::transaction(const QByteArray& keyword, const QList<QByteArray>& args)
{
    auto noArgument = [&] { return err(keyword + " takes no argument"); };
    QByteArray error;

    if (keyword == "USER" || keyword == "PASS")
        return err("already logged in; USER and PASS come only before STAT, LIST, RETR ...");
    if (keyword == "STAT") {
        if (!args.isEmpty())
            return noArgument();
        // RFC 1939 section 5: exactly "+OK", the count, the size; nothing more.
        return ok(QByteArray::number(liveCount()) + ' ' + QByteArray::number(liveOctets()));
    }
    if (keyword == "LIST" || keyword == "UIDL") {
        const bool list = keyword == "LIST";
        auto entry = [&](int i) {
            return QByteArray::number(i + 1) + ' ' +
                   (list ? QByteArray::number(octetsOf(i).size()) : store_->at(messages_[i]).uid);
        };
        if (args.size() > 1)
            return err(keyword + " takes at most one argument, a message number");
        if (args.size() == 1) {
            const int i = messageIndex(keyword, args[0], &error);
            return i < 0 ? error : ok(entry(i));
        }
        QByteArray out = list ? ok(plural(liveCount(), "message", "messages") + " (" +
                                   QByteArray::number(liveOctets()) + " octets)")
                              : ok("unique-id listing follows");
        for (int i = 0; i < messages_.size(); ++i) {
            if (!deleted_[i])
                out += entry(i) + Crlf;
        }
        return out + ".\r\n";
    }
    if (keyword == "RETR") {
        if (args.size() != 1)
            return err("RETR needs one message number, like RETR 1");
        const int i = messageIndex(keyword, args[0], &error);
        if (i < 0)
            return error;
        const QByteArray& octets = octetsOf(i);
        return ok(QByteArray::number(octets.size()) + " octets") + byteStuffed(octets) + ".\r\n";
    }
    if (keyword == "TOP") {
        if (args.size() != 2)
            return err("TOP needs a message number and a number of lines, like TOP 1 5");
        const int i = messageIndex(keyword, args[0], &error);
        if (i < 0)
            return error;
        if (!isNumber(args[1]))
            return err("the number of lines for TOP must be 0 or more, like TOP 1 5");
        const int wanted = numberValue(args[1]);
        const QByteArray& octets = octetsOf(i);
        // The header, the blank line after it, then the first lines of the body
        // (RFC 1939 section 7). A message without a blank line is all header.
        qsizetype end = octets.size();
        if (octets.startsWith(Crlf)) {
            end = 2;
        } else if (const qsizetype blank = octets.indexOf("\r\n\r\n"); blank >= 0) {
            end = blank + 4;
        }
        for (int line = 0; line < wanted && end < octets.size(); ++line) {
            const qsizetype next = octets.indexOf(Crlf, end);
            end = next < 0 ? octets.size() : next + 2;
        }
        return ok("top of message follows") + byteStuffed(QByteArrayView(octets).first(end)) +
               ".\r\n";
    }
    if (keyword == "DELE") {
        if (args.size() != 1)
            return err("DELE needs one message number, like DELE 1");
        if (isNumber(args[0])) {
            const int n = numberValue(args[0]);
            if (n >= 1 && n <= messages_.size() && deleted_[n - 1])
                return err("message " + QByteArray::number(n) + " already deleted");
        }
        const int i = messageIndex(keyword, args[0], &error);
        if (i < 0)
            return error;
        deleted_[i] = true;
        return ok("message " + QByteArray::number(i + 1) +
                  " deleted; it goes at QUIT, and RSET brings it back before that");
    }
    if (keyword == "RSET") {
        if (!args.isEmpty())
            return noArgument();
        deleted_.fill(false);
        return ok("maildrop has " + plural(liveCount(), "message", "messages") + " (" +
                  QByteArray::number(liveOctets()) + " octets)");
    }
    if (keyword == "NOOP") {
        if (!args.isEmpty())
            return noArgument();
        return ok(QByteArray());
    }
    if (keyword == "QUIT") {
        if (!args.isEmpty())
            return noArgument();
        return update();
    }
    return err("unknown command; this server understands " + KnownCommands);
}

QByteArray Pop3Session::update()
{
    // RFC 1939 section 6: the marked messages go now, and only now. They stay gone for
    // the rest of this server run; the files they came from are not touched.
    state_ = State::Update;
    finished_ = true;
    int removed = 0;
    for (int i = 0; i < messages_.size(); ++i) {
        if (deleted_[i]) {
            store_->markRemoved(messages_[i]);
            ++removed;
        }
    }
    if (removed == 0)
        return ok("Quillon demo POP3 server signing off (maildrop unchanged)");
    return ok("Quillon demo POP3 server signing off (" + plural(removed, "message", "messages") +
              " deleted until the server restarts)");
}

int Pop3Session::messageIndex(const QByteArray& keyword, const QByteArray& arg,
                              QByteArray* error) const
{
    if (!isNumber(arg)) {
        *error =
            err("the argument of " + keyword + " must be a message number, like " + keyword + " 1");
        return -1;
    }
    const int n = numberValue(arg);
    if (n < 1 || n > messages_.size()) {
        *error = messages_.isEmpty() ? err("no such message: the maildrop is empty")
                                     : err("no such message: this maildrop has messages 1 to " +
                                           QByteArray::number(messages_.size()));
        return -1;
    }
    if (deleted_[n - 1]) {
        *error = err("message " + QByteArray::number(n) + " is deleted; RSET brings it back");
        return -1;
    }
    return n - 1;
}

const QByteArray& Pop3Session::octetsOf(int index) const
{
    return store_->at(messages_[index]).octets;
}

int Pop3Session::liveCount() const
{
    return int(deleted_.count(false));
}

qint64 Pop3Session::liveOctets() const
{
    qint64 total = 0;
    for (int i = 0; i < messages_.size(); ++i) {
        if (!deleted_[i])
            total += octetsOf(i).size();
    }
    return total;
}
