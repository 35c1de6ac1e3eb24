#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One line of a record: a piece that crossed the connection, an event of the connection, or
// one of a scenario's directives, which only the demo server plays.
struct RecordEntry {
    enum class Kind {
        Connect, // the connection was made
        Server,  // a piece the server sent (S)
        Client,  // a piece the client sent (C)
        Tls,     // the TLS handshake was done; text: how the connection is protected
        Close,   // the server closed the connection
        Reset,   // the connection was reset
        Error,   // it failed otherwise; number: the Windows Sockets error number
        End,     // the client closed the connection
        Limit,   // the recording stopped here: the record had reached its limit
        Pause,   // a scenario's pause of `us` before the next line
        Cut,     // a scenario's: the server's pieces from here go out `number` octets at a time
    };

    Kind kind = Kind::Server;
    qint64 us = 0; // microseconds since the connection began; for Pause, how long
    QByteArray bytes;
    QString text;
    int number = 0;
    int line = 0; // where it was read, for messages; 0 when made in memory

    friend bool operator==(const RecordEntry& a, const RecordEntry& b)
    {
        return a.kind == b.kind && a.us == b.us && a.bytes == b.bytes && a.text == b.text &&
               a.number == b.number;
    }
};

// A session as recorded: what the program was and how the window was set when it began,
// then its entries in order.
struct SessionRecord {
    // The format's version; a reader refuses a record of a version it does not know.
    static constexpr int Version = 1;
    // The piece's text the pane shows in place of a password or any other credential.
    static constexpr QLatin1StringView Mask{"*******"};

    QString program;                           // "Quillon 0.1"
    QString server;                            // as typed in the server box, or a placeholder
    QString security = QStringLiteral("none"); // or "stls", "tls": how 開始 protected it
    bool comments = true;                      // the "★" comments were on
    bool pieces = false;                       // 表示 › 受信の区切りを表示 was on
    bool autoMode = false;                     // AUTO was on
    bool masked = true;                        // the password box was masked
    QString folder; // where the window saved retrieved mail, as its ★ lines name it
    QList<RecordEntry> entries;

    friend bool operator==(const SessionRecord& a, const SessionRecord& b)
    {
        return a.program == b.program && a.server == b.server && a.security == b.security &&
               a.comments == b.comments && a.pieces == b.pieces && a.autoMode == b.autoMode &&
               a.masked == b.masked && a.folder == b.folder && a.entries == b.entries;
    }
};
