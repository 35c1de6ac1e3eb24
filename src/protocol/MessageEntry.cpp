#include "protocol/MessageEntry.h"

#include "common/Decimal.h"

#include <QString>

#include <limits>

namespace {

// The number has at least one digit, so the blank is looked for from the second character.
qsizetype blankOf(QStringView entry)
{
    return entry.indexOf(u' ', 1);
}

} // namespace

std::optional<int> messageEntryNumber(QStringView entry)
{
    const qsizetype blank = blankOf(entry);
    if (blank < 0)
        return std::nullopt;
    const std::optional<qint64> number =
        parseDecimal(entry.first(blank), std::numeric_limits<int>::max());
    if (!number)
        return std::nullopt;
    return int(*number);
}

std::optional<qint64> messageEntrySize(QStringView entry)
{
    const qsizetype blank = blankOf(entry);
    bool ok = false;
    const qint64 size = entry.sliced(blank < 0 ? 0 : blank + 1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return size;
}
