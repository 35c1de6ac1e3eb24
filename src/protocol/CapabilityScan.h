#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

// Which capabilities a reply to CAPA lists (RFC 2449 section 5): the first word of each line
// after the status line, whatever cut of the reply into chunks comes. Only the names are
// kept, and only so many: a server that lists without end costs no memory.
class CapabilityScan {
public:
    static constexpr qsizetype LongestName = 64;
    static constexpr qsizetype MostNames = 128;

    void start(); // a new reply, from its status line on
    void feed(QByteArrayView chunk);
    // The name (case-insensitive, as RFC 2449 compares them) heads a line of the list.
    bool listed(QByteArrayView name) const;
    const QByteArrayList& names() const { return names_; }

private:
    void endLine();

    QByteArrayList names_;
    QByteArray word_;        // the start of the line being read
    bool statusLine_ = true; // still in the status line
    bool wordEnded_ = false; // a blank ended the line's first word
    bool overlong_ = false;  // the first word is too long to be a name
};
