#pragma once

#include "protocol/MessageEntry.h"
#include <QByteArray>
#include <QByteArrayView>

// Reads the reply to LIST (RFC 1939 section 5): a status line, one "number size" line
// per message, and the line "." alone. Any cut of the reply into chunks gives the same
// entries: an unfinished line is kept for the next chunk. Lines end with CR LF, or with LF
// alone when the status line did (as MultiLineReply reads them).
class ListParser {
public:
    // What one chunk completed. Each flag is true in exactly one feed of a reply.
    struct Step {
        bool statusLineDone = false; // the status line ended in this chunk
        bool errorReply = false;     // ... and it was "-ERR": no listing follows
        MessageEntries entries;      // "number blank size", in listing order
        bool finished = false;       // the line "." (or an error status line) was seen
        bool lineUnfinished = false; // the chunk ended inside a line, kept for the next one
    };

    void start(); // a new reply: expects the status line first
    Step feed(QByteArrayView chunk);
    // A step's entries once used: the next step fills their memory again, where a listing of
    // megabytes would otherwise have fresh pages mapped for every chunk.
    void recycle(MessageEntries&& entries);

    bool isFinished() const { return finished_; }
    // Between start() and the line "." (or an error reply): later bytes belong to it.
    bool isReceiving() const { return started_ && !finished_; }
    // Entries of the current reply so far, over all chunks.
    qsizetype entryCount() const { return entryCount_; }

private:
    // ascii: the line is known to be ASCII already.
    void takeLine(QByteArrayView line, bool ascii, Step& step);

    QByteArray pending_;    // the unfinished line, from its first byte
    bool overlong_ = false; // ... beyond LineBuffer::Kept: only its last octet is kept
    bool started_ = false;
    bool statusSeen_ = false;
    bool lfEnds_ = false; // the status line ended with LF alone: so do the others
    bool finished_ = false;
    qsizetype entryCount_ = 0;
    MessageEntries spare_;
};
