#include "session/StatReply.h"

#include <limits>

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
    const QByteArrayView digits = rest.first(end);
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
