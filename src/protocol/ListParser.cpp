#include "protocol/ListParser.h"

#include "common/Cp932.h"
#include "common/Decimal.h"
#include "protocol/LineBuffer.h"

#include <cstring>
#include <utility>

void ListParser::start()
{
    pending_.clear();
    started_ = true;
    statusSeen_ = false;
    lfEnds_ = false;
    finished_ = false;
    overlong_ = false;
    entryCount_ = 0;
}

ListParser::Step ListParser::feed(QByteArrayView chunk)
{
    Step step;
    if (!started_ || finished_ || chunk.isEmpty())
        return step;

    // A line gone on too long to name a message: only where it ends matters, and nothing of
    // it is copied on the way there (a server may send gigabytes of one line).
    if (overlong_ && statusSeen_) {
        qsizetype end = -1; // just behind the CR LF that ends it
        for (qsizetype lf = chunk.indexOf('\n'); lf >= 0 && end < 0;
             lf = chunk.indexOf('\n', lf + 1)) {
            if (lfEnds_ || (lf > 0 ? chunk[lf - 1] == '\r' : pending_.endsWith('\r')))
                end = lf + 1;
        }
        if (end < 0) {
            pending_ = chunk.last(1).toByteArray();
            step.lineUnfinished = true;
            return step;
        }
        overlong_ = false;
        pending_.clear();
        chunk = chunk.sliced(end);
        if (chunk.isEmpty())
            return step;
    }

    // Only the unfinished tail of the previous chunk is joined with this one, so each byte
    // is copied a bounded number of times however the reply is cut.
    qsizetype scanFrom = 0;
    QByteArrayView data = chunk;
    const bool joined = !pending_.isEmpty();
    if (joined) {
        scanFrom = pending_.size(); // the tail held no CR LF; its last CR may pair with our LF
        pending_.append(chunk);
        data = pending_;
    }

    // Listings are ASCII: known once for the chunk, each entry is then widened as it is.
    const bool ascii = QtPrivate::isAscii(QLatin1StringView(data.sliced(scanFrom)));
    step.entries = std::move(spare_);
    step.entries.reserve(data.size());
    qsizetype lineStart = 0;
    qsizetype pos = scanFrom;
    while (!finished_ && pos < data.size()) {
        const void* hit = std::memchr(data.data() + pos, '\n', size_t(data.size() - pos));
        if (!hit)
            break;
        const qsizetype lf = static_cast<const char*>(hit) - data.data();
        pos = lf + 1;
        // Lines end with CR LF (RFC 1939 section 3); a bare LF stays inside the line, unless
        // the status line ended with one, or the line is the final "." (as MultiLineReply).
        const bool cr = lf > lineStart && data[lf - 1] == '\r';
        if (!statusSeen_ && !cr)
            lfEnds_ = true;
        if (!cr && !lfEnds_ && !(lf == lineStart + 1 && data[lineStart] == '.'))
            continue;
        takeLine(data.sliced(lineStart, lf - (cr ? 1 : 0) - lineStart),
                 ascii && lineStart >= scanFrom, step);
        lineStart = lf + 1;
    }

    if (finished_) {
        pending_.clear(); // nothing after the line "." belongs to the listing
    } else if (joined) {
        pending_.remove(0, lineStart);
    } else if (data.size() - lineStart > LineBuffer::Kept) {
        pending_ = data.last(1).toByteArray(); // as below, without the copy of the rest
        overlong_ = true;
    } else {
        pending_ = data.sliced(lineStart).toByteArray();
    }
    // A line without end cannot name a message: it is not kept, only its last octet, which
    // may be the CR of its CR LF.
    if (pending_.size() > LineBuffer::Kept) {
        pending_ = pending_.right(1);
        overlong_ = true;
    }
    step.lineUnfinished = !pending_.isEmpty();
    entryCount_ += step.entries.size();
    return step;
}

void ListParser::takeLine(QByteArrayView line, bool ascii, Step& step)
{
    const bool cut = std::exchange(overlong_, false);
    if (!statusSeen_) {
        statusSeen_ = true;
        step.statusLineDone = true;
        if (line.startsWith("-ERR")) {
            step.errorReply = true;
            step.finished = finished_ = true;
        }
        return;
    }
    if (cut)
        return;
    if (line == ".") {
        step.finished = finished_ = true;
        return;
    }
    // "number blank size": a line without a blank or without a decimal number cannot name a
    // message that RETR, DELE and the rest could address, so it adds no entry.
    const void* blank = std::memchr(line.data(), ' ', size_t(line.size()));
    if (!blank || !isDecimal(line.first(static_cast<const char*>(blank) - line.data())))
        return;
    const QLatin1StringView latin1(line);
    if (ascii || QtPrivate::isAscii(latin1))
        step.entries.append(latin1); // code page 932 leaves ASCII as it is
    else
        step.entries.append(QStringView(cp932::decode(line)));
}

void ListParser::recycle(MessageEntries&& entries)
{
    entries.clear();
    spare_ = std::move(entries);
}
