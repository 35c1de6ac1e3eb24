// UIDL's listing: any cut of a reply gives the entries of the whole reply, and those are the
// entries a plain reading of it finds; no entry holds an id RFC 1939 does not allow.
#include "FuzzInput.h"

#include "common/Decimal.h"
#include "protocol/UidlListing.h"

#include <QList>

#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<qint64, QByteArray>>;

// RFC 1939 section 7, read line by line: a status line, "number id" lines up to ".".
Entries plainReading(QByteArrayView reply)
{
    Entries entries;
    bool status = true;
    for (QByteArrayView line : QByteArray(reply.toByteArray()).split('\n')) {
        // A line longer than the reader holds (its CR counted) names no message.
        const bool overlong = line.size() > UidlListing::LongestLine;
        if (line.endsWith('\r'))
            line.chop(1);
        if (std::exchange(status, false))
            continue;
        if (line == "." && !overlong)
            break;
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0 || overlong)
            continue;
        const std::optional<qint64> number = parseDecimal(line.first(blank));
        const QByteArrayView id = line.sliced(blank + 1);
        if (number && isUniqueId(id))
            entries.emplace_back(*number, id.toByteArray());
    }
    return entries;
}

} // namespace

int fuzz::uidlListing(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QList<QByteArrayView> chunks = chunksOf(in);
    const QByteArray whole = joined(chunks);
    // The last line counts only once its LF has come.
    const qsizetype lastLf = whole.lastIndexOf('\n');
    const Entries expected = plainReading(QByteArrayView(whole).first(lastLf + 1));

    UidlListing listing;
    listing.start();
    Entries got;
    for (QByteArrayView chunk : chunks) {
        for (UidlListing::Entry& entry : listing.feed(chunk)) {
            check(isUniqueId(entry.id), "an id RFC 1939 does not allow was taken");
            got.emplace_back(entry.number, std::move(entry.id));
        }
    }
    check(got == expected, "the entries depend on where the listing was cut");
    return 0;
}
