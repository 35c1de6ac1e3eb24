#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Octets of a mail as text. Every view of the message window reads text through here, so a
// charset means the same in a header's encoded word and in a body.
namespace textdecoding {

struct Decoded {
    QString text;
    bool known = true;   // the charset named is one we can read
    bool errors = false; // some octets were not valid in it (shown as U+FFFD)
};

// The octets in the charset a header or a Content-Type names. An empty name is US-ASCII
// (RFC 2045 section 5.2). Shift_JIS and its aliases are read as code page 932, as Japanese
// mail programs write them. A charset we do not know is read as readEightBit does.
// complete is false when the octets stop short of the end (a view's cap): a character cut
// there is no error.
Decoded decode(QByteArrayView octets, QByteArrayView charset, bool complete = true);

// Octets that name no charset (a raw line, 8-bit text in a header): UTF-8 when they are
// valid UTF-8, otherwise code page 932, the program's ANSI code page.
QString readEightBit(QByteArrayView octets);

// C0 controls other than TAB, and DEL, by their names in angle brackets (ESC is 〈ESC〉):
// an ISO-2022-JP escape or a stray CR shows where it is instead of acting on the view. The
// IPA fonts lack Unicode's Control Pictures, so the names are spelt out.
QString showControls(QStringView text);

// Line ends where they are shown: CR LF as ↵ and a bare LF as ↓, as Japanese editors mark
// them; nothing for a line without one.
QString lineEndMark(QByteArrayView end);

} // namespace textdecoding
