#include "SmtpSession.h"

#include "common/Decimal.h"

#include <limits>
#include <utility>

namespace {

const QByteArray Crlf = QByteArrayLiteral("\r\n");

// "MAIL FROM:" and "RCPT TO:": the verb with its colon, in any case, and what follows.
bool takesPath(const QByteArray& line, const QByteArray& head, QByteArray* rest)
{
    if (line.size() < head.size() || line.left(head.size()).toUpper() != head)
        return false;
    *rest = line.mid(head.size()).trimmed();
    return true;
}

} // namespace

SmtpSession::SmtpSession(Settings settings) : settings_(std::move(settings)) {}

QByteArray SmtpSession::greeting() const
{
    return QByteArrayLiteral("220 quillon-demo ESMTP Quillon demo mail submission ready\r\n");
}

void SmtpSession::setEncrypted()
{
    encrypted_ = true;
    startingTls_ = false;
}

QByteArray SmtpSession::localPart(QByteArray path)
{
    path = path.trimmed();
    if (path.startsWith('<')) {
        const qsizetype close = path.indexOf('>');
        if (close < 0)
            return {};
        path = path.mid(1, close - 1);
    } else {
        if (const qsizetype blank = path.indexOf(' '); blank >= 0)
            path.truncate(blank); // parameters after a blank
    }
    // A source route (RFC 5321 section 4.1.2, "@a,@b:user@c") is read past, as allowed.
    if (path.startsWith('@'))
        path = path.mid(path.indexOf(':') + 1);
    const qsizetype at = path.lastIndexOf('@');
    return at < 0 ? path : path.left(at);
}

void SmtpSession::resetTransaction()
{
    mailGiven_ = false;
    recipients_.clear();
    inData_ = false;
    message_.clear();
    messageTooLarge_ = false;
}

QByteArray SmtpSession::error(const QByteArray& reply)
{
    if (++errors_ >= MaxErrors) {
        finished_ = true;
        return "421 4.7.0 too many errors, closing the connection\r\n";
    }
    return reply + Crlf;
}

QByteArray SmtpSession::receive(QByteArrayView bytes)
{
    QByteArray out;
    qsizetype pos = 0;
    while (pos < bytes.size() && !finished_ && !startingTls_) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const QByteArrayView piece = bytes.sliced(pos, (lf < 0 ? bytes.size() : lf + 1) - pos);
        pos += piece.size();
        if (inData_) {
            // Message lines may be long; only the message as a whole is bounded.
            line_ += piece;
            if (lf < 0) {
                if (line_.size() > MaxCommandLine) {
                    dataLine(line_, &out);
                    line_.clear();
                }
                continue;
            }
            dataLine(std::exchange(line_, QByteArray()), &out);
            continue;
        }
        if (!tooLong_)
            line_ += piece;
        if (line_.size() > MaxCommandLine) {
            tooLong_ = true;
            line_.clear();
        }
        if (lf < 0)
            continue;
        if (std::exchange(tooLong_, false)) {
            out += error("500 5.5.2 line too long: at most 512 octets with its CR LF");
            continue;
        }
        QByteArray line = std::exchange(line_, QByteArray());
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        out += command(line);
    }
    return out;
}

void SmtpSession::dataLine(QByteArrayView line, QByteArray* out)
{
    // A piece of a long line that did not end here is data too, never the end.
    const bool whole = line.endsWith('\n');
    if (whole && (line == ".\r\n" || line == ".\n")) {
        inData_ = false;
        QString why;
        if (messageTooLarge_) {
            *out += "552 5.3.4 message larger than " + QByteArray::number(settings_.maxMessage) +
                    " octets\r\n";
        } else if (!settings_.deliver(recipients_, message_, &why)) {
            *out += "452 4.2.2 " + why.toUtf8() + Crlf;
        } else {
            *out += "250 2.0.0 delivered to " + QByteArray::number(recipients_.size()) +
                    (recipients_.size() == 1 ? " learner" : " learners") + Crlf;
        }
        resetTransaction();
        return;
    }
    // RFC 5321 section 4.5.2: a line that begins with "." has lost one "." it was given.
    if (line.startsWith('.') && lineStart_)
        line = line.sliced(1);
    lineStart_ = whole;
    if (messageTooLarge_)
        return;
    if (message_.size() + line.size() > settings_.maxMessage) {
        messageTooLarge_ = true;
        message_.clear();
        return;
    }
    message_ += line;
}

QByteArray SmtpSession::command(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
    const QByteArray argument = blank < 0 ? QByteArray() : line.mid(blank + 1).trimmed();
    if (verb == "EHLO" || verb == "HELO") {
        if (argument.isEmpty())
            return error("501 5.5.4 " + verb + " needs your host name, like " + verb +
                         " localhost");
        greeted_ = true;
        resetTransaction();
        if (verb == "HELO")
            return "250 quillon-demo\r\n";
        QByteArray reply = "250-quillon-demo greets " + argument.left(64) + Crlf;
        reply += "250-SIZE " + QByteArray::number(settings_.maxMessage) + Crlf;
        if (settings_.tlsAvailable && !encrypted_)
            reply += "250-STARTTLS\r\n";
        return reply + "250 8BITMIME\r\n";
    }
    if (verb == "NOOP")
        return "250 2.0.0 OK\r\n";
    if (verb == "RSET") {
        resetTransaction();
        return "250 2.0.0 OK\r\n";
    }
    if (verb == "QUIT") {
        finished_ = true;
        return "221 2.0.0 Quillon demo mail submission closing\r\n";
    }
    if (verb == "STARTTLS") {
        if (!settings_.tlsAvailable)
            return error("502 5.5.1 STARTTLS is not available: this server has no certificate");
        if (encrypted_)
            return error("503 5.5.1 this connection is encrypted already");
        if (!argument.isEmpty())
            return error("501 5.5.4 STARTTLS takes no argument");
        // RFC 3207 section 4.2: everything said before is forgotten, EHLO comes again.
        greeted_ = false;
        resetTransaction();
        startingTls_ = true;
        return "220 2.0.0 Ready to start TLS\r\n";
    }
    QByteArray path;
    if (takesPath(line, "MAIL FROM:", &path)) {
        if (!greeted_)
            return error("503 5.5.1 say EHLO (or HELO) first");
        if (mailGiven_)
            return error("503 5.5.1 MAIL already given; RSET starts again");
        if (!path.startsWith('<') || !path.contains('>'))
            return error("501 5.1.7 MAIL FROM wants an address in angle brackets, like "
                         "MAIL FROM:<ann@example.org>");
        // RFC 1870: a SIZE that the client declares too large is refused now.
        for (const QByteArray& parameter : path.mid(path.indexOf('>') + 1).split(' ')) {
            if (parameter.toUpper().startsWith("SIZE=")) {
                const std::optional<qint64> size =
                    parseDecimal(parameter.mid(5), std::numeric_limits<qint64>::max());
                if (size && *size > settings_.maxMessage)
                    return error("552 5.3.4 message larger than " +
                                 QByteArray::number(settings_.maxMessage) + " octets");
            }
        }
        mailGiven_ = true;
        return "250 2.1.0 OK\r\n";
    }
    if (takesPath(line, "RCPT TO:", &path)) {
        if (!mailGiven_)
            return error("503 5.5.1 MAIL FROM comes first");
        const QByteArray name = localPart(path);
        if (name.isEmpty() || !settings_.isLearner(name))
            return error("550 5.1.1 no learner of that name here: " + name.left(64));
        if (recipients_.size() >= MaxRecipients)
            return error("452 4.5.3 too many recipients");
        if (!recipients_.contains(name))
            recipients_.append(name);
        return "250 2.1.5 OK\r\n";
    }
    if (verb == "DATA") {
        if (recipients_.isEmpty())
            return error(mailGiven_ ? "554 5.5.1 no valid recipient"
                                    : "503 5.5.1 MAIL FROM comes first");
        inData_ = true;
        lineStart_ = true;
        return "354 send the message, and end it with a line holding only \".\"\r\n";
    }
    if (verb == "MAIL" || verb == "RCPT")
        return error("501 5.5.4 " + verb + " wants " +
                     (verb == "MAIL" ? "FROM:<address>" : "TO:<address>"));
    return error("500 5.5.1 unknown command; this server understands EHLO HELO MAIL RCPT DATA "
                 "RSET NOOP QUIT STARTTLS");
}
