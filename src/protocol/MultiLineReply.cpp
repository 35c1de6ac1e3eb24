#include "protocol/MultiLineReply.h"

#include "protocol/MessageSink.h"

#include <cstring>

namespace {
// Enough of the status line to show it; the rest of an overlong one is read and dropped.
constexpr qsizetype statusLineKept = 512;
} // namespace

void MultiLineReply::start(MessageSink* sink)
{
    sink_ = sink;
    state_ = State::StatusLine;
    previousCR_ = false;
    lfEnds_ = false;
    fed_ = false;
    failed_ = false;
    total_ = 0;
    statusLine_.clear();
}

MultiLineReply::Step MultiLineReply::feed(QByteArrayView chunk)
{
    Step step;
    step.totalOctets = total_;
    if (!isReceiving())
        return step;
    fed_ = true;

    const char* const data = chunk.data();
    const qsizetype size = chunk.size();
    pieces_.clear();
    qsizetype i = 0;

    while (i < size && state_ != State::Done) {
        switch (state_) {
        case State::StatusLine: {
            const char c = data[i++];
            if (c == '\n') {
                lfEnds_ = !previousCR_;
                if (statusLine_.endsWith('\r'))
                    statusLine_.chop(1);
                step.statusLineDone = true;
                previousCR_ = false;
                if (statusLine_.startsWith("-ERR")) {
                    step.errorReply = true;
                    state_ = State::Done;
                } else {
                    state_ = State::LineStart;
                }
                break;
            }
            previousCR_ = c == '\r';
            if (statusLine_.size() < statusLineKept)
                statusLine_.append(c);
            else if (previousCR_)
                statusLine_.back() = '\r'; // keep a CR to chop even when the line was cut short
            break;
        }
        case State::LineStart:
            // RFC 1939 section 3: a line that begins with "." is either the end of the
            // reply or byte-stuffed, so that first "." is not part of the body.
            if (data[i] == '.') {
                state_ = State::Dot;
                ++i;
            } else {
                previousCR_ = false; // behind the LF that ended the line before
                state_ = State::InLine;
            }
            break;
        case State::Dot:
            previousCR_ = false; // behind the "."
            if (data[i] == '\r') {
                state_ = State::DotCR;
                ++i;
            } else if (data[i] == '\n') {
                step.oddEnd = !lfEnds_;
                state_ = State::Done;
                ++i;
            } else {
                state_ = State::InLine;
            }
            break;
        case State::DotCR:
            if (data[i] == '\n') {
                state_ = State::Done;
                ++i;
            } else {
                // "." CR and something else: the line goes on with that CR.
                static const char cr = '\r';
                pieces_.emplace_back(&cr, 1);
                previousCR_ = true;
                state_ = State::InLine;
            }
            break;
        case State::InLine:
            i = skipLines(chunk, i);
            break;
        case State::Idle:
        case State::Done:
            break;
        }
    }

    step.finished = state_ == State::Done;
    step.consumed = i;
    for (QByteArrayView piece : pieces_)
        step.octets += piece.size();
    total_ += step.octets;
    step.totalOctets = total_;
    if (!step.errorReply && (step.statusLineDone || step.octets > 0))
        deliver(step);
    return step;
}

qsizetype MultiLineReply::skipLines(QByteArrayView chunk, qsizetype from)
{
    const char* const data = chunk.data();
    const qsizetype size = chunk.size();
    // Only a "." can end the body or need unstuffing, and only at a line start: the text
    // up to the next such "." is body as it stands, and is handed on straight from the
    // chunk. Whether a LF ends a line depends on the octet before it, which for the first
    // octet of this span is previousCR_; after a status line that ended with LF alone, any
    // LF ends a line.
    const auto isCR = [&](qsizetype at) {
        return lfEnds_ || (at >= from ? data[at] == '\r' : previousCR_);
    };
    qsizetype at = from;
    while (at < size) {
        const void* hit = std::memchr(data + at, '.', size_t(size - at));
        if (!hit)
            break;
        const qsizetype dot = static_cast<const char*>(hit) - data;
        if (dot > from && data[dot - 1] == '\n' && isCR(dot - 2)) {
            pieces_.emplace_back(data + from, dot - from);
            state_ = State::Dot;
            return dot + 1;
        }
        at = dot + 1;
    }
    pieces_.emplace_back(data + from, size - from);
    if (data[size - 1] == '\n' && isCR(size - 2))
        state_ = State::LineStart;
    previousCR_ = data[size - 1] == '\r';
    return size;
}

void MultiLineReply::deliver(Step& step)
{
    if (!sink_ || failed_)
        return;
    const bool kept = pieces_.size() > 1
                          ? sink_->appendPieces(pieces_)
                          : sink_->append(pieces_.empty() ? QByteArrayView() : pieces_.front());
    if (!kept) {
        failed_ = true;
        step.errorText = sink_->error();
    }
}
