#include "Pop3Session.h"

#include "common/Decimal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace {

const QByteArray Crlf = QByteArrayLiteral("\r\n");

// The same words for a name without a mailbox and for a wrong password.
const QByteArray WrongLogin = QByteArrayLiteral("wrong user name or password");

QByteArray ok(const QByteArray& text)
{
    return text.isEmpty() ? QByteArrayLiteral("+OK\r\n") : "+OK " + text + Crlf;
}

QByteArray err(const QByteArray& text)
{
    return "-ERR " + text + Crlf;
}

// A message or line number; one too large for an int is simply "very large".
std::optional<int> number(QByteArrayView arg)
{
    if (!isDecimal(arg))
        return std::nullopt;
    constexpr int Max = std::numeric_limits<int>::max();
    return int(parseDecimal(arg, Max).value_or(Max));
}

QByteArray plural(qint64 n, const char* one, const char* many)
{
    return QByteArray::number(n) + ' ' + (n == 1 ? one : many);
}

QByteArray mechanismName(SaslMechanism mechanism)
{
    const QLatin1StringView name = saslName(mechanism);
    return QByteArray(name.data(), name.size());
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

namespace {

// Byte-stuffing (RFC 1939 section 3) of octets that come in pieces cut anywhere: every line
// that begins with "." gets one more ".".
class ByteStuffer {
public:
    void append(QByteArrayView in, QByteArray* out)
    {
        if (in.isEmpty())
            return;
        const char* begin = in.data();
        const char* end = begin + in.size();
        const char* copied = begin;
        if (lineStart_ && *begin == '.')
            out->append('.');
        for (const char* at = begin;
             (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) && at + 1 < end;
             ++at) {
            if (at[1] == '.') {
                out->append(copied, at + 1 - copied);
                out->append('.');
                copied = at + 1;
            }
        }
        out->append(copied, end - copied);
        lineStart_ = end[-1] == '\n';
    }

private:
    bool lineStart_ = true;
};

// Where TOP ends (RFC 1939 section 7): after the header, the blank line after it and the
// first `lines` lines of the body. A message without a blank line is all header.
class TopCut {
public:
    explicit TopCut(int lines) : left_(lines) {}
    // How many octets of `piece` are still part of the top; fewer than all once it ends.
    qsizetype keep(QByteArrayView piece)
    {
        qsizetype pos = 0;
        while (pos < piece.size()) {
            if (lineStart_) {
                if (!inHeader_ && left_-- == 0) {
                    done_ = true;
                    return pos;
                }
                lineStart_ = false;
                lineLength_ = 0;
            }
            const auto* lf =
                static_cast<const char*>(std::memchr(piece.data() + pos, '\n', piece.size() - pos));
            const qsizetype end = lf ? lf - piece.data() + 1 : piece.size();
            lineLength_ += end - pos;
            pos = end;
            if (lf) {
                // CR LF alone, the octets having CR LF line ends: the blank line.
                inHeader_ = inHeader_ && lineLength_ != 2;
                lineStart_ = true;
            }
        }
        return pos;
    }
    bool done() const { return done_; }

private:
    int left_;
    bool inHeader_ = true;
    bool lineStart_ = true;
    qsizetype lineLength_ = 0;
    bool done_ = false;
};

} // namespace

// A message on its way out: read, cut for TOP, byte-stuffed, a piece at a time.
class MessageStream {
public:
    MessageStream(std::unique_ptr<MessageReader> reader, std::optional<int> topLines, bool stuff)
        : reader_(std::move(reader)), stuff_(stuff)
    {
        if (topLines)
            cut_.emplace(*topLines);
    }
    // About `max` octets more; empty at the end.
    QByteArray read(qsizetype max)
    {
        QByteArray out;
        while (out.isEmpty() && reader_) {
            QByteArray piece = reader_->read(max);
            if (cut_)
                piece.truncate(cut_->keep(piece));
            const bool last = piece.isEmpty() || (cut_ && cut_->done());
            if (stuff_)
                stuffer_.append(piece, &out);
            else
                out += piece;
            if (last)
                reader_.reset();
        }
        return out;
    }

private:
    std::unique_ptr<MessageReader> reader_;
    std::optional<TopCut> cut_;
    bool stuff_;
    ByteStuffer stuffer_;
};

QByteArray byteStuffed(QByteArrayView octets)
{
    QByteArray out;
    out.reserve(octets.size() + octets.size() / 64 + 8);
    ByteStuffer().append(octets, &out);
    return out;
}

Pop3Session::Pop3Session(Accounts* accounts, Settings settings)
    : accounts_(accounts), store_(&accounts->store()), settings_(std::move(settings))
{
}

Pop3Session::~Pop3Session()
{
    end();
}

void Pop3Session::end()
{
    finished_ = true;
    if (account_)
        account_->locked = false;
    account_ = nullptr;
}

QByteArray Pop3Session::greeting() const
{
    // The time stamp is data, for APOP: bare-ok keeps it.
    QByteArray line = settings_.quirks.bareOk
                          ? ok(settings_.timestamp)
                          : ok("Quillon demo POP3 server ready " + settings_.timestamp);
    if (settings_.quirks.bareLf)
        line.replace("\r\n", "\n");
    return line;
}

void Pop3Session::receive(QByteArrayView bytes)
{
    if (finished_ || startingTls_)
        return;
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

bool Pop3Session::answerNext()
{
    if (replying() || lines_.isEmpty() || finished_)
        return false;
    const Line line = lines_.takeFirst();
    pendingOctets_ -= line.text.size() + 1;
    reply_ = Reply();
    reply_.head = answer(line);
    replyForLog_ = reply_.head.left(reply_.head.indexOf(Crlf));
    if (!reply_.tail.isEmpty())
        replyForLog_ += " (and more lines)";
    if (finished_ || startingTls_) {
        // Nothing after QUIT is read (RFC 1939 section 6). What came in the clear after STLS
        // is no command either: someone on the way could have added it, and it would count
        // as said under TLS (RFC 2595 section 4).
        lines_.clear();
        pendingOctets_ = 0;
        partial_.clear();
        discarding_ = false;
    }
    return true;
}

void Pop3Session::setEncrypted()
{
    encrypted_ = true;
    startingTls_ = false;
}

bool Pop3Session::replying() const
{
    return reply_.headSent < reply_.head.size() || reply_.body || !reply_.tail.isEmpty();
}

Pop3Session::Output Pop3Session::readReply(qsizetype max)
{
    Output out = readReplyAsIs(max);
    if (settings_.quirks.bareLf)
        toBareLf(&out.bytes);
    return out;
}

void Pop3Session::toBareLf(QByteArray* bytes)
{
    // A CR LF may be cut between two pieces: the CR waits for the next one.
    if (std::exchange(heldCr_, false))
        bytes->prepend('\r');
    bytes->replace("\r\n", "\n");
    if (bytes->endsWith('\r') && replying()) {
        bytes->chop(1);
        heldCr_ = true;
    }
}

Pop3Session::Output Pop3Session::readReplyAsIs(qsizetype max)
{
    Output out{reply_.head.mid(reply_.headSent, max), std::exchange(reply_.waitMs, 0)};
    QByteArray& bytes = out.bytes;
    reply_.headSent += bytes.size();
    if (reply_.headSent < reply_.head.size())
        return out;
    while (reply_.body && bytes.size() < max) {
        const QByteArray piece = reply_.body->read(max - bytes.size());
        if (piece.isEmpty())
            reply_.body.reset();
        else if (bytes.isEmpty())
            bytes = piece;
        else
            bytes += piece;
    }
    if (reply_.body)
        return out;
    if (settings_.quirks.splitTerminator && reply_.tail == ".\r\n") {
        // The "." now; its CR LF after a pause, as a write of its own.
        bytes += '.';
        reply_.tail = Crlf;
        reply_.waitMs = SplitTerminatorPauseMs;
        return out;
    }
    bytes += std::exchange(reply_.tail, QByteArray());
    return out;
}

QByteArray Pop3Session::takeReplies(qsizetype budget)
{
    constexpr qsizetype Piece = 64 * 1024;
    QByteArray out;
    do {
        while (replying())
            out += readReply(Piece).bytes;
    } while ((budget < 0 || out.size() < budget) && answerNext());
    return out;
}

QByteArray Pop3Session::feed(QByteArrayView bytes)
{
    receive(bytes);
    return takeReplies();
}

const Pop3Session::Command Pop3Session::Commands[] = {
    {"USER", &Pop3Session::cmdUser, State::Authorization, false},
    {"PASS", &Pop3Session::cmdPass, State::Authorization, false},
    {"APOP", &Pop3Session::cmdApop, State::Authorization, false},
    {"AUTH", &Pop3Session::cmdAuth, State::Authorization, false},
    {"STAT", &Pop3Session::cmdStat, State::Transaction, true},
    {"LIST", &Pop3Session::cmdList, State::Transaction, false},
    {"UIDL", &Pop3Session::cmdUidl, State::Transaction, false},
    {"TOP", &Pop3Session::cmdTop, State::Transaction, false},
    {"RETR", &Pop3Session::cmdRetr, State::Transaction, false},
    {"DELE", &Pop3Session::cmdDele, State::Transaction, false},
    {"RSET", &Pop3Session::cmdRset, State::Transaction, true},
    {"NOOP", &Pop3Session::cmdNoop, State::Transaction, true},
    {"QUIT", &Pop3Session::cmdQuit, std::nullopt, true},
    {"CAPA", &Pop3Session::cmdCapa, std::nullopt, true},
    {"STLS", &Pop3Session::cmdStls, std::nullopt, true},
};

QByteArray Pop3Session::answer(const Line& line)
{
    if (line.tooLong) {
        sasl_.reset();
        lastForLog_ = QByteArrayLiteral("(a line longer than 255 octets)");
        return err("command line too long: at most 255 octets with its CR LF (RFC 2449)");
    }
    const qsizetype blank = line.text.indexOf(' ');
    Request request;
    request.verb = (blank < 0 ? line.text : line.text.left(blank)).toUpper();
    request.rest = blank < 0 ? QByteArray() : line.text.mid(blank + 1);
    for (const QByteArray& part : request.rest.split(' ')) {
        if (!part.isEmpty())
            request.args.append(part);
    }
    const QByteArray& verb = request.verb;
    if (sasl_) {
        lastForLog_ = QByteArrayLiteral("(a response to AUTH)");
        return saslStep(line.text);
    }
    lastForLog_ = verb == "PASS" ? QByteArrayLiteral("PASS ****")
                  : verb == "AUTH" && request.args.size() > 1
                      ? "AUTH " + printable(request.args[0]) + " ****"
                      : printable(line.text);

    if (line.text.trimmed().isEmpty())
        return err("empty command line; try CAPA to see what this server understands");

    const auto command = std::find_if(std::begin(Commands), std::end(Commands),
                                      [&](const Command& c) { return verb == c.verb; });
    if (command == std::end(Commands)) {
        static const QByteArray known = [] {
            QByteArray verbs;
            for (const Command& c : Commands)
                verbs += (verbs.isEmpty() ? "" : " ") + QByteArray(c.verb);
            return verbs;
        }();
        return err("unknown command; this server understands " + known);
    }
    if (command->onlyIn && *command->onlyIn != state_) {
        if (*command->onlyIn == State::Transaction)
            return err(verb + " works only after logging in with USER and PASS");
        return err("already logged in; USER and PASS come only before STAT, LIST, RETR ...");
    }
    if (command->noArgument && !request.args.isEmpty())
        return err(verb + " takes no argument");
    if (mustEncryptFirst() && (verb == "USER" || verb == "PASS" || verb == "APOP"))
        return err("[AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) "
                   "connections.");
    return (this->*command->handler)(request);
}

QByteArray Pop3Session::cmdUser(const Request& request)
{
    candidate_ = nullptr;
    userGiven_ = false;
    if (request.args.isEmpty())
        return err("USER needs your user name, like USER name");
    // Any name is taken: the refusal comes at PASS, as APOP's does, so that a wrong name and
    // a wrong password look alike and nobody can try out which names have a mailbox.
    if (request.args.size() == 1)
        candidate_ = accounts_->find(request.args[0]);
    userGiven_ = true;
    user_ = request.args[0];
    return okSaying("now send your password with PASS");
}

QByteArray Pop3Session::cmdPass(const Request& request)
{
    if (!userGiven_)
        return err("send USER with your user name first, then PASS");
    if (request.rest.isEmpty())
        return err("PASS needs your password, like PASS secret");
    Accounts::Account* account = std::exchange(candidate_, nullptr);
    userGiven_ = false;
    // RFC 1939 section 7: the whole rest of the line is the password, spaces included.
    if (!account || request.rest != account->password)
        return loginFailed(WrongLogin, "start again with USER");
    return logIn(account);
}

QByteArray Pop3Session::cmdApop(const Request& request)
{
    candidate_ = nullptr;
    userGiven_ = false;
    if (request.args.size() != 2)
        return err("APOP needs your user name and the digest, like APOP name "
                   "c4c9334bac560ecc979e58001b3e22fb");
    Accounts::Account* account = accounts_->find(request.args[0]);
    // The digest in hexadecimal, lower case by RFC 1939; capitals are taken too.
    if (!account || request.args[1].toLower() !=
                        QCryptographicHash::hash(settings_.timestamp + account->password,
                                                 QCryptographicHash::Md5)
                            .toHex())
        return loginFailed("APOP refused: no such user, or not the MD5 digest of this "
                           "greeting's time stamp followed by the password",
                           QByteArray());
    user_ = request.args[0];
    return logIn(account);
}

QByteArray Pop3Session::loginFailed(const QByteArray& reason, const QByteArray& advice)
{
    // Guessing passwords costs a pause for every wrong one, and a new connection every
    // MaxLoginFailures of them.
    reply_.waitMs = settings_.authFailureDelayMs;
    if (settings_.quirks.hangupAfterBadPass) {
        // Not a word: the connection just ends, after the usual pause.
        finished_ = true;
        return QByteArray();
    }
    if (settings_.quirks.errThenClose) {
        // A server that says no more than this, and hangs up.
        finished_ = true;
        return err(reason);
    }
    if (++loginFailures_ >= MaxLoginFailures) {
        finished_ = true;
        return err(reason + "; that was the third failed login, so the connection closes");
    }
    return err(advice.isEmpty() ? reason : reason + "; " + advice);
}

QByteArray Pop3Session::okSaying(const QByteArray& words) const
{
    return ok(settings_.quirks.bareOk ? QByteArray() : words);
}

QByteArray Pop3Session::logIn(Accounts::Account* account)
{
    // RFC 1939 section 4 locks the maildrop here; RFC 2449 section 8.1.2 names the reason.
    if (account->locked)
        return err("[IN-USE] maildrop already locked: another session of " + user_ +
                   " holds it until its QUIT");
    if (settings_.quirks.sysTemp && !std::exchange(account->turnedAway, true))
        return err("[SYS/TEMP] the maildrop cannot be opened just now; try again in a moment");
    if (settings_.quirks.loginDelay && account->sinceLogin.isValid() &&
        !account->sinceLogin.hasExpired(LoginDelaySeconds * 1000))
        return err("[LOGIN-DELAY] " + user_ + " logged in less than " +
                   QByteArray::number(LoginDelaySeconds) +
                   " seconds ago; wait before the next login");
    account->sinceLogin.start();
    account->locked = true;
    account_ = account;
    for (qsizetype i = 0; i < store_->count(); ++i) {
        if (!account->removed[i])
            messages_.append(i);
    }
    deleted_ = QList<bool>(messages_.size(), false);
    state_ = State::Transaction;
    return okSaying(user_ + "'s maildrop has " + dropSummary());
}

QByteArray Pop3Session::cmdStat(const Request&)
{
    // RFC 1939 section 5: exactly "+OK", the count, the size; nothing more.
    qint64 octets = 0;
    for (int i = 0; i < messages_.size(); ++i) {
        if (!deleted_[i])
            octets += settings_.quirks.lfSizes ? listedSize(i) : messageAt(i).size;
    }
    return ok(QByteArray::number(liveCount()) + ' ' + QByteArray::number(octets));
}

QByteArray Pop3Session::cmdList(const Request& request)
{
    return listing(request, dropSummary(),
                   [this](int i) { return QByteArray::number(listedSize(i)); });
}

qint64 Pop3Session::listedSize(int index) const
{
    const MailStore::Message& m = messageAt(index);
    // wrong-size and lf-sizes: the size of a file with LF line ends, not what RETR sends.
    return settings_.quirks.wrongSize || settings_.quirks.lfSizes ? m.size - m.lines : m.size;
}

QByteArray Pop3Session::cmdUidl(const Request& request)
{
    return listing(request, QByteArrayLiteral("unique-id listing follows"),
                   [this](int i) { return uidOf(i); });
}

QByteArray Pop3Session::uidOf(int index) const
{
    QByteArray uid = messageAt(settings_.quirks.uidlDuplicate && index == 1 ? 0 : index).uid;
    if (settings_.quirks.uidlLong)
        uid = (uid + '-' + QByteArray(LongUidLength, 'x')).left(LongUidLength);
    return uid;
}

QByteArray Pop3Session::listing(const Request& request, const QByteArray& heading,
                                const std::function<QByteArray(int)>& value)
{
    auto entry = [&](int i) { return QByteArray::number(i + 1) + ' ' + value(i); };
    if (request.args.size() > 1)
        return err(request.verb + " takes at most one argument, a message number");
    if (request.args.size() == 1) {
        QByteArray error;
        const int i = messageIndex(request.verb, request.args[0], &error);
        return i < 0 ? error : ok(entry(i));
    }
    QByteArray out = okSaying(heading);
    for (int i = 0; i < messages_.size(); ++i) {
        if (!deleted_[i])
            out += entry(i) + Crlf;
    }
    return multiline(out);
}

QByteArray Pop3Session::cmdTop(const Request& request)
{
    if (request.args.size() != 2)
        return err("TOP needs a message number and a number of lines, like TOP 1 5");
    QByteArray error;
    const int i = messageIndex(request.verb, request.args[0], &error);
    if (i < 0)
        return error;
    const std::optional<int> wanted = number(request.args[1]);
    if (!wanted)
        return err("the number of lines for TOP must be 0 or more, like TOP 1 5");
    return streamMessage(i, okSaying("top of message follows"), *wanted);
}

QByteArray Pop3Session::cmdRetr(const Request& request)
{
    if (request.args.size() != 1)
        return err("RETR needs one message number, like RETR 1");
    QByteArray error;
    const int i = messageIndex(request.verb, request.args[0], &error);
    if (i < 0)
        return error;
    return streamMessage(i, okSaying(QByteArray::number(messageAt(i).size) + " octets"),
                         std::nullopt);
}

QByteArray Pop3Session::streamMessage(int index, const QByteArray& head,
                                      std::optional<int> topLines)
{
    QString why;
    std::unique_ptr<MessageReader> reader = store_->open(messages_[index], &why);
    if (!reader)
        return err("message " + QByteArray::number(index + 1) +
                   " cannot be read now: " + why.toUtf8());
    reply_.body =
        std::make_unique<MessageStream>(std::move(reader), topLines, !settings_.quirks.noStuffing);
    return multiline(head);
}

QByteArray Pop3Session::multiline(const QByteArray& head)
{
    reply_.tail =
        settings_.quirks.badTerminator ? QByteArrayLiteral(".\n") : QByteArrayLiteral(".\r\n");
    return head;
}

QByteArray Pop3Session::cmdDele(const Request& request)
{
    if (request.args.size() != 1)
        return err("DELE needs one message number, like DELE 1");
    if (const std::optional<int> n = number(request.args[0]);
        n && *n >= 1 && *n <= messages_.size() && deleted_[*n - 1])
        return err("message " + QByteArray::number(*n) + " already deleted");
    QByteArray error;
    const int i = messageIndex(request.verb, request.args[0], &error);
    if (i < 0)
        return error;
    deleted_[i] = true;
    return okSaying("message " + QByteArray::number(i + 1) +
                    " deleted; it goes at QUIT, and RSET brings it back before that");
}

QByteArray Pop3Session::cmdRset(const Request&)
{
    deleted_.fill(false);
    return okSaying("maildrop has " + dropSummary());
}

QByteArray Pop3Session::cmdNoop(const Request&)
{
    return ok(QByteArray());
}

QByteArray Pop3Session::cmdQuit(const Request&)
{
    if (state_ == State::Transaction)
        return update();
    // Not logged in yet: nothing to update (RFC 1939 section 4).
    finished_ = true;
    return okSaying("Quillon demo POP3 server signing off");
}

QByteArray Pop3Session::cmdCapa(const Request&)
{
    if (settings_.quirks.noCapa)
        return err("unknown command");
    // RFC 2449 section 5. No PIPELINING: commands sent ahead are answered in order,
    // but a teaching client should wait for each reply. RESP-CODES, for "-ERR [IN-USE]";
    // AUTH-RESP-CODE (RFC 3206) for "-ERR [AUTH]". USER only where it may be used, and STLS
    // only while it can be (RFC 2595 section 4).
    QByteArray list = QByteArrayLiteral("TOP\r\nUIDL\r\n");
    if (!mustEncryptFirst())
        list += "USER\r\n";
    list += "RESP-CODES\r\n";
    if (settings_.quirks.loginDelay)
        list += "LOGIN-DELAY " + QByteArray::number(LoginDelaySeconds) + Crlf;
    if (settings_.requireTls)
        list += "AUTH-RESP-CODE\r\n";
    if (state_ == State::Authorization) {
        list += "SASL";
        for (SaslMechanism mechanism : saslOffered())
            list += ' ' + mechanismName(mechanism);
        list += Crlf;
    }
    if (settings_.tlsAvailable && !encrypted_ && state_ == State::Authorization &&
        !settings_.quirks.stripStls)
        list += "STLS\r\n";
    return multiline(okSaying("capability list follows") + list +
                     "IMPLEMENTATION Quillon-demo-server\r\n");
}

QByteArray Pop3Session::cmdStls(const Request&)
{
    // What a client sees when someone between it and the server takes STLS out (STARTTLS
    // stripping): a server that seems never to have heard of it.
    if (settings_.quirks.stripStls)
        return err("unknown command");
    if (encrypted_)
        return err("this connection is encrypted already");
    if (state_ != State::Authorization)
        return err("STLS comes only before logging in (RFC 2595)");
    if (!settings_.tlsAvailable)
        return err("STLS is not available: this server has no certificate");
    // RFC 2595 section 4: what the client said in the clear is forgotten; USER comes again.
    candidate_ = nullptr;
    userGiven_ = false;
    startingTls_ = true;
    return okSaying("Begin TLS negotiation now");
}

QList<SaslMechanism> Pop3Session::saslOffered() const
{
    QList<SaslMechanism> out;
    for (SaslMechanism mechanism : allSaslMechanisms) {
        if (!mustEncryptFirst() || !sendsPassword(mechanism))
            out.append(mechanism);
    }
    return out;
}

QByteArray Pop3Session::cmdAuth(const Request& request)
{
    const QList<SaslMechanism> offered = saslOffered();
    if (request.args.isEmpty()) {
        // As Dovecot and Cyrus answer it: the mechanisms, one a line.
        QByteArray list = okSaying("methods supported");
        for (SaslMechanism mechanism : offered)
            list += mechanismName(mechanism) + Crlf;
        return multiline(list);
    }
    if (request.args.size() > 2)
        return err("AUTH takes a mechanism and at most an initial response, like AUTH PLAIN");
    const QByteArray name = request.args[0].toUpper();
    const auto known = std::find_if(allSaslMechanisms.begin(), allSaslMechanisms.end(),
                                    [&](SaslMechanism m) { return name == mechanismName(m); });
    if (known == allSaslMechanisms.end())
        return err("unknown authentication mechanism; CAPA lists the ones here on its SASL line");
    if (!offered.contains(*known))
        return err("[AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) "
                   "connections.");
    candidate_ = nullptr;
    userGiven_ = false;
    sasl_ = Sasl{};
    sasl_->mechanism = *known;
    if (request.args.size() == 1)
        return saslStep(std::nullopt);
    // RFC 5034 section 4: "=" is an initial response of no octets.
    if (request.args[1] == "=")
        return saslStep(QByteArray());
    return saslStep(request.args[1]);
}

QByteArray Pop3Session::challenge(const QByteArray& message)
{
    ++sasl_->step;
    return message.isEmpty() ? QByteArrayLiteral("+ \r\n") : "+ " + message.toBase64() + Crlf;
}

QByteArray Pop3Session::saslStep(const std::optional<QByteArray>& line)
{
    // RFC 5034 section 4: "*" cancels, and what is not base64 ends the exchange.
    if (line && *line == "*") {
        sasl_.reset();
        return err("AUTH cancelled");
    }
    std::optional<QByteArray> response;
    if (line) {
        auto decoded =
            QByteArray::fromBase64Encoding(*line, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            sasl_.reset();
            return err("that response is not base64; AUTH ends here");
        }
        response = std::move(decoded.decoded);
    }
    switch (sasl_->mechanism) {
    case SaslMechanism::Plain: {
        if (!response)
            return challenge({});
        // RFC 4616: authorization identity, name and password. This server acts for nobody
        // else: the first is empty or the name itself.
        const QList<QByteArray> parts = response->split('\0');
        sasl_.reset();
        if (parts.size() != 3 || (!parts[0].isEmpty() && parts[0] != parts[1]))
            return loginFailed(WrongLogin, QByteArray());
        return saslLogIn(parts[1], parts[2]);
    }
    case SaslMechanism::Login:
        // The prompts of the draft that LOGIN never left: "Username:", "Password:".
        if (!response)
            return challenge("Username:");
        if (sasl_->step < 2 && sasl_->loginUser.isNull()) {
            sasl_->loginUser = *response;
            return challenge("Password:");
        }
        {
            const QByteArray user = sasl_->loginUser;
            sasl_.reset();
            return saslLogIn(user, *response);
        }
    case SaslMechanism::CramMd5: {
        if (sasl_->step == 0) {
            if (response) {
                sasl_.reset();
                return err("CRAM-MD5 takes no initial response: the server speaks first");
            }
            // RFC 2195: a msg-id of this exchange's own, never used again.
            sasl_->cramChallenge =
                '<' + QByteArray::number(QRandomGenerator::system()->generate64()) + '.' +
                QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "@quillon-demo>";
            return challenge(sasl_->cramChallenge);
        }
        const QByteArray answer = response.value_or(QByteArray());
        const qsizetype blank = answer.lastIndexOf(' ');
        const QByteArray user = answer.left(blank);
        const QByteArray digest = answer.mid(blank + 1).toLower();
        const QByteArray challenged = sasl_->cramChallenge;
        sasl_.reset();
        Accounts::Account* account = blank > 0 ? accounts_->find(user) : nullptr;
        if (!account || digest != cramMd5Digest(challenged, account->password))
            return loginFailed(WrongLogin, QByteArray());
        user_ = user;
        return logIn(account);
    }
    case SaslMechanism::ScramSha256:
        if (!response)
            return challenge({});
        return saslScram(*response);
    }
    sasl_.reset();
    return err("AUTH ends here");
}

QByteArray Pop3Session::saslScram(const QByteArray& response)
{
    Sasl& sasl = *sasl_;
    if (sasl.scramServerFirst.isEmpty()) {
        // client-first: "n,," (or "y,,": the client could bind but thinks we cannot), then
        // "n=name,r=nonce" (RFC 5802 section 7).
        const QList<QByteArray> parts = response.split(',');
        if (parts.size() < 4 || (parts[0] != "n" && parts[0] != "y") ||
            !parts[2].startsWith("n=") || !parts[3].startsWith("r=") || parts[3].size() < 3) {
            sasl_.reset();
            return err(parts.value(0).startsWith("p=")
                           ? "channel binding is not supported here"
                           : "not a SCRAM client-first message (RFC 5802 section 7)");
        }
        sasl.scramGs2Header = parts[0] + ',' + parts[1] + ',';
        sasl.scramFirstBare = response.mid(sasl.scramGs2Header.size());
        QByteArray random(18, '\0');
        QRandomGenerator::system()->generate(random.begin(), random.end());
        sasl.scramSalt = QByteArray(16, '\0');
        QRandomGenerator::system()->generate(sasl.scramSalt.begin(), sasl.scramSalt.end());
        sasl.scramNonce = parts[3].mid(2) + random.toBase64();
        sasl.scramServerFirst = "r=" + sasl.scramNonce + ",s=" + sasl.scramSalt.toBase64() +
                                ",i=" + QByteArray::number(ScramIterations);
        return challenge(sasl.scramServerFirst);
    }
    if (sasl.account) {
        // After our signature the client says nothing more, or "*" when it is not ours.
        Accounts::Account* account = sasl.account;
        sasl_.reset();
        if (!response.isEmpty())
            return err("SCRAM ends with an empty line after the server's signature");
        return logIn(account);
    }
    const qsizetype proofAt = response.lastIndexOf(",p=");
    const QByteArray withoutProof = response.left(proofAt);
    const QByteArray expected = "c=" + sasl.scramGs2Header.toBase64() + ",r=" + sasl.scramNonce;
    if (proofAt < 0 || !withoutProof.startsWith(expected)) {
        sasl_.reset();
        return err("not the SCRAM client-final message of this exchange (RFC 5802 section 7)");
    }
    QByteArray name = sasl.scramFirstBare.mid(2).split(',').value(0);
    name.replace("=2C", ",").replace("=3D", "=");
    Accounts::Account* account = accounts_->find(name);
    const QByteArray authMessage =
        sasl.scramFirstBare + ',' + sasl.scramServerFirst + ',' + withoutProof;
    const ScramProof proof = scramSha256(account ? account->password : QByteArray(), sasl.scramSalt,
                                         ScramIterations, authMessage);
    if (!account || QByteArray::fromBase64(response.mid(proofAt + 3)) != proof.clientProof) {
        sasl_.reset();
        return loginFailed(WrongLogin, QByteArray());
    }
    user_ = name;
    sasl.account = account;
    return challenge("v=" + proof.serverSignature.toBase64());
}

QByteArray Pop3Session::saslLogIn(const QByteArray& user, const QByteArray& password)
{
    Accounts::Account* account = accounts_->find(user);
    if (!account || account->password != password)
        return loginFailed(WrongLogin, QByteArray());
    user_ = user;
    return logIn(account);
}

QByteArray Pop3Session::update()
{
    // RFC 1939 section 6: the marked messages go now, and only now. They stay gone from
    // this account's maildrop for the rest of this server run; the files they came from
    // are not touched.
    state_ = State::Update;
    int removed = 0;
    for (int i = 0; i < messages_.size(); ++i) {
        if (deleted_[i]) {
            account_->removed[messages_[i]] = true;
            ++removed;
        }
    }
    end();
    if (removed == 0)
        return okSaying("Quillon demo POP3 server signing off (maildrop unchanged)");
    return okSaying("Quillon demo POP3 server signing off (" +
                    plural(removed, "message", "messages") + " deleted until the server restarts)");
}

int Pop3Session::messageIndex(const QByteArray& keyword, const QByteArray& arg,
                              QByteArray* error) const
{
    const std::optional<int> parsed = number(arg);
    if (!parsed) {
        *error =
            err("the argument of " + keyword + " must be a message number, like " + keyword + " 1");
        return -1;
    }
    const int n = *parsed;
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

const MailStore::Message& Pop3Session::messageAt(int index) const
{
    return store_->at(messages_[index]);
}

int Pop3Session::liveCount() const
{
    return int(deleted_.count(false));
}

QByteArray Pop3Session::dropSummary() const
{
    return plural(liveCount(), "message", "messages") + " (" + QByteArray::number(liveOctets()) +
           " octets)";
}

qint64 Pop3Session::liveOctets() const
{
    qint64 total = 0;
    for (int i = 0; i < messages_.size(); ++i) {
        if (!deleted_[i])
            total += messageAt(i).size;
    }
    return total;
}
