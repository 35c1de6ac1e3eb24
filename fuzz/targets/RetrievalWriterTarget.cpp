// The retrieval writer: any cut of a reply stores the octets of the message as a plain
// reading of the whole reply finds them, and the file never holds more octets than were
// received.
#include "FuzzInput.h"

#include "mailbox/RetrievalWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

struct Reading {
    bool replyLineDone = false;
    bool error = false;
    bool finished = false;
    QByteArray message;
};

// RFC 1939 sections 3 and 7: the reply line up to the first CR LF, then lines ended by
// CR LF; a first "." is dropped, and the line "." alone ends the message.
Reading plainReading(QByteArrayView reply)
{
    Reading r;
    qsizetype from = reply.indexOf("\r\n");
    if (from < 0)
        return r;
    r.replyLineDone = true;
    if (reply.startsWith("-ERR")) {
        r.error = r.finished = true;
        return r;
    }
    from += 2;
    while (from < reply.size()) {
        const qsizetype end = reply.sliced(from).indexOf("\r\n");
        QByteArrayView line = end < 0 ? reply.sliced(from) : reply.sliced(from, end);
        if (end >= 0 && line == ".") {
            r.finished = true;
            return r;
        }
        if (line.startsWith('.'))
            line = line.sliced(1);
        r.message += line;
        if (end < 0)
            break;
        r.message += "\r\n";
        from += end + 2;
    }
    return r;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int fuzz::retrievalWriter(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tmp.eml"));
    QFile::remove(path);

    Input in(data, size);
    const QList<QByteArrayView> chunks = chunksOf(in);
    const Reading expected = plainReading(joined(chunks));

    RetrievalWriter writer;
    writer.start(path);
    qint64 received = 0;
    int replyLineSteps = 0;
    int finishedSteps = 0;
    for (QByteArrayView chunk : chunks) {
        if (!writer.isReceiving())
            break; // the dispatcher hands nothing on after the end
        received += chunk.size();
        const RetrievalWriter::Step step = writer.feed(chunk);
        replyLineSteps += step.replyLineDone;
        finishedSteps += step.finished;
        const qint64 stored = QFileInfo(path).size();
        check(stored <= received, "the file holds more octets than were received");
        // At most the CR held back behind a line's first "." comes on top of the chunk.
        check(step.octets >= 0 && step.octets <= chunk.size() + 1,
              "a chunk completed more octets than it brought");
        if (!writer.hasFailed())
            check(step.totalOctets == stored, "totalOctets is not what the file holds");
    }
    check(!writer.hasFailed(), "the file in a temporary directory could not be written");
    check(replyLineSteps == int(expected.replyLineDone), "the reply line was misread");
    check(finishedSteps == int(expected.finished), "the end was not reported exactly once");
    check(writer.isFinished() == expected.finished, "the end of the message was misread");

    if (!expected.replyLineDone || expected.error) {
        check(!QFile::exists(path), "a file was made without a positive reply line");
        return 0;
    }
    check(QFile::exists(path), "a positive reply made no file");
    struct stat info {};
    check(::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0777) == 0600,
          "the message file is readable by others");
    const QByteArray stored = contentOf(path);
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
