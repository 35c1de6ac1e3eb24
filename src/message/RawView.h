#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The 原文 view: the octets of a message as stored, line by line, with line numbers.

// One line: its octets and the line end that follows them ("\r\n", "\n", or none for a
// last line without one). A CR that no LF follows belongs to the line.
struct RawLine {
    QByteArrayView octets;
    QByteArrayView end;
};

// Cuts octets into lines at each LF; the pieces, line ends included, are the octets again.
class RawLines {
public:
    explicit RawLines(QByteArrayView octets) : octets_(octets) {}
    std::optional<RawLine> next();

private:
    QByteArrayView octets_;
    qsizetype pos_ = 0;
};

struct RawText {
    // RFC 5322 section 2.1.1: a line must not be longer than 998 octets, CR LF excluded.
    static constexpr qsizetype longLine = 998;

    // What one view shows at most, so that a huge message costs no more than a large one.
    struct Limits {
        qsizetype octets = 2 * 1024 * 1024;
        qsizetype lines = 50000;
        qsizetype lineOctets = 4096; // of one line; the rest of it is counted, not shown
    };

    QString text;             // numbered lines; "!" after the number marks a long line
    qsizetype lines = 0;      // lines in the whole message
    qsizetype shownLines = 0; // lines in text
    qsizetype longLineCount = 0;
    QList<qsizetype> longLines; // numbers of the first long lines, up to 100
    bool cut = false;           // lines or octets beyond the limits are not in text
};

// showLineEnds marks where each line ended (textdecoding::lineEndMark). 8-bit octets are
// read as textdecoding::readEightBit reads them, controls by their names.
RawText renderRaw(QByteArrayView octets, bool showLineEnds, const RawText::Limits& limits = {});
