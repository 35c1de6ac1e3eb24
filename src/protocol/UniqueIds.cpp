#include "protocol/UniqueIds.h"

namespace {

bool isUniqueId(QByteArrayView id, qsizetype length)
{
    if (length < 1 || length > 70)
        return false;
    for (const char c : id) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

} // namespace

void UniqueIds::startReply(bool listing)
{
    faults_ = Faults();
    partial_.clear();
    partialLength_ = 0;
    partialCr_ = false;
    listing_ = listing;
    statusLine_ = listing;
    done_ = false;
}

void UniqueIds::feed(QByteArrayView bytes)
{
    qsizetype from = 0;
    while (!done_ && from < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', from);
        const QByteArrayView piece = bytes.sliced(from, (lf < 0 ? bytes.size() : lf) - from);
        partial_.append(
            piece.first(qMin(piece.size(), qMax<qsizetype>(0, MaxLine - partial_.size()))));
        partialLength_ += piece.size();
        if (!piece.isEmpty())
            partialCr_ = piece.back() == '\r';
        if (lf < 0)
            return;
        from = lf + 1;
        qsizetype length = partialLength_;
        if (std::exchange(partialCr_, false)) {
            if (partial_.size() == length)
                partial_.chop(1);
            --length;
        }
        takeLine(partial_, length);
        partial_.clear();
        partialLength_ = 0;
    }
}

void UniqueIds::takeLine(QByteArrayView line, qsizetype length)
{
    if (std::exchange(statusLine_, false))
        return;
    if (listing_ && line == ".") {
        done_ = true;
        return;
    }
    if (!listing_) {
        done_ = true;
        if (!line.startsWith("+OK "))
            return;
        line = line.sliced(4);
        length -= 4;
    }
    // "n id": the message number, one blank, the id to the end of the line.
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0)
        return;
    const QByteArray number = line.first(blank).toByteArray();
    const QByteArrayView id = line.sliced(blank + 1);
    length -= blank + 1;
    if (!isUniqueId(id, length)) {
        if (faults_.malformed++ == 0) {
            faults_.malformedNumber = number;
            faults_.malformedLength = length;
        }
        return;
    }
    const QByteArray key = id.toByteArray();
    const auto known = seen_.constFind(key);
    if (known == seen_.cend()) {
        if (seen_.size() < MaxIds)
            seen_.insert(key, number);
    } else if (*known != number && faults_.duplicates++ == 0) {
        faults_.duplicate = number;
        faults_.original = *known;
    }
}
