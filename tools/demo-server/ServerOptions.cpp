#include "ServerOptions.h"

#include <QCommandLineParser>

bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port)
{
    QString host;
    QString portText = text;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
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
    if (host == QLatin1String("localhost")) {
        parsed = QHostAddress(QHostAddress::LocalHost);
    } else if (!host.isEmpty() && !parsed.setAddress(host)) {
        return false;
    }
    *address = parsed;
    *port = quint16(value);
    return true;
}

namespace {

bool number(const QCommandLineParser& parser, const QCommandLineOption& option, qint64 min,
            qint64 max, qint64* out, QString* error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const QString text = parser.value(option);
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < min || value > max) {
        *error = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
                     .arg(option.names().constFirst())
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
    for (const QString& label : name.split(QLatin1Char('.'))) {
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

ParsedOptions parseServerOptions(const QStringList& arguments)
{
    ParsedOptions result;
    ServerOptions& o = result.options;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A small POP3 server (RFC 1939) for practising with Quillon. It serves a sample\n"
        "mailbox, or the *.eml files of a folder (read afresh for every RETR): DELE\n"
        "followed by QUIT removes a message from that account's maildrop until the server\n"
        "stops; the files are never changed."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Listen on ADDRESS:PORT (default 127.0.0.1:11110). Only loopback "
                       "unless you give another address; 0.0.0.0:PORT opens it to the network."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption tlsListen(
        QStringLiteral("tls-listen"),
        QStringLiteral("Listen for POP3S (TLS from the first octet) on ADDRESS:PORT (default "
                       "127.0.0.1:11995), or none."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption certificate(
        QStringLiteral("cert"),
        QStringLiteral("The certificate (PEM) for STLS and POP3S, with --key. Without them the "
                       "server makes its own for 127.0.0.1 and localhost, kept in its data "
                       "folder."),
        QStringLiteral("FILE"));
    const QCommandLineOption certificateNames(
        QStringLiteral("cert-names"),
        QStringLiteral("The addresses and host names, separated by commas, that the server's own "
                       "certificate is for besides 127.0.0.1 and localhost, such as the "
                       "address a class connects to."),
        QStringLiteral("NAMES"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("The private key (PEM) of --cert."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption requireTls(
        QStringLiteral("require-tls"),
        QStringLiteral("Refuse USER, PASS, APOP and the AUTH mechanisms that carry the "
                       "password (PLAIN, LOGIN) until the connection is encrypted (STLS, or the "
                       "POP3S port), as Dovecot does by default."));
    const QCommandLineOption mailbox(
        QStringLiteral("mailbox"),
        QStringLiteral("Serve the *.eml files of DIR, in name order, instead of the sample "
                       "mailbox."),
        QStringLiteral("DIR"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("The user name to accept (default demo)."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("The password to accept (default demo)."),
                                      QStringLiteral("PASSWORD"));
    const QCommandLineOption users(
        QStringLiteral("users"),
        QStringLiteral("Accept the accounts of FILE instead: lines \"name password\" in UTF-8, "
                       "each account with a maildrop of its own."),
        QStringLiteral("FILE"));
    const QCommandLineOption chunkSize(
        QStringLiteral("chunk-size"),
        QStringLiteral("Send every reply in writes of at most N octets (default 0: whole)."),
        QStringLiteral("N"));
    const QCommandLineOption chunkDelay(
        QStringLiteral("chunk-delay"),
        QStringLiteral("Pause MS milliseconds between two writes of --chunk-size (default 0)."),
        QStringLiteral("MS"));
    const QCommandLineOption greetingDelay(
        QStringLiteral("greeting-delay"),
        QStringLiteral("Wait MS milliseconds before the greeting (default 0)."),
        QStringLiteral("MS"));
    const QCommandLineOption authFailureDelay(
        QStringLiteral("auth-failure-delay"),
        QStringLiteral("Wait MS milliseconds before the -ERR of a wrong password (default "
                       "1000); the third failure on a connection closes it."),
        QStringLiteral("MS"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Log a client out after SECONDS without a command (default 600, the "
                       "least RFC 1939 allows; less for a lesson)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption quirk(
        QStringLiteral("quirk"),
        QStringLiteral("Misbehave as some servers do, for a lesson: %1. Give it once for "
                       "each.")
            .arg(Quirks::names().join(QStringLiteral(", "))),
        QStringLiteral("NAME"));
    QCommandLineOption traceWrites(QStringLiteral("trace-writes"),
                                   QStringLiteral("Log every write, octet by octet."));
    traceWrites.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, listen, tlsListen, certificate, certificateNames, key,
                       requireTls, mailbox, user, password, users, chunkSize, chunkDelay,
                       greetingDelay, authFailureDelay, idleTimeout, quirk, traceWrites});

    auto fail = [&](const QString& text) {
        result.outcome = ParsedOptions::Outcome::Error;
        result.text = text;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.outcome = ParsedOptions::Outcome::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = ParsedOptions::Outcome::ShowHelp;
        result.text = QStringLiteral("quillon-demo-server " QUILLON_VERSION);
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(listen) && !parseListenAddress(parser.value(listen), &o.address, &o.port))
        return fail(QStringLiteral("--listen wants ADDRESS:PORT with an IP address, like "
                                   "127.0.0.1:11110 or [::1]:11110, not \"%1\"")
                        .arg(parser.value(listen)));
    if (parser.isSet(tlsListen)) {
        o.tlsListenGiven = true;
        o.tlsListen = parser.value(tlsListen) != QLatin1String("none");
        if (o.tlsListen && !parseListenAddress(parser.value(tlsListen), &o.tlsAddress, &o.tlsPort))
            return fail(QStringLiteral("--tls-listen wants ADDRESS:PORT with an IP address, like "
                                       "127.0.0.1:11995, or none, not \"%1\"")
                            .arg(parser.value(tlsListen)));
    }
    o.certificateFile = parser.value(certificate);
    o.keyFile = parser.value(key);
    if (o.certificateFile.isEmpty() != o.keyFile.isEmpty())
        return fail(QStringLiteral("--cert and --key go together"));
    for (const QString& value : parser.values(certificateNames)) {
        for (const QString& name : value.split(QLatin1Char(','))) {
            if (!isCertificateName(name))
                return fail(QStringLiteral("--cert-names wants IP addresses and host names "
                                           "separated by commas, not \"%1\"")
                                .arg(name));
            if (!o.certificateNames.contains(name))
                o.certificateNames.append(name);
        }
    }
    if (!o.certificateNames.isEmpty() && !o.certificateFile.isEmpty())
        return fail(QStringLiteral("--cert-names is for the server's own certificate; the one "
                                   "of --cert is for the names it was made for"));
    o.requireTls = parser.isSet(requireTls);
    o.mailboxDir = parser.value(mailbox);
    if (parser.isSet(user))
        o.user = parser.value(user).toUtf8();
    if (parser.isSet(password))
        o.password = parser.value(password).toUtf8();
    if (o.user.isEmpty() || o.user.contains(' '))
        return fail(QStringLiteral("--user wants a name without blanks"));
    if (o.password.isEmpty())
        return fail(QStringLiteral("--password must not be empty"));
    o.usersFile = parser.value(users);
    if (parser.isSet(users) && (parser.isSet(user) || parser.isSet(password)))
        return fail(QStringLiteral("--users takes the place of --user and --password; "
                                   "give the one or the others"));

    QString error;
    qint64 value = o.chunkSize;
    if (!number(parser, chunkSize, 0, 1 << 30, &value, &error))
        return fail(error);
    o.chunkSize = value;
    value = o.chunkDelayMs;
    if (!number(parser, chunkDelay, 0, 3600 * 1000, &value, &error))
        return fail(error);
    o.chunkDelayMs = int(value);
    value = o.greetingDelayMs;
    if (!number(parser, greetingDelay, 0, 3600 * 1000, &value, &error))
        return fail(error);
    o.greetingDelayMs = int(value);
    value = o.authFailureDelayMs;
    if (!number(parser, authFailureDelay, 0, 60 * 1000, &value, &error))
        return fail(error);
    o.authFailureDelayMs = int(value);
    value = o.idleTimeoutMs / 1000;
    if (!number(parser, idleTimeout, 1, 24 * 3600, &value, &error))
        return fail(error);
    o.idleTimeoutMs = int(value) * 1000;
    for (const QString& name : parser.values(quirk)) {
        if (!o.quirks.enable(name))
            return fail(QStringLiteral("--quirk knows %1, not \"%2\"")
                            .arg(Quirks::names().join(QStringLiteral(", ")), name));
    }
    o.traceWrites = parser.isSet(traceWrites);
    return result;
}
