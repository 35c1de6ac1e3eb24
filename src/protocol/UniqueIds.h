#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <utility>

// The unique ids of UIDL's replies on one connection (RFC 1939 section 7): each is 1 to 70
// characters from 0x21 to 0x7E, and no two messages of the maildrop share one, which is what
// a client that leaves mail on the server relies on. Fed the bytes of each reply as they
// come, in any cut; it tells of each reply the first id that breaks a rule, and how many
// did. At most MaxIds ids are remembered and a line is read only to its first MaxLine
// octets, so a listing of any length costs bounded memory.
class UniqueIds {
public:
    static constexpr qsizetype MaxIds = 100000;
    static constexpr qsizetype MaxLine = 1024;

    struct Faults {
        int duplicates = 0;         // ids that a message of another number had already
        QByteArray duplicate;       // the first of them: its message number...
        QByteArray original;        // ... and the one that had the id before
        int malformed = 0;          // ids that are not 1 to 70 printable characters
        QByteArray malformedNumber; // the first of them, and its length
        qsizetype malformedLength = 0;
    };

    void startConnection() { seen_.clear(); }
    // A reply to UIDL: a listing (UIDL) or the one line "+OK n id" (UIDL n).
    void startReply(bool listing);
    void feed(QByteArrayView bytes);
    const Faults& faults() const { return faults_; }

private:
    void takeLine(QByteArrayView line, qsizetype length);

    QHash<QByteArray, QByteArray> seen_; // id -> the number of the message that had it
    Faults faults_;
    QByteArray partial_; // the start of a line whose LF has not come
    qsizetype partialLength_ = 0;
    bool partialCr_ = false; // its last octet is CR
    bool listing_ = false;
    bool statusLine_ = false; // the next line is a listing's status line
    bool done_ = true;
};
