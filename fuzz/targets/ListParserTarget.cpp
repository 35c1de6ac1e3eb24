// The list parser: any cut of a reply gives the entries of the whole reply, and those are
// the entries a plain reading of the whole reply finds.
#include "FuzzInput.h"

#include "common/Cp932.h"
#include "protocol/ListParser.h"

#include <QStringList>

namespace {

struct Reading {
    QStringList entries;
    bool finished = false;
    bool error = false;
    bool statusDone = false;
};

bool isNumber(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    for (char c : bytes) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The entry as the list shows it. An ASCII line is taken as it stands: the code page's
// decoder swaps the control characters 0x1A, 0x1C and 0x7F, which no server means.
QString entryText(QByteArrayView line)
{
    for (char c : line) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return cp932::decode(line);
    }
    return QString::fromLatin1(line);
}

// RFC 1939 section 5, read line by line: a status line, "number size" lines, ".". Lines end
// with CR LF, or with LF alone (a CR before it dropped) when the status line did; a "." with
// LF alone at a line start ends the listing too.
Reading plainReading(QByteArrayView reply)
{
    Reading r;
    qsizetype from = 0;
    bool lfEnds = false;
    for (;;) {
        if (r.statusDone && reply.sliced(from).startsWith(".\n")) {
            r.finished = true;
            return r;
        }
        const bool byLf = lfEnds || !r.statusDone;
        const qsizetype lf = reply.sliced(from).indexOf(byLf ? "\n" : "\r\n");
        if (lf < 0)
            return r;
        const bool cr = byLf ? lf > 0 && reply[from + lf - 1] == '\r' : true;
        const qsizetype end = byLf && cr ? lf - 1 : lf;
        const QByteArrayView line = reply.sliced(from, end);
        from += lf + (byLf ? 1 : 2);
        if (!r.statusDone)
            lfEnds = !cr;
        if (!r.statusDone) {
            r.statusDone = true;
            if (line.startsWith("-ERR")) {
                r.error = r.finished = true;
                return r;
            }
            continue;
        }
        if (line == ".") {
            r.finished = true;
            return r;
        }
        const qsizetype blank = line.indexOf(' ');
        if (blank >= 0 && isNumber(line.first(blank)))
            r.entries.append(entryText(line));
    }
}

} // namespace

int fuzz::listParser(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QList<QByteArrayView> chunks = chunksOf(in);
    const Reading expected = plainReading(joined(chunks));

    ListParser parser;
    parser.start();
    Reading got;
    int statusSteps = 0;
    int finishedSteps = 0;
    int errorSteps = 0;
    for (QByteArrayView chunk : chunks) {
        const ListParser::Step step = parser.feed(chunk);
        got.entries += step.entries.toStringList();
        statusSteps += step.statusLineDone;
        finishedSteps += step.finished;
        errorSteps += step.errorReply;
        check(!step.errorReply || (step.statusLineDone && step.finished),
              "an error reply is a status line that ends the reply");
        check(!(step.lineUnfinished && step.finished), "a finished reply keeps no line");
        check(parser.entryCount() == got.entries.size(), "entryCount counts the entries");
    }

    check(got.entries == expected.entries, "the entries depend on where the reply was cut");
    check(parser.isFinished() == expected.finished, "the end of the listing was misread");
    check(statusSteps == int(expected.statusDone), "the status line was not seen exactly once");
    check(finishedSteps == int(expected.finished), "the end was not reported exactly once");
    check(errorSteps == int(expected.error), "an error reply was misread");

    if (parser.isFinished()) {
        const ListParser::Step after = parser.feed("+OK\r\n1 2\r\n.\r\n");
        check(after.entries.isEmpty() && !after.statusLineDone && !after.finished,
              "bytes after the end of the listing were taken");
    }
    return 0;
}
