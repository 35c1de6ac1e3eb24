#include "session/ReplyReader.h"

#include "session/Commands.h"

#include <algorithm>
#include <utility>

void ReplyReader::startConnection(qint64 atUs)
{
    connectedUs_ = atUs;
    pieces_.clear();
    pending_.clear();
    firstLine_.take();
    received_ = 0;
    replyStart_ = 0;
    replyFirstPiece_ = 0;
}

void ReplyReader::forgetReplies()
{
    retrieval_.stop();
    multiLine_.stop();
    owed_.clear();
    waiting_.clear();
    handshake_ = false;
}

void ReplyReader::expectGreeting(std::shared_ptr<const Request> greeting)
{
    owed_.push_back({std::move(greeting), sentCount_, false, -1});
}

void ReplyReader::sent(std::shared_ptr<const Request> request, qint64 atUs)
{
    owed_.push_back({std::move(request), ++sentCount_, false, atUs});
}

bool ReplyReader::replyUnfinished() const
{
    return (!owed_.empty() && !firstLine_.isEmpty()) || continues();
}

bool ReplyReader::holdsTheLine() const
{
    return handshake_ || std::any_of(owed_.begin(), owed_.end(), [](const Owed& owed) {
               return owed.request->command->holdsTheLine;
           });
}

std::optional<Request> ReplyReader::takeWaiting()
{
    if (waiting_.empty() || mustWait())
        return std::nullopt;
    Request next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

void ReplyReader::dropReplies()
{
    for (Owed& owed : owed_)
        owed.dropped = true;
    waiting_.clear();
}

void ReplyReader::feed(QByteArray piece, qint64 atUs)
{
    ReceivedPiece next{received_, piece.size(), 1, atUs - connectedUs_, -1};
    if (!pieces_.empty()) {
        next.number = pieces_.back().number + 1;
        next.gapUs = next.arrivedUs - pieces_.back().arrivedUs;
    }
    pieces_.push_back(next);
    received_ += piece.size();
    pieceSerial_ = sentCount_;
    pending_ = std::move(piece);
}

std::optional<ReplyPortion> ReplyReader::next()
{
    while (!pending_.isEmpty()) {
        std::optional<ReplyPortion> portion;
        if (owed_.empty())
            portion = unownedLines();
        else if (owed_.front().serial > pieceSerial_)
            portion = unownedBefore();
        else
            portion = owedPortion();
        if (portion)
            return portion;
    }
    prunePieces();
    return std::nullopt;
}

namespace {

// Where a run of lines that no command asked for ends: before a line that is an error reply
// (a server may speak unasked, as with "-ERR" before it closes an idle connection), or
// before a line whose end has not come unless the run may take it.
qsizetype unownedRunEnd(const QByteArray& data, bool unfinishedLineToo)
{
    qsizetype at = 0;
    while (at < data.size()) {
        if (QByteArrayView(data).sliced(at).startsWith("-ERR"))
            return at;
        const qsizetype lf = data.indexOf('\n', at);
        if (lf < 0)
            return unfinishedLineToo ? data.size() : at;
        at = lf + 1;
    }
    return at;
}

} // namespace

std::optional<ReplyPortion> ReplyReader::unownedLines()
{
    // Whole lines, like replies, so that a cut "-ERR" is still one.
    if (!firstLine_.add(pending_)) {
        pending_.clear();
        return std::nullopt;
    }
    LineBuffer::Line line = firstLine_.take();
    pending_ = std::move(line.rest);
    const bool error = line.bytes.startsWith("-ERR");
    if (!error) {
        const qsizetype end = unownedRunEnd(pending_, false);
        line.bytes += pending_.first(end);
        pending_.remove(0, end);
    }
    return unowned(std::move(line.bytes), line.leftOut, error);
}

std::optional<ReplyPortion> ReplyReader::unownedBefore()
{
    // Sent before the command that is owed now went out, so none of it can be its reply,
    // not even the start of a line: shown at once, as it came.
    QByteArray data = std::exchange(pending_, {});
    const bool error = data.startsWith("-ERR");
    const qsizetype lf = data.indexOf('\n');
    const qsizetype end = !error ? unownedRunEnd(data, true) : lf < 0 ? data.size() : lf + 1;
    pending_ = data.sliced(end);
    data.truncate(end);
    return unowned(std::move(data), 0, error);
}

ReplyPortion ReplyReader::unowned(QByteArray bytes, qint64 leftOut, bool error)
{
    ReplyPortion p;
    p.leftOut = leftOut;
    p.error = error;
    p.bytes = std::move(bytes);
    p.start = received_ - pending_.size() - p.bytes.size() - leftOut;
    return p;
}

std::optional<ReplyPortion> ReplyReader::owedPortion()
{
    ReplyPortion p;
    p.first = !continues();
    QByteArray data = std::exchange(pending_, {});
    if (p.first) {
        // A reply's first line decides how the reply is read, so it is taken whole: bytes of
        // a line that a piece boundary cut wait for the rest. Otherwise a greeting in three
        // pieces would be three greetings.
        qsizetype lf = -1;
        if (firstLine_.isEmpty())
            lf = QByteArrayView(data).first(qMin(data.size(), LineBuffer::Kept)).indexOf('\n');
        if (lf < 0) {
            if (!firstLine_.add(data))
                return std::nullopt;
            LineBuffer::Line line = firstLine_.take();
            p.leftOut = line.leftOut;
            lf = line.bytes.size() - 1;
            data = std::move(line.bytes.append(line.rest));
        }
        // Otherwise the whole line is in this piece, which already reads as line and rest:
        // a message that came in one piece is not copied twice to be cut and joined again.
        // Only the status indicator tells failure apart, and it is case-sensitive (RFC 1939
        // section 3); a negative reply is one line, also to a multi-line command.
        p.error = data.startsWith("-ERR");
        const Owed& owed = owed_.front();
        if (p.error || !owed.request->multiLine) {
            pending_ = data.sliced(lf + 1);
            data.truncate(lf + 1);
            return owned(std::move(data), std::move(p));
        }
        if (owed.dropped || owed.request->retrievalPath.isEmpty())
            multiLine_.start(); // where it ends is all that matters
        else
            retrieval_.start(owed.request->retrievalPath, owed.request->retrievalLimit);
    }
    qsizetype used = 0;
    if (multiLine_.isReceiving()) {
        const MultiLineReply::Step step = multiLine_.feed(data);
        used = step.consumed;
        p.oddEnd = step.oddEnd;
    } else {
        p.retrieval = retrieval_.feed(data);
        used = p.retrieval.consumed;
        p.oddEnd = p.retrieval.oddEnd;
    }
    if (used < data.size()) { // cutting a piece copies it: most are the reply's whole
        pending_ = data.sliced(used);
        data.truncate(used);
    }
    return owned(std::move(data), std::move(p));
}

std::optional<ReplyPortion> ReplyReader::owned(QByteArray bytes, ReplyPortion p)
{
    const Owed owed = owed_.front();
    p.complete = p.error || !readingMultiLine();
    if (p.complete)
        owed_.pop_front();
    if (owed.dropped)
        return std::nullopt; // read to its end, and dropped
    p.owner = owed.request;
    p.bytes = std::move(bytes);
    p.start = received_ - pending_.size() - p.bytes.size() - p.leftOut;
    if (p.first) {
        replyStart_ = p.start;
        const ReceivedPiece* first = pieceAt(replyStart_);
        replyFirstPiece_ = first ? first->number : 0;
    }
    if (p.complete) {
        const qint64 end = p.start + p.bytes.size();
        const ReceivedPiece* last = pieceAt(end - 1);
        p.replyOctets = end - replyStart_;
        p.replyPieces = last ? last->number - replyFirstPiece_ + 1 : 1;
        const qint64 askedUs = owed.sentUs < 0 ? 0 : owed.sentUs - connectedUs_;
        p.replyUs = last ? std::max<qint64>(0, last->arrivedUs - askedUs) : 0;
    }
    return p;
}

std::optional<ReplyPortion> ReplyReader::takeUnfinishedLine()
{
    if (firstLine_.isEmpty())
        return std::nullopt;
    LineBuffer::Line line = firstLine_.take();
    ReplyPortion p;
    p.leftOut = line.leftOut;
    p.bytes = std::move(line.bytes);
    p.start = received_ - p.bytes.size() - p.leftOut;
    return p;
}

const ReceivedPiece* ReplyReader::pieceAt(qint64 octet) const
{
    const auto after =
        std::upper_bound(pieces_.begin(), pieces_.end(), octet,
                         [](qint64 at, const ReceivedPiece& piece) { return at < piece.start; });
    if (after == pieces_.begin() || octet >= std::prev(after)->start + std::prev(after)->octets)
        return nullptr;
    return &*std::prev(after);
}

void ReplyReader::prunePieces()
{
    // Only the start of a first line waits for more, at most LineBuffer::Kept octets of it:
    // older pieces can no longer be shown.
    while (pieces_.size() > 1 &&
           (firstLine_.isEmpty() ||
            pieces_.front().start + pieces_.front().octets < received_ - 2 * LineBuffer::Kept))
        pieces_.pop_front();
}
