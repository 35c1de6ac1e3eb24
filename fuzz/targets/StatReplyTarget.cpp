// The STAT parser: it reads the count of "+OK nn mm" and refuses anything else, never more.
#include "FuzzInput.h"

#include "protocol/StatReply.h"

#include <limits>

int fuzz::statReply(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QByteArrayView reply = in.rest();
    const std::optional<qint64> count = parseStatCount(reply);

    // The count is the run of octets from the fifth up to a blank, CR, LF or the end.
    QByteArrayView digits;
    if (reply.size() > 4) {
        const QByteArrayView rest = reply.sliced(4);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\r' && rest[end] != '\n')
            ++end;
        digits = rest.first(end);
    }
    bool allDigits = !digits.isEmpty();
    for (char c : digits)
        allDigits = allDigits && c >= '0' && c <= '9';
    if (!allDigits) {
        check(!count, "a count that is not a number was read as one");
        return 0;
    }
    qsizetype first = 0;
    while (first + 1 < digits.size() && digits[first] == '0')
        ++first;
    const QByteArrayView significant = digits.sliced(first);
    const QByteArray max = QByteArray::number(std::numeric_limits<qint64>::max());
    const bool fits =
        significant.size() < max.size() || (significant.size() == max.size() && significant <= max);
    if (!fits) {
        check(!count, "a count beyond 64 bits was read");
        return 0;
    }
    check(count && *count >= 0 && QByteArray::number(*count) == significant,
          "the count was misread");
    return 0;
}
