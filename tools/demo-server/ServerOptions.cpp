#include "ServerOptions.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port)
{
    QString host;
    QString portText = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u"]:"_s);
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(u':'))
            return false; // an IPv6 address needs its brackets before the port
    }
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    if (!ok || value > 65535 || portText.isEmpty() || !portText.front().isDigit())
        return false;
    QHostAddress parsed(QHostAddress::LocalHost);
    if (host == u"localhost"_s) {
        parsed = QHostAddress(QHostAddress::LocalHost);
    } else if (!host.isEmpty() && !parsed.setAddress(host)) {
        return false;
    }
    *address = parsed;
    *port = quint16(value);
    return true;
}

namespace {

// The value of the option `name`, a whole number from min to max, into out when it is given.
bool number(const QCommandLineParser& parser, const QString& name, qint64 min, qint64 max,
            qint64* out, QString* error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const QString text = parser.value(name);
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max) {
        *error = u"--%1 wants a whole number from %2 to %3, not \"%4\""_s.arg(name)
                     .arg(min)
                     .arg(max)
                     .arg(text);
        return false;
    }
    *out = value;
    return true;
}

// An IP address, or a host name of letters, digits and hyphens in dot-separated labels
// (RFC 1123), as a certificate's subject alternative names hold them.
bool isCertificateName(const QString& name)
{
    if (QHostAddress().setAddress(name))
        return true;
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QString& label : name.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!(c.isDigit() || c == u'-' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                return false;
        }
    }
    return true;
}

} // namespace

QList<OptionText> serverOptionTexts()
{
    return {
        {{u"h"_s, u"help"_s}, {}, u"List the options."_s},
        {{u"v"_s, u"version"_s}, {}, u"Print the version."_s},
        {{u"listen"_s},
         u"ADDRESS:PORT"_s,
         u"Where to listen; default `127.0.0.1:11110`. Only loopback unless you give another "
         "address, such as `0.0.0.0:11110` for a classroom (POP3 sends the password in plain "
         "text); `[::1]:11110` for IPv6. A bare port listens on loopback."_s},
        {{u"tls-listen"_s},
         u"ADDRESS:PORT"_s,
         u"Where to listen for POP3S (TLS from the first octet); default `127.0.0.1:11995`, "
         "`none` for no POP3S port. When the default port is taken the server goes on without "
         "it and says so; a port given here must be free."_s},
        {{u"cert-names"_s},
         u"NAMES"_s,
         u"The addresses and host names, separated by commas, that the server's own "
         "certificate is for besides 127.0.0.1 and localhost, such as "
         "`192.168.1.10,teacher-pc.local` for a classroom; a kept certificate without one of "
         "them is made again. Not with `--cert`."_s},
        {{u"cert"_s},
         u"FILE"_s,
         u"The certificate (PEM, with any intermediate ones after it) for STLS and POP3S, "
         "with `--key`. Without them the server uses its own, self-signed for 127.0.0.1 and "
         "localhost: `demo-server-cert.pem` and `demo-server-key.pem` (mode 0600) in its data "
         "folder (`QUILLON_DIR`, else the folder of the executable when it may write there, "
         "else `$XDG_DATA_HOME/quillon`), made at the first start and reused; a pair that "
         "cannot be trusted (a key others may read or a link in its place, a certificate of "
         "another key or for other names, or one within a month of its end) is made again."_s},
        {{u"key"_s}, u"FILE"_s, u"The private key (PEM) of `--cert`."_s},
        {{u"require-tls"_s},
         {},
         u"Refuse USER, PASS, APOP and the AUTH mechanisms that carry the password (PLAIN, "
         "LOGIN) until the connection is encrypted (STLS or POP3S), as Dovecot does by "
         "default: they get `-ERR [AUTH] Plaintext authentication disallowed "
         "on non-secure (SSL/TLS) connections.` CAPA then lists USER, and PLAIN and LOGIN in its "
         "SASL line, only under TLS; CRAM-MD5 and SCRAM-SHA-256 stay, since they never send "
         "the password."_s},
        {{u"user"_s},
         u"NAME"_s,
         u"The user name to accept; default `demo`. USER answers +OK to any name: a wrong one "
         "is refused at PASS, with the words of a wrong password, as APOP and AUTH refuse "
         "both alike, so that nobody learns which names exist."_s},
        {{u"password"_s}, u"PASSWORD"_s, u"The password to accept; default `demo`."_s},
        {{u"users"_s},
         u"FILE"_s,
         u"Accept the accounts of FILE instead of `--user` and `--password`, each with a "
         "maildrop of its own: UTF-8 text with one account a line, the name, one blank and the "
         "password (the rest of the line); empty lines and lines that begin with `#` are left "
         "out."_s},
        {{u"mailbox"_s},
         u"DIR"_s,
         u"Serve the `*.eml` files of DIR, in name order, instead of the sample mailbox. At "
         "start only their sizes and unique ids are counted; each RETR and TOP reads the file "
         "again, in pieces, so a mailbox of any size takes no memory. The files are never "
         "changed (bare LF line ends are sent as CR LF); one changed while the server runs is "
         "refused with -ERR until the server is started again."_s},
        {{u"chunk-size"_s},
         u"N"_s,
         u"Send every reply in writes of at most N octets, so that replies arrive in pieces; "
         "default 0, each reply in one write."_s},
        {{u"chunk-delay"_s},
         u"MS"_s,
         u"Pause MS milliseconds between two such writes (with `--chunk-size`); default 0."_s},
        {{u"greeting-delay"_s}, u"MS"_s, u"Wait MS milliseconds before the greeting; default 0."_s},
        {{u"auth-failure-delay"_s},
         u"MS"_s,
         u"Wait MS milliseconds before the -ERR of a wrong password, APOP digest or AUTH "
         "exchange; default 1000. The third failure on one connection closes it."_s},
        {{u"idle-timeout"_s},
         u"SECONDS"_s,
         u"Log a client out after SECONDS without a command; default 600, the ten minutes "
         "RFC 1939 asks for at least. Less, such as 60, shows the autologout in a lesson."_s},
        {{u"quirk"_s},
         u"NAME"_s,
         u"Misbehave on purpose, as some servers do, for a lesson: %1. Give it once for each "
         "quirk, several at once if you like."_s.arg(u'`' + Quirks::names().join(u"`, `"_s) +
                                                     u'`')},
    };
}

ParsedOptions parseServerOptions(const QStringList& arguments)
{
    ParsedOptions result;
    ServerOptions& o = result.options;

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"A small POP3 server (RFC 1939) for practising with Quillon. It serves a sample\n"
        "mailbox, or the *.eml files of a folder (read afresh for every RETR): DELE\n"
        "followed by QUIT removes a message from that account's maildrop until the server\n"
        "stops; the files are never changed."_s);
    for (const OptionText& text : serverOptionTexts()) {
        QString description = text.description;
        parser.addOption(QCommandLineOption(text.names, description.remove(u'`'), text.valueName));
    }
    QCommandLineOption traceWrites(u"trace-writes"_s, u"Log every write, octet by octet."_s);
    traceWrites.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(traceWrites);

    auto fail = [&](const QString& text) {
        result.outcome = ParsedOptions::Outcome::Error;
        result.text = text;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(u"help"_s)) {
        result.outcome = ParsedOptions::Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(u"version"_s)) {
        result.outcome = ParsedOptions::Outcome::ShowHelp;
        result.text = u"quillon-demo-server " QUILLON_VERSION ""_s;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().constFirst()));
    const QString listen = parser.value(u"listen"_s);
    if (parser.isSet(u"listen"_s) && !parseListenAddress(listen, &o.address, &o.port))
        return fail(u"--listen wants ADDRESS:PORT with an IP address, like 127.0.0.1:11110 or "
                    "[::1]:11110, not \"%1\""_s.arg(listen));
    if (parser.isSet(u"tls-listen"_s)) {
        const QString tlsListen = parser.value(u"tls-listen"_s);
        o.tlsListenGiven = true;
        o.tlsListen = tlsListen != u"none"_s;
        if (o.tlsListen && !parseListenAddress(tlsListen, &o.tlsAddress, &o.tlsPort))
            return fail(u"--tls-listen wants ADDRESS:PORT with an IP address, like "
                        "127.0.0.1:11995, or none, not \"%1\""_s.arg(tlsListen));
    }
    o.certificateFile = parser.value(u"cert"_s);
    o.keyFile = parser.value(u"key"_s);
    if (o.certificateFile.isEmpty() != o.keyFile.isEmpty())
        return fail(u"--cert and --key go together"_s);
    for (const QString& value : parser.values(u"cert-names"_s)) {
        for (const QString& name : value.split(u',')) {
            if (!isCertificateName(name))
                return fail(u"--cert-names wants IP addresses and host names separated by "
                            "commas, not \"%1\""_s.arg(name));
            if (!o.certificateNames.contains(name))
                o.certificateNames.append(name);
        }
    }
    if (!o.certificateNames.isEmpty() && !o.certificateFile.isEmpty())
        return fail(u"--cert-names is for the server's own certificate; the one of --cert is "
                    "for the names it was made for"_s);
    o.requireTls = parser.isSet(u"require-tls"_s);
    o.mailboxDir = parser.value(u"mailbox"_s);
    const bool userGiven = parser.isSet(u"user"_s);
    const bool passwordGiven = parser.isSet(u"password"_s);
    if (userGiven)
        o.user = parser.value(u"user"_s).toUtf8();
    if (passwordGiven)
        o.password = parser.value(u"password"_s).toUtf8();
    if (o.user.isEmpty() || o.user.contains(' '))
        return fail(u"--user wants a name without blanks"_s);
    if (o.password.isEmpty())
        return fail(u"--password must not be empty"_s);
    o.usersFile = parser.value(u"users"_s);
    if (parser.isSet(u"users"_s) && (userGiven || passwordGiven))
        return fail(u"--users takes the place of --user and --password; give the one or the "
                    "others"_s);

    QString error;
    qint64 value = o.chunkSize;
    if (!number(parser, u"chunk-size"_s, 0, 1 << 30, &value, &error))
        return fail(error);
    o.chunkSize = value;
    value = o.chunkDelayMs;
    if (!number(parser, u"chunk-delay"_s, 0, 3600 * 1000, &value, &error))
        return fail(error);
    o.chunkDelayMs = int(value);
    value = o.greetingDelayMs;
    if (!number(parser, u"greeting-delay"_s, 0, 3600 * 1000, &value, &error))
        return fail(error);
    o.greetingDelayMs = int(value);
    value = o.authFailureDelayMs;
    if (!number(parser, u"auth-failure-delay"_s, 0, 60 * 1000, &value, &error))
        return fail(error);
    o.authFailureDelayMs = int(value);
    value = o.idleTimeoutMs / 1000;
    if (!number(parser, u"idle-timeout"_s, 1, 24 * 3600, &value, &error))
        return fail(error);
    o.idleTimeoutMs = int(value) * 1000;
    for (const QString& name : parser.values(u"quirk"_s)) {
        if (!o.quirks.enable(name))
            return fail(u"--quirk knows %1, not \"%2\""_s.arg(Quirks::names().join(u", "_s), name));
    }
    o.traceWrites = parser.isSet(traceWrites);
    return result;
}
