#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// RFC 1939 section 3 wants CR LF after every line: a bare LF gets its CR as the octets pass,
// cut anywhere, and finish() ends a last line that has no line end, so that sizes match
// what is sent.
class LineEnds {
public:
    void append(QByteArrayView in, QByteArray* out);
    void finish(QByteArray* out) const;

private:
    bool afterCr_ = false;  // the last octet so far is a CR
    bool lineOpen_ = false; // octets came after the last LF
};

// The octets of one message as they go on the wire before byte-stuffing, a piece at a time.
class MessageReader {
public:
    virtual ~MessageReader() = default;
    // The next octets, about `max` of them; empty at the end.
    virtual QByteArray read(qsizetype max) = 0;
};

// The messages the demo server hands out, shared by every account and connection of one
// server run. Nothing is ever written back to the files the messages came from.
class MailStore {
public:
    struct Message {
        QByteArray octets; // the message itself when it is kept in memory (built in, tests)
        QString path;      // otherwise the file it is read from, afresh for each RETR or TOP
        qint64 fileSize = 0;
        QDateTime modified;     // of the file when it was counted, to notice a change
        qint64 size = 0;        // as sent before byte-stuffing: CR LF line ends
        qint64 lines = 0;       // line ends in those octets
        QByteArray uid;         // RFC 1939 section 7: 1 to 70 characters from 0x21 to 0x7E
        QString origin;         // file name, for the log
        bool delivered = false; // came while the server runs, not one of its own
        QString storedAt;       // the file that keeps it across restarts (--store)
    };

    // The sample mailbox built into the executable, kept in memory.
    static MailStore builtIn();
    // Every *.eml file of a folder, in name order; nullopt with a reason when the folder or
    // one of its files cannot be read. The files are only counted and hashed here, in pieces:
    // the server holds none of them.
    static std::optional<MailStore> fromDirectory(const QString& path, QString* error);
    // Builds a store from messages in memory (tests, and the built-in mailbox).
    static MailStore fromMessages(const QList<QPair<QString, QByteArray>>& messages);

    static QByteArray withCrLfLineEnds(const QByteArray& bytes);

    // A message that arrived while the server runs, kept in memory, at the end.
    void append(const QString& origin, const QByteArray& bytes, const QString& storedAt = {});
    // One of the server's own messages, in memory, before the others.
    void prepend(const QString& origin, const QByteArray& bytes);
    // The messages of another store (read from the files a --store folder kept), at the end,
    // as delivered ones.
    void adopt(const MailStore& other);
    void removeAt(qsizetype index);

    qsizetype count() const { return messages_.size(); }
    const Message& at(qsizetype index) const { return messages_.at(index); }
    // A reader of message `index`; nullptr with the reason when its file cannot be read or
    // is no longer the one counted at start.
    std::unique_ptr<MessageReader> open(qsizetype index, QString* error) const;

private:
    // Gives the message its id from the hash of its octets: the same from one run to the
    // next, and another for a second copy of the same octets.
    void add(Message m, const QByteArray& hash);
    // The same with the id `base`, or `base` and a number when another message has it.
    void addWithUid(Message m, const QByteArray& base);

    QList<Message> messages_;
    QSet<QByteArray> uids_;
};
