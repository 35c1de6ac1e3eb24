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
    QByteArray out;
    out.reserve(size + 2);
    qsizetype i = 0;

    while (i < size && state_ != State::Done) {
        switch (state_) {
        case State::StatusLine: {
            const char c = data[i++];
            if (previousCR_ && c == '\n') {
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
                state_ = State::InLine;
            }
            break;
        case State::Dot:
            if (data[i] == '\r') {
                state_ = State::DotCR;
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
                out.append('\r');
                previousCR_ = true;
                state_ = State::InLine;
            }
            break;
        case State::InLine: {
            const void* hit = std::memchr(data + i, '\n', size_t(size - i));
            if (!hit) {
                out.append(data + i, size - i);
                previousCR_ = data[size - 1] == '\r';
                i = size;
                break;
            }
            const qsizetype lf = static_cast<const char*>(hit) - data;
            const bool lineEnds = lf > i ? data[lf - 1] == '\r' : previousCR_;
            out.append(data + i, lf + 1 - i);
            previousCR_ = false;
            i = lf + 1;
            if (lineEnds)
                state_ = State::LineStart;
            break;
        }
        case State::Idle:
        case State::Done:
            break;
        }
    }

    step.finished = state_ == State::Done;
    step.consumed = i;
    step.octets = out.size();
    total_ += out.size();
    step.totalOctets = total_;
    if (!step.errorReply && (step.statusLineDone || !out.isEmpty()))
        deliver(out, step);
    return step;
}

void MultiLineReply::deliver(QByteArrayView piece, Step& step)
{
    if (!sink_ || failed_)
        return;
    if (!sink_->append(piece)) {
        failed_ = true;
        step.errorText = sink_->error();
    }
}
