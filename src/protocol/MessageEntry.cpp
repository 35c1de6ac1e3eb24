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

MessageEntries::MessageEntries(std::initializer_list<QString> entries)
{
    for (const QString& entry : entries)
        append(QStringView(entry));
}

void MessageEntries::reserve(qsizetype characters)
{
    text_.reserve(characters);
    // Too many ends, most likely, but a large table is mapped afresh, so that the part never
    // written costs no memory; growing it instead would copy it over and over.
    constexpr qsizetype shortestLine = 5;
    ends_.reserve(size_t(characters / shortestLine + 1));
}

void MessageEntries::append(QLatin1StringView entry)
{
    // Widened in place: a listing line is a few characters, too short for a call to pay.
    const qsizetype at = text_.size();
    text_.resize(at + entry.size());
    char16_t* out = reinterpret_cast<char16_t*>(text_.data()) + at;
    for (const char c : entry)
        *out++ = uchar(c);
    ends_.push_back(text_.size());
}

void MessageEntries::append(QStringView entry)
{
    text_.append(entry);
    ends_.push_back(text_.size());
}

void MessageEntries::clear()
{
    text_.resize(0);
    ends_.clear();
}

QStringView MessageEntries::at(qsizetype i) const
{
    const qsizetype start = i == 0 ? 0 : ends_[size_t(i) - 1];
    return QStringView(text_).sliced(start, ends_[size_t(i)] - start);
}

QStringList MessageEntries::toStringList() const
{
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out.append(at(i).toString());
    return out;
}
