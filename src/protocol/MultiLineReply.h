#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class MessageSink;

// Reads a multi-line reply (RFC 1939 section 3: RETR, TOP, ...): the status line, then
// lines up to the line "." alone, byte-stuffing undone. Lines end with CR LF, and a bare LF
// stays inside a line; but a server whose status line ends with LF alone speaks LF, so its
// reply's lines end at each LF, as careful clients read them. A "." followed by LF alone at
// a line start ends the reply too: a server that stuffs never sends it otherwise. The body
// goes to a sink, or nowhere when the caller only needs to know where the reply ends (a
// reply shown as it comes). Nothing is held between chunks but the one or two octets whose
// meaning the next chunk decides (a "." at a line start, and the CR behind it), so memory
// stays flat whatever the size of the reply, and any cut of it into chunks gives the same
// octets. The body is handed on in pieces of the chunk itself, never copied.
class MultiLineReply {
public:
    // What one chunk did. statusLineDone, errorReply and finished are true in one feed at
    // most; errorText is set once per reply.
    struct Step {
        bool statusLineDone = false; // the status line ended in this chunk
        bool errorReply = false;     // ... and it was "-ERR": no body follows
        qint64 octets = 0;           // body octets this chunk completed
        qint64 totalOctets = 0;      // body octets of this reply so far
        bool finished = false;       // the line "." (or an error status line) was seen
        bool oddEnd = false;         // ... and it was "." LF, not "." CR LF
        qsizetype consumed = 0;      // octets of the chunk that belong to the reply
        QString errorText;           // why the sink failed; the rest is read and dropped
    };

    // A new reply; its body goes to sink (not owned; may be null), which must outlive the
    // reply or its stop().
    void start(MessageSink* sink = nullptr);
    Step feed(QByteArrayView chunk);

    // Between start() and the end of the reply: later bytes belong to it.
    bool isReceiving() const { return state_ != State::Idle && state_ != State::Done; }
    // A chunk of the reply was read and more is due: it is the reply's, whatever it
    // begins with.
    bool awaitsMore() const { return isReceiving() && fed_; }
    bool isFinished() const { return state_ == State::Done; }
    bool hasFailed() const { return failed_; }
    // The reply is no longer ours to read (a new command, a new connection): later bytes
    // are not taken, and the sink is not touched again.
    void stop()
    {
        state_ = State::Idle;
        sink_ = nullptr;
    }
    // The rest of the reply is read to find its end, and dropped.
    void dropBody() { sink_ = nullptr; }
    // The status line as received (its first bytes), e.g. to show a cut "-ERR" reply.
    const QByteArray& statusLine() const { return statusLine_; }

private:
    enum class State {
        Idle,       // no reply expected
        StatusLine, // inside the status line
        LineStart,  // at the first octet of a body line
        Dot,        // a line began with "."
        DotCR,      // a line began with "." CR
        InLine,     // inside a body line
        Done,       // the final line "." was seen
    };

    // Takes body octets from `from` up to the next "." that starts a line (which is
    // consumed) or the end of the chunk; gives where it stopped.
    qsizetype skipLines(QByteArrayView chunk, qsizetype from);
    void deliver(Step& step);

    MessageSink* sink_ = nullptr;
    State state_ = State::Idle;
    bool previousCR_ = false; // the last octet taken was CR
    bool lfEnds_ = false;     // the status line ended with LF alone: so do the body's lines
    bool fed_ = false;        // a chunk was read since start()
    bool failed_ = false;
    qint64 total_ = 0;
    QByteArray statusLine_;
    std::vector<QByteArrayView> pieces_; // of the chunk being read; kept for its capacity
};
