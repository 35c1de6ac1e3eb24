#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

// Where the body of a multi-line reply goes. The reader decides what the octets are; the
// sink decides where they are kept (a file for RETR, memory for tests and fuzzing).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Called once with no octets when the body begins (so that an empty message still
    // makes its file), then with each piece in order. false: the octets were not kept.
    virtual bool append(QByteArrayView octets) = 0;
    // Several pieces that follow one another, as one chunk's body between the dots that
    // unstuffing drops. A sink that can take them at once (writev) says so here.
    virtual bool appendPieces(const std::vector<QByteArrayView>& pieces)
    {
        for (QByteArrayView piece : pieces) {
            if (!append(piece))
                return false;
        }
        return true;
    }
    virtual QString error() const = 0; // why the last append failed
};
