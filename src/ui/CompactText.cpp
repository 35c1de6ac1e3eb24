#include "ui/CompactText.h"

#include <QStringEncoder>

#include <algorithm>

std::vector<CompactText::Run>::const_iterator CompactText::runAt(qsizetype position) const
{
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                        [](qsizetype p, const Run& run) { return p < run.start; });
    return after == runs_.begin() ? after : after - 1;
}

QChar CompactText::at(qsizetype position) const
{
    const auto run = runAt(position);
    const qsizetype inRun = position - run->start;
    return run->wide ? run->utf16.at(inRun) : QChar(char16_t(uchar(run->narrow.at(inRun))));
}

QString CompactText::mid(qsizetype from, qsizetype length) const
{
    from = std::clamp<qsizetype>(from, 0, size_);
    const qsizetype to = std::clamp<qsizetype>(from + std::max<qsizetype>(length, 0), from, size_);
    QString out;
    out.reserve(to - from);
    for (auto run = runAt(from); run != runs_.end() && run->start < to; ++run) {
        const qsizetype a = std::max(from, run->start) - run->start;
        const qsizetype b = std::min(to, run->start + run->size()) - run->start;
        if (run->wide)
            out += QStringView(run->utf16).sliced(a, b - a);
        else
            out += QLatin1StringView(run->narrow.constData() + a, b - a);
    }
    return out;
}

QByteArrayView CompactText::latin1(qsizetype from, qsizetype to) const
{
    if (runs_.empty() || from >= to)
        return {};
    const auto run = runAt(from);
    if (run->wide || to > run->start + run->size())
        return {};
    return QByteArrayView(run->narrow).sliced(from - run->start, to - from);
}

void CompactText::append(QStringView piece)
{
    if (piece.isEmpty())
        return;
    const bool wide = !QtPrivate::isLatin1(piece);
    if (runs_.empty() || runs_.back().wide != wide)
        runs_.push_back({size_, wide, {}, {}});
    Run& run = runs_.back();
    if (wide) {
        run.utf16 += piece;
        wide_ += piece.size();
    } else {
        // Qt's narrowing, in vector steps, straight into the run.
        const qsizetype old = run.narrow.size();
        run.narrow.resize(old + piece.size());
        QStringEncoder latin1(QStringConverter::Latin1);
        latin1.appendToBuffer(run.narrow.data() + old, piece);
    }
    size_ += piece.size();
}

void CompactText::replaceFront(qsizetype count, QStringView head)
{
    count = std::clamp<qsizetype>(count, 0, size_);
    auto run = runs_.begin();
    while (run != runs_.end() && run->start + run->size() <= count)
        ++run;
    run = runs_.erase(runs_.begin(), run);
    if (run != runs_.end()) {
        // Taking from the front of a Qt array only moves its start: no copy of what stays.
        const qsizetype inRun = count - run->start;
        if (run->wide)
            run->utf16.remove(0, inRun);
        else
            run->narrow.remove(0, inRun);
    }
    if (!head.isEmpty()) {
        const bool wide = !QtPrivate::isLatin1(head);
        if (!runs_.empty() && runs_.front().wide && wide)
            runs_.front().utf16.prepend(head);
        else if (wide)
            runs_.insert(runs_.begin(), {0, true, {}, head.toString()});
        else
            runs_.insert(runs_.begin(), {0, false, head.toLatin1(), {}});
    }
    renumber();
}

void CompactText::clear()
{
    runs_.clear();
    runs_.shrink_to_fit();
    size_ = 0;
    wide_ = 0;
}

qsizetype CompactText::storedBytes(qsizetype from) const
{
    if (from <= 0)
        return size_ + wide_;
    qsizetype bytes = 0;
    for (auto run = runAt(from); run != runs_.end(); ++run) {
        const qsizetype count = run->size() - std::max<qsizetype>(0, from - run->start);
        bytes += run->wide ? count * qsizetype(sizeof(QChar)) : count;
    }
    return bytes;
}

void CompactText::renumber()
{
    size_ = 0;
    wide_ = 0;
    for (Run& run : runs_) {
        run.start = size_;
        size_ += run.size();
        wide_ += run.wide ? run.size() : 0;
    }
}
