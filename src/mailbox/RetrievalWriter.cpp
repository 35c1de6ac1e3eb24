#include "mailbox/RetrievalWriter.h"

#include <QFile>

#include <cstring>

namespace {
// Enough of the reply line to show it; the rest of an overlong one is read and dropped.
constexpr qsizetype replyLineKept = 512;
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
} // namespace

void RetrievalWriter::start(const QString& path)
{
    path_ = path;
    state_ = State::ReplyLine;
    previousCR_ = false;
    created_ = false;
    failed_ = false;
    total_ = 0;
    replyLine_.clear();
}

RetrievalWriter::Step RetrievalWriter::feed(QByteArrayView chunk)
{
    Step step;
    step.totalOctets = total_;
    if (state_ == State::Idle || state_ == State::Done)
        return step;

    const char* const data = chunk.data();
    const qsizetype size = chunk.size();
    QByteArray out;
    out.reserve(size + 2);
    qsizetype i = 0;

    while (i < size && state_ != State::Done) {
        switch (state_) {
        case State::ReplyLine: {
            const char c = data[i++];
            if (previousCR_ && c == '\n') {
                if (replyLine_.endsWith('\r'))
                    replyLine_.chop(1);
                step.replyLineDone = true;
                previousCR_ = false;
                if (replyLine_.startsWith("-ERR")) {
                    step.errorReply = true;
                    state_ = State::Done;
                } else {
                    state_ = State::LineStart;
                }
                break;
            }
            previousCR_ = c == '\r';
            if (replyLine_.size() < replyLineKept)
                replyLine_.append(c);
            else if (previousCR_)
                replyLine_.back() = '\r'; // keep a CR to chop even when the line was cut short
            break;
        }
        case State::LineStart:
            // RFC 1939 section 3: a line that begins with "." is either the end of the
            // message or byte-stuffed, so that first "." is not part of the message.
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
    step.octets = out.size();
    total_ += out.size();
    step.totalOctets = total_;
    if (!step.errorReply && (step.replyLineDone || !out.isEmpty()))
        write(out, step);
    return step;
}

void RetrievalWriter::write(const QByteArray& piece, Step& step)
{
    if (failed_)
        return;
    QFile file(path_);
    bool ok;
    if (!created_) {
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) &&
             file.setPermissions(ownerOnly); // also when an old file was still there
        created_ = true;
    } else {
        // Owner-only also when the file must be made anew (someone deleted it meanwhile).
        ok = file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly);
    }
    if (ok && !piece.isEmpty())
        ok = file.write(piece) == piece.size() && file.flush();
    if (!ok) {
        failed_ = true;
        step.errorText = file.errorString();
    }
    file.close();
}
