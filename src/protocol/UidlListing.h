#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// A unique id as RFC 1939 section 7 allows it: 1 to 70 octets from 0x21 to 0x7E.
bool isUniqueId(QByteArrayView id);

// Reads the reply to UIDL without an argument (RFC 1939 section 7): a status line, one
// "number unique-id" line per message and the line ".", whatever cut into chunks comes. Only
// the line being read is held, and no more of it than a well-formed line can need.
class UidlListing {
public:
    struct Entry {
        qint64 number = 0;
        QByteArray id;
    };
    // A number, a blank and an id of at most 70 octets fit in this; a longer line names no
    // message that RFC 1939 allows.
    static constexpr qsizetype LongestLine = 128;

    void start(); // a new reply: expects the status line first
    // The entries whose lines the chunk completed, in listing order. A line that is not a
    // number and a unique id RFC 1939 allows (1 to 70 octets from 0x21 to 0x7E) is passed over.
    std::vector<Entry> feed(QByteArrayView chunk);
    bool finished() const { return finished_; }

private:
    void endLine(std::vector<Entry>& entries);

    QByteArray line_;
    bool overlong_ = false;
    bool statusLine_ = true;
    bool finished_ = false;
};
