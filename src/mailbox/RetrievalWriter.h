#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Writes the reply to RETR (RFC 1939 sections 3 and 7) to a file: the octets of the
// message, unstuffed, without the reply line and the final line ".". Nothing of the message
// is held between chunks but the one or two octets whose meaning the next chunk decides
// (a "." at a line start, and the CR behind it), so memory stays flat whatever its size.
// The file is opened, written and closed within each feed.
class RetrievalWriter {
public:
    // What one chunk did. replyLineDone, errorReply and finished are true in one feed at
    // most; errorText is set once per reply.
    struct Step {
        bool replyLineDone = false; // the reply line ended in this chunk
        bool errorReply = false;    // ... and it was "-ERR": nothing is written
        qint64 octets = 0;          // message octets this chunk completed
        qint64 totalOctets = 0;     // message octets of this reply so far
        bool finished = false;      // the line "." (or an error reply line) was seen
        QString errorText;          // why the file could not be written; the rest is dropped
    };

    // A new reply to RETR, stored at path. The file is created (emptied) once the reply
    // line has arrived and is positive, with owner-only permissions: it is private mail.
    void start(const QString& path);
    Step feed(QByteArrayView chunk);

    // Between start() and the end of the reply: later bytes belong to it.
    bool isReceiving() const { return state_ != State::Idle && state_ != State::Done; }
    bool isFinished() const { return state_ == State::Done; }
    bool hasFailed() const { return failed_; }
    // The reply is no longer ours to write (a new command, a new connection): later bytes
    // are dropped.
    void stop() { state_ = State::Idle; }
    // Where this reply is written: the file to open once it is complete.
    const QString& path() const { return path_; }
    // The reply line as received (its first bytes), e.g. to show a split "-ERR" reply.
    QByteArray replyLine() const { return replyLine_; }

private:
    enum class State {
        Idle,      // no reply expected
        ReplyLine, // inside the reply line
        LineStart, // at the first octet of a message line
        Dot,       // a line began with "."
        DotCR,     // a line began with "." CR
        InLine,    // inside a message line
        Done,      // the final line "." was seen
    };

    void write(const QByteArray& piece, Step& step);

    QString path_;
    State state_ = State::Idle;
    bool previousCR_ = false; // the last octet taken was CR
    bool created_ = false;
    bool failed_ = false;
    qint64 total_ = 0;
    QByteArray replyLine_;
};
