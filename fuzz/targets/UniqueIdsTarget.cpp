// UIDL's listing: any cut of a reply lists the messages of the whole reply, and those are the
// messages a plain reading of it finds, each with an id RFC 1939 allows.
#include "FuzzInput.h"

#include "protocol/UniqueIds.h"

#include <QList>

#include <utility>
#include <vector>

namespace {

using Messages = std::vector<std::pair<QByteArray, QByteArray>>;

// RFC 1939 section 7, read line by line: a status line, "number id" lines up to ".".
Messages plainReading(QByteArrayView reply)
{
    Messages messages;
    bool status = true;
    for (QByteArrayView line : QByteArray(reply.toByteArray()).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (std::exchange(status, false))
            continue;
        if (line == ".")
            break;
        // A line beyond the reader's bound names no message.
        const qsizetype blank = line.indexOf(' ');
        if (line.size() <= UniqueIds::MaxLine && blank > 0 && isUniqueId(line.sliced(blank + 1)))
            messages.emplace_back(line.first(blank).toByteArray(),
                                  line.sliced(blank + 1).toByteArray());
    }
    return messages;
}

} // namespace

int fuzz::uniqueIds(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QList<QByteArrayView> chunks = chunksOf(in);
    const QByteArray whole = joined(chunks);
    // The last line counts only once its LF has come.
    const Messages expected =
        plainReading(QByteArrayView(whole).first(whole.lastIndexOf('\n') + 1));

    UniqueIds ids;
    ids.startReply(true);
    for (QByteArrayView chunk : chunks)
        ids.feed(chunk);
    Messages got;
    for (const UniqueIds::Listed& message : ids.listed()) {
        check(isUniqueId(message.id), "an id RFC 1939 does not allow was listed");
        got.emplace_back(message.number, message.id);
    }
    check(got == expected, "the messages listed depend on where the listing was cut");
    check(ids.listedCount() == qint64(got.size()), "listedCount counts the messages listed");
    return 0;
}
