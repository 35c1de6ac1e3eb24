#pragma once

#include "Quirks.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// What the command line of quillon-demo-server sets.
struct ServerOptions {
    static constexpr quint16 DefaultPort = 11110;
    static constexpr quint16 DefaultTlsPort = 11995;

    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = DefaultPort;
    // POP3S, TLS from the first octet (RFC 8314).
    bool tlsListen = true;       // false for --tls-listen none
    bool tlsListenGiven = false; // the default gives way when another program holds its port
    QHostAddress tlsAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 tlsPort = DefaultTlsPort;
    // Both empty: a certificate of the server's own in its data folder.
    QString certificateFile;
    QString keyFile;
    // What the server's own certificate is for besides 127.0.0.1 and localhost: the addresses
    // and host names by which a classroom reaches it.
    QStringList certificateNames;
    bool requireTls = false;
    QString mailboxDir; // empty: the built-in sample mailbox
    QByteArray user = QByteArrayLiteral("demo");
    QByteArray password = QByteArrayLiteral("demo");
    QString usersFile;       // set: the accounts of a classroom, in place of user and password
    qsizetype chunkSize = 0; // 0: every reply in one write
    int chunkDelayMs = 0;
    int greetingDelayMs = 0;
    int authFailureDelayMs = 1000;      // before the "-ERR" of a failed PASS or APOP
    int idleTimeoutMs = 10 * 60 * 1000; // RFC 1939 section 3: at least ten minutes
    Quirks quirks;
    bool traceWrites = false; // log every write and its octets, for the tests
};

struct ParsedOptions {
    enum class Outcome { Run, ShowHelp, Error };
    Outcome outcome = Outcome::Run;
    ServerOptions options;
    QString text; // the help text, or what is wrong
};

ParsedOptions parseServerOptions(const QStringList& arguments);

// One option as --help, the manual page and the README's table describe it: they are all
// made from these (quillon-demo-server-docs writes the other two). Text between backticks
// is literal, as typed or shown: code in the README, bold in the manual, plain in --help.
struct OptionText {
    QStringList names;   // "h", "help"
    QString valueName;   // empty for a switch
    QString description; // sentences; the first says what the option does
};

// The options, in the order they are listed; --help is made from them.
QList<OptionText> serverOptionTexts();

// "ADDRESS:PORT", "[IPv6]:PORT" or a bare "PORT" (then on loopback). False when the text
// is none of these.
bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port);
