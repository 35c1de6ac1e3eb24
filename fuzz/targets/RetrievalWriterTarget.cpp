// The reader of a RETR reply: any cut of a reply stores the octets of the message as a
// plain reading of the whole reply finds them, and the sink never holds more octets than
// were received.
#include "FuzzInput.h"

#include "protocol/MultiLineReply.h"
#include "support/MessageSinks.h"

#include <QList>

namespace {

struct Reading {
    bool replyLineDone = false;
    bool error = false;
    bool finished = false;
    QByteArray message;
};

// RFC 1939 sections 3 and 7: the reply line up to the first LF, then lines ended by CR LF,
// or by LF alone when the reply line was; a first "." is dropped, and the line "." alone
// ends the message, as does a "." with LF alone at a line start (and "." CR where lines end
// with LF).
Reading plainReading(QByteArrayView reply)
{
    Reading r;
    qsizetype from = reply.indexOf('\n');
    if (from < 0)
        return r;
    r.replyLineDone = true;
    if (reply.startsWith("-ERR")) {
        r.error = r.finished = true;
        return r;
    }
    const bool lfEnds = from == 0 || reply[from - 1] != '\r';
    const QByteArrayView lineEnd = lfEnds ? "\n" : "\r\n";
    from += 1;
    while (from < reply.size()) {
        if (reply.sliced(from).startsWith(".\n")) {
            r.finished = true;
            return r;
        }
        const qsizetype end = reply.sliced(from).indexOf(lineEnd);
        QByteArrayView line = end < 0 ? reply.sliced(from) : reply.sliced(from, end);
        if (end >= 0 && (line == "." || (lfEnds && line == ".\r"))) {
            r.finished = true;
            return r;
        }
        if (line.startsWith('.'))
            line = line.sliced(1);
        r.message += line;
        if (end < 0)
            break;
        r.message += lineEnd;
        from += end + lineEnd.size();
    }
    return r;
}

} // namespace

int fuzz::retrievalWriter(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QList<QByteArrayView> chunks = chunksOf(in);
    const Reading expected = plainReading(joined(chunks));

    MemorySink sink;
    MultiLineReply reply;
    reply.start(&sink);
    qint64 received = 0;
    int replyLineSteps = 0;
    int finishedSteps = 0;
    for (QByteArrayView chunk : chunks) {
        if (!reply.isReceiving())
            break; // the dispatcher hands nothing on after the end
        received += chunk.size();
        const MultiLineReply::Step step = reply.feed(chunk);
        replyLineSteps += step.statusLineDone;
        finishedSteps += step.finished;
        check(sink.data.size() <= received, "the sink holds more octets than were received");
        // At most the CR held back behind a line's first "." comes on top of the chunk.
        check(step.octets >= 0 && step.octets <= chunk.size() + 1,
              "a chunk completed more octets than it brought");
        check(step.totalOctets == sink.data.size(), "totalOctets is not what the sink holds");
    }
    check(!reply.hasFailed(), "a sink that never fails was reported as failed");
    check(replyLineSteps == int(expected.replyLineDone), "the reply line was misread");
    check(finishedSteps == int(expected.finished), "the end was not reported exactly once");
    check(reply.isFinished() == expected.finished, "the end of the message was misread");

    if (!expected.replyLineDone || expected.error) {
        check(sink.appends == 0, "a message began without a positive reply line");
        return 0;
    }
    check(sink.appends > 0, "a positive reply began no message");
    const QByteArray& stored = sink.data;
    if (expected.finished) {
        check(stored == expected.message, "the stored message is not the message sent");
    } else {
        // An unfinished reply may still hold back the CR after a line's first ".": the next
        // octet decides whether it ends the message.
        check(expected.message.startsWith(stored) && expected.message.size() - stored.size() <= 1,
              "the stored part of an unfinished message is wrong");
    }
    return 0;
}
