#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

// Which line ends of a text are a pair of characters (CR LF) that the text as shown makes
// one: a bit a line, and for every 64 lines the pairs before them, so that counting the pairs
// before a line costs no pass over the lines.
class PairedLineEnds {
public:
    // The pairs among the ends of the lines before `line`, for up to size() lines.
    qsizetype before(qsizetype line) const;
    qsizetype size() const { return size_; }
    // The next line's end.
    void append(bool pair);
    // The last end turns out to be a pair: a CR LF split between two pieces.
    void makeLastAPair();
    // The first `count` ends give way to one, a pair or not.
    void replaceFront(qsizetype count, bool pair);
    void clear();

private:
    void recount();

    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> pairsBefore_; // one for each word of bits_
    qsizetype size_ = 0;
};
