#pragma once

#include "record/SessionRecord.h"

#include <QByteArray>
#include <QByteArrayView>

// Builds the record of a connection as its pieces come and go. No credential reaches it: a
// password, an APOP digest and every line of an AUTH exchange are kept as the pane shows a
// masked password, whatever the pane shows. Its size is bounded: past MaxOctets of pieces
// the recording stops, with a line that says so.
class RecordBuilder {
public:
    // A lesson's session is a few hundred kilobytes. A retrieval of any size may add no more
    // than this to the window's memory, well within what a retrieval may take (the bench's
    // target: 16 MB over the idle window).
    static constexpr qsizetype MaxOctets = 4 * 1024 * 1024;

    // A new connection: the record holds the header and nothing more.
    void start(SessionRecord header);
    void received(qint64 us, QByteArrayView bytes);
    void sent(qint64 us, QByteArrayView bytes);
    // Any other entry: connect, tls (with its text), close, reset, error (with its number),
    // end.
    void event(RecordEntry::Kind kind, qint64 us, const QString& text = {}, int number = 0);

    const SessionRecord& record() const { return record_; }
    bool reachedLimit() const { return full_; }

private:
    bool add(RecordEntry entry);
    QByteArray masked(QByteArrayView line);

    SessionRecord record_;
    qsizetype octets_ = 0;
    bool full_ = false;
    bool inSasl_ = false;     // AUTH has gone out and no +OK or -ERR has ended it
    bool atLineStart_ = true; // of the server's bytes
};

// The record with the user name and the host name replaced by placeholders wherever they
// stand as a word of their own (not inside a longer name), for a record to attach to a bug
// report. The sizes the server gave are left as they were.
SessionRecord withNamesHidden(SessionRecord record, const QByteArray& user, const QByteArray& host);

inline constexpr QByteArrayView HiddenUser = "user";
inline constexpr QByteArrayView HiddenHost = "pop.example";
