#include "protocol/StatReply.h"

#include "common/Decimal.h"

std::optional<qint64> parseStatCount(QByteArrayView reply)
{
    constexpr qsizetype countStart = 4; // after "+OK" and its blank
    if (reply.size() <= countStart)
        return std::nullopt;
    const QByteArrayView rest = reply.sliced(countStart);
    // The count ends at the blank before the size; a reply without the size ends it at
    // its line end, and a blank in a later line of the chunk never counts.
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\r' && rest[end] != '\n')
        ++end;
    return parseDecimal(rest.first(end));
}
