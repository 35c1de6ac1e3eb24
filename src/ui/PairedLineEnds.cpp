#include "ui/PairedLineEnds.h"

#include <QtAlgorithms>

namespace {

constexpr qsizetype WordBits = 64;

} // namespace

qsizetype PairedLineEnds::before(qsizetype line) const
{
    const auto word = size_t(line / WordBits);
    if (word == bits_.size())
        return word == 0 ? 0 : pairsBefore_.back() + qPopulationCount(bits_.back());
    const std::uint64_t below = (std::uint64_t(1) << (line % WordBits)) - 1;
    return pairsBefore_[word] + qPopulationCount(bits_[word] & below);
}

void PairedLineEnds::append(bool pair)
{
    if (size_ % WordBits == 0) {
        pairsBefore_.push_back(std::uint32_t(before(size_)));
        bits_.push_back(0);
    }
    if (pair)
        bits_.back() |= std::uint64_t(1) << (size_ % WordBits);
    ++size_;
}

void PairedLineEnds::makeLastAPair()
{
    // The last end is in the last word, which no count includes.
    bits_.back() |= std::uint64_t(1) << ((size_ - 1) % WordBits);
}

void PairedLineEnds::replaceFront(qsizetype count, bool pair)
{
    // Shifted by the ends that go, but one, whose bit is then the new first end's.
    const qsizetype gone = count - 1;
    const auto skip = size_t(gone / WordBits);
    const int shift = int(gone % WordBits);
    size_ -= gone;
    std::vector<std::uint64_t> kept(size_t((size_ + WordBits - 1) / WordBits));
    for (size_t w = 0; w < kept.size(); ++w) {
        std::uint64_t word = bits_[skip + w] >> shift;
        if (shift != 0 && skip + w + 1 < bits_.size())
            word |= bits_[skip + w + 1] << (WordBits - shift);
        kept[w] = word;
    }
    if (!kept.empty())
        kept.front() = (kept.front() & ~std::uint64_t(1)) | (pair ? 1 : 0);
    bits_ = std::move(kept);
    recount();
}

void PairedLineEnds::clear()
{
    bits_ = {};
    pairsBefore_ = {};
    size_ = 0;
}

void PairedLineEnds::recount()
{
    pairsBefore_.assign(bits_.size(), 0);
    for (size_t w = 1; w < bits_.size(); ++w)
        pairsBefore_[w] = pairsBefore_[w - 1] + qPopulationCount(bits_[w - 1]);
}
