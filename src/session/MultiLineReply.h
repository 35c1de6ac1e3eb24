#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Watches a multi-line reply that is shown as it comes (TOP, RFC 1939 section 7) for its
// final line "." (section 3). Until then its later chunks are data, even one that happens
// to begin with "-ERR".
class MultiLineReply {
public:
    void start()
    {
        open_ = true;
        first_ = true;
        tail_.clear();
    }
    void close() { open_ = false; }
    // A later chunk of the reply is due.
    bool awaitsMore() const { return open_ && !first_; }

    void feed(QByteArrayView chunk)
    {
        if (!open_)
            return;
        first_ = false;
        static constexpr QByteArrayView end = "\r\n.\r\n";
        // The end may straddle two chunks: look at the seam, then inside the chunk.
        const qsizetype keep = end.size() - 1;
        QByteArray seam = tail_;
        seam.append(chunk.first(qMin(chunk.size(), keep)));
        if (seam.contains(end) || chunk.contains(end)) {
            open_ = false;
            return;
        }
        tail_.append(chunk.last(qMin(chunk.size(), keep)));
        tail_ = tail_.right(keep);
    }

private:
    bool open_ = false;
    bool first_ = true;
    QByteArray tail_; // the last octets seen, fewer than the end marker
};
