#include "protocol/UidlListing.h"

#include "common/Decimal.h"

bool isUniqueId(QByteArrayView id)
{
    if (id.isEmpty() || id.size() > 70)
        return false;
    for (const char c : id)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

void UidlListing::start()
{
    line_.clear();
    overlong_ = false;
    statusLine_ = true;
    finished_ = false;
}

std::vector<UidlListing::Entry> UidlListing::feed(QByteArrayView chunk)
{
    std::vector<Entry> entries;
    for (const char c : chunk) {
        if (finished_)
            break;
        if (c == '\n') {
            endLine(entries);
        } else if (line_.size() < LongestLine) {
            line_.append(c);
        } else {
            overlong_ = true;
        }
    }
    return entries;
}

void UidlListing::endLine(std::vector<Entry>& entries)
{
    if (line_.endsWith('\r'))
        line_.chop(1);
    if (statusLine_) {
        statusLine_ = false;
    } else if (line_ == ".") {
        finished_ = true;
    } else if (!overlong_) {
        const qsizetype blank = line_.indexOf(' ');
        const std::optional<qint64> number =
            blank > 0 ? parseDecimal(QByteArrayView(line_).first(blank)) : std::nullopt;
        const QByteArrayView id =
            blank > 0 ? QByteArrayView(line_).sliced(blank + 1) : QByteArrayView();
        if (number && isUniqueId(id))
            entries.push_back({*number, id.toByteArray()});
    }
    line_.clear();
    overlong_ = false;
}
