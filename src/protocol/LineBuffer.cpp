#include "protocol/LineBuffer.h"

#include <utility>

bool LineBuffer::add(QByteArrayView chunk)
{
    const qsizetype lf = chunk.indexOf('\n');
    if (lf < 0) {
        keep(chunk);
        return false;
    }
    QByteArrayView line = chunk.first(lf + 1);
    if (leftOut_ > 0 || kept_.size() + line.size() > Kept) {
        // Cut: the start stays, and the line's own end, so that it still reads as a line.
        const QByteArrayView end =
            line.size() >= 2 && line[line.size() - 2] == '\r' ? line.last(2) : line.last(1);
        keep(line.first(line.size() - end.size()));
        kept_.append(end);
    } else {
        kept_.append(line);
    }
    rest_ = chunk.sliced(lf + 1).toByteArray();
    return true;
}

void LineBuffer::keep(QByteArrayView bytes)
{
    const qsizetype room = qMax<qsizetype>(0, Kept - kept_.size());
    kept_.append(bytes.first(qMin(room, bytes.size())));
    leftOut_ += bytes.size() - qMin(room, bytes.size());
}

LineBuffer::Line LineBuffer::take()
{
    return {std::exchange(kept_, {}), std::exchange(rest_, {}), std::exchange(leftOut_, 0)};
}
