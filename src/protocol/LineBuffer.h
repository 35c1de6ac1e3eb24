#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Gathers a line across chunks up to its LF. Of a line that goes on and on only the start
// is kept (a reply line has 512 octets at most, RFC 2449 section 4; we keep far more, to
// show what a broken server sent) and the rest is counted, so that a server sending a line
// without end uses no more memory than that. Each chunk is searched once.
class LineBuffer {
public:
    static constexpr qsizetype Kept = 64 * 1024;

    // What a completed line gives back: the line (its kept start, and its end CR LF or LF),
    // the bytes that followed it in the chunk, and how many of its bytes were left out.
    struct Line {
        QByteArray bytes;
        QByteArray rest;
        qint64 leftOut = 0;
    };

    // true once the line has its LF: take() then gives it. Not to be called again before.
    bool add(QByteArrayView chunk);
    // The line, or what came of an unfinished one (e.g. to show when the connection ends).
    Line take();
    bool isEmpty() const { return kept_.isEmpty() && leftOut_ == 0; }

private:
    void keep(QByteArrayView bytes);

    QByteArray kept_;
    QByteArray rest_;
    qint64 leftOut_ = 0;
};
