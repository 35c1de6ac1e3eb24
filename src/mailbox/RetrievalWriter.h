#pragma once

#include <QByteArrayView>
#include <QString>

// Writes the reply to RETR (RFC 1939 section 3 and 7) to a file: the octets of the
// message, unstuffed, without the reply line and the final line ".".
class RetrievalWriter {
public:
    struct Step {
        bool finished = false; // the line "." was seen
    };
    Step feed(QByteArrayView chunk);
};
