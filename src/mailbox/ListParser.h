#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

// Reads the reply to LIST (RFC 1939 section 5): a status line, one "number size" line
// per message, and the line "." alone. Any cut of the reply into chunks gives the same
// entries: an unfinished line is kept for the next chunk.
class ListParser {
public:
    struct Step {
        QStringList entries;  // "number blank size", in listing order
        bool finished = false; // the line "." was seen
    };
    void start();                    // a new reply: expects the status line first
    Step feed(QByteArrayView chunk);

private:
    QByteArray pending_;
    bool statusSeen_ = false;
    bool finished_ = false;
};
