#include "ui/TranscriptView.h"

#include "session/LineExplanations.h"
#include "ui/Accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Space between the text and the viewport's edges.
constexpr int Margin = 4;

// A server's flood of lines repaints the pane at most this often: a screen shows no more, and
// painting a screenful for each piece would cost more than taking the pieces in.
constexpr qint64 FrameMs = 16;

QString withNewlines(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

// A line longer than this is shown as several lines, so that laying one out stays cheap
// while it grows, and every part of it fits the pane and can be scrolled to.
constexpr qsizetype longestShownLine = 500;

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// What the scrollback limit counts for each line's place in the index. The index takes
// less (where the line starts, its height, a bit for its line end), but the limit keeps
// counting what it did when it also held where each line starts in the text as shown: the
// scrollback then keeps as many lines as before, in less memory.
constexpr qsizetype BytesPerLine = 12;

// The first line of the text once old lines have been dropped.
QString droppedLinesNote(qsizetype lines)
{
    return u"★古い記録を省略しました（%1行）\r\n"_s.arg(lines);
}

// Accessibility counts in int; the scrollback limit keeps offsets far below its end.
int accessibleOffset(qsizetype offset)
{
    return int(std::min<qsizetype>(offset, INT_MAX));
}

// Screen readers hear of a change only while one listens, so that the text of an event is
// made only then.
void announceInsert(QObject* view, qsizetype offset, const QString& plain)
{
    QAccessibleTextInsertEvent event(view, accessibleOffset(offset), plain);
    QAccessible::updateAccessibility(&event);
}

void announceRemove(QObject* view, qsizetype offset, const QString& plain)
{
    QAccessibleTextRemoveEvent event(view, accessibleOffset(offset), plain);
    QAccessible::updateAccessibility(&event);
}

} // namespace

TranscriptView::TranscriptView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setUp();
    updateScrollRange();
}

TranscriptView::TranscriptView(const QFont& font, QWidget* parent) : QAbstractScrollArea(parent)
{
    setUp();
    // Measured in this font only: the inherited one would be loaded just to be replaced.
    setFont(font);
    updateScrollRange();
}

void TranscriptView::setUp()
{
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus); // reached by Tab and by a click, to select and copy
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, &TranscriptView::showFrame);
    verticalScrollBar()->setSingleStep(1);
}

void TranscriptView::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // Text of our own: a run of other text begins, where the server's span before ends.
    if (!received_.empty() && !received_.back().otherText()) {
        PackedSpan other;
        other.start = std::uint32_t(text_.size());
        received_.push_back(other);
    }
    appendText(piece);
}

void TranscriptView::appendText(const QString& piece)
{
    const qsizetype base = text_.size();
    const qsizetype plainBase = plainLength();
    const qsizetype grownLine = lineCount() - 1;
    qsizetype from = 0;
    // A CR LF pair split between two pieces is one line break: the LF only moves the
    // start of the open line past itself, and is no character of the text as shown.
    if (base > 0 && text_.at(base - 1) == u'\r' && piece.startsWith(u'\n')) {
        starts_.back() = std::uint32_t(base + 1);
        pairs_.makeLastAPair();
        from = 1;
        // Nothing may sit between the two halves of one line break.
        if (caret_ == base)
            ++caret_;
        if (anchor_ == base)
            ++anchor_;
    }
    text_.append(piece);
    heights_.back() = 0; // the open line has grown
    const qsizetype size = piece.size();
    const auto* chars = reinterpret_cast<const char16_t*>(piece.constData());
    // Where the open line, from its start, grows too long to be shown as one.
    qsizetype splitAt = qsizetype(starts_.back()) + longestShownLine - base;
    for (qsizetype i = from; i < size; ++i) {
        const char16_t c = chars[i];
        if (c <= u'\r' && (c == u'\r' || c == u'\n')) {
            const bool pair = c == u'\r' && i + 1 < size && chars[i + 1] == u'\n';
            if (pair)
                ++i;
            pairs_.append(pair);
            starts_.push_back(std::uint32_t(base + i + 1));
            heights_.push_back(0);
            splitAt = i + 1 + longestShownLine;
        } else if (i >= splitAt && !QChar::isLowSurrogate(c)) {
            // The long line goes on in a part of its own.
            pairs_.append(false);
            starts_.push_back(std::uint32_t(base + i));
            heights_.push_back(0);
            splitAt = i + longestShownLine;
        }
    }
    if (QAccessible::isActive())
        announceInsert(this, plainBase, withNewlines(piece.mid(from)));
    const qsizetype dropped = droppedLines_;
    keepWithinScrollback();
    updateScrollRange();
    // Text that grows below the view, scrolled back, needs no paint: the scroll bar shows it.
    if (droppedLines_ != dropped || mayBeShown(std::min(grownLine, lineCount() - 1)))
        requestPaint(Quiet::WaitAFrame);
}

void TranscriptView::pushSpan(qsizetype start, const ReceivedPiece& piece, bool samePiece)
{
    const auto tenths = [](qint64 us) {
        return std::uint32_t(std::clamp<qint64>((us + 50) / 100, 0, INT32_MAX));
    };
    const auto octets = std::uint32_t(std::clamp<qint64>(piece.octets, 0, UINT32_MAX));
    const std::int32_t gap = piece.gapUs < 0 ? -1 : std::int32_t(tenths(piece.gapUs));
    PackedSpan span;
    span.start = std::uint32_t(start);
    span.arrived = tenths(piece.arrivedUs) | (samePiece ? PackedSpan::SamePiece : 0);
    if (octets < PackedSpan::OddPiece && gap < PackedSpan::OtherText) {
        span.octets = std::uint16_t(octets);
        span.gap = gap < 0 ? PackedSpan::First : std::uint16_t(gap);
    } else {
        span.gap = PackedSpan::Wide;
        wide_.push_back({std::uint32_t(received_.size()), octets, gap});
    }
    if (piece.number % 2 != 0)
        span.octets |= PackedSpan::OddPiece;
    received_.push_back(span);
}

ReceivedPiece TranscriptView::pieceOf(SpanIterator span) const
{
    ReceivedPiece piece;
    piece.arrivedUs = qint64(span->arrived & ~PackedSpan::SamePiece) * 100;
    std::int32_t gap = span->gap == PackedSpan::First ? -1 : span->gap;
    piece.octets = span->octets & ~PackedSpan::OddPiece;
    if (span->gap == PackedSpan::Wide) {
        const auto wide = wideFrom(span - received_.begin());
        piece.octets = wide->octets;
        gap = wide->gap;
    }
    piece.gapUs = gap < 0 ? -1 : qint64(gap) * 100;
    return piece;
}

std::vector<TranscriptView::WidePiece>::const_iterator
TranscriptView::wideFrom(qsizetype span) const
{
    return std::lower_bound(wide_.begin(), wide_.end(), span,
                            [](const WidePiece& wide, qsizetype s) { return wide.span < s; });
}

void TranscriptView::appendReceived(const QString& piece, const ReceivedPiece& from)
{
    if (piece.isEmpty())
        return;
    // Before the append, which may drop old lines and move the spans with them.
    const qsizetype at = text_.size();
    const bool samePiece = !received_.empty() && lastPieceNumber_ == from.number;
    // The same piece's span goes on where nothing came between.
    if (!samePiece || received_.back().otherText())
        pushSpan(at, from, samePiece);
    lastPieceNumber_ = from.number;
    appendText(piece);
}

std::vector<TranscriptView::ReceivedSpan> TranscriptView::receivedSpans() const
{
    std::vector<ReceivedSpan> spans;
    qint64 number = lastPieceNumber_;
    for (auto span = received_.rbegin(); span != received_.rend(); ++span) {
        if (span->otherText())
            continue;
        const auto forward = std::prev(span.base());
        spans.push_back({span->start, spanEnd(forward), pieceOf(forward)});
        spans.back().piece.number = number;
        if (!span->samePiece())
            --number;
    }
    std::reverse(spans.begin(), spans.end());
    return spans;
}

TranscriptView::SpanIterator TranscriptView::spanAfter(qsizetype position) const
{
    if (position >= text_.size())
        return received_.end();
    // The last that begins at or before the position holds it, unless none does.
    auto span = std::upper_bound(received_.begin(), received_.end(), position,
                                 [](qsizetype p, const PackedSpan& s) { return p < s.start; });
    if (span != received_.begin())
        --span;
    return span != received_.end() && span->otherText() ? nextSpan(span) : span;
}

TranscriptView::SpanIterator TranscriptView::nextSpan(SpanIterator span) const
{
    do
        ++span;
    while (span != received_.end() && span->otherText());
    return span;
}

qsizetype TranscriptView::spanEnd(SpanIterator span) const
{
    return span + 1 == received_.end() ? text_.size() : qsizetype(std::next(span)->start);
}

QList<qsizetype> TranscriptView::pieceBoundaries() const
{
    QList<qsizetype> boundaries;
    const auto first = spanAfter(0);
    for (auto span = first; span != received_.end(); span = nextSpan(span))
        if (span != first && !span->samePiece())
            boundaries.append(span->start);
    return boundaries;
}

QString TranscriptView::pieceToolTip(qsizetype position) const
{
    const auto span = spanAfter(position);
    if (!piecesShown_ || span == received_.end() || span->start > position)
        return {};
    return pieceExplanation(pieceOf(span));
}

void TranscriptView::markOrigin(const LineOrigin& origin)
{
    // A later mark at the same place says better what follows: nothing stands between them.
    if (!origins_.empty() && origins_.back().at == text_.size())
        origins_.back().origin = origin;
    else
        origins_.push_back({text_.size(), origin});
}

qsizetype TranscriptView::originsFrom(qsizetype position) const
{
    return std::lower_bound(origins_.begin(), origins_.end(), position,
                            [](const OriginMark& mark, qsizetype p) { return mark.at < p; }) -
           origins_.begin();
}

const LineOrigin* TranscriptView::originAt(qsizetype position, qsizetype* markedAt) const
{
    const auto after =
        std::upper_bound(origins_.begin(), origins_.end(), position,
                         [](qsizetype p, const OriginMark& mark) { return p < mark.at; });
    if (after == origins_.begin())
        return nullptr;
    if (markedAt)
        *markedAt = std::prev(after)->at;
    return &std::prev(after)->origin;
}

qsizetype TranscriptView::wholeLineFirst(qsizetype index) const
{
    // A long line is shown in parts with no line break between them.
    while (index > 0 && lineEnd(index - 1) == lineStart(index))
        --index;
    return index;
}

qsizetype TranscriptView::wholeLineLast(qsizetype index) const
{
    while (index + 1 < lineCount() && lineEnd(index) == lineStart(index + 1))
        ++index;
    return index;
}

TranscriptLine TranscriptView::transcriptLine(qsizetype position) const
{
    const auto receivedAt = [this](qsizetype p) {
        const auto span = spanAfter(p);
        return span != received_.end() && span->start <= p;
    };
    const qsizetype first =
        wholeLineFirst(lineOf(std::clamp<qsizetype>(position, 0, text_.size())));
    const qsizetype start = lineStart(first);
    TranscriptLine line;
    line.text =
        text_.mid(start, std::min(lineEnd(wholeLineLast(first)) - start, LongestExplainedLine));
    line.received = receivedAt(start);
    qsizetype markedAt = 0;
    if (const LineOrigin* origin = originAt(start, &markedAt))
        line.origin = *origin;
    if (!line.received || !line.origin || line.origin->kind != LineOrigin::Kind::Reply)
        return line;
    // The reply's first line holds the first of the server's text after its mark.
    const auto span = spanAfter(markedAt);
    if (span == received_.end())
        return line;
    const qsizetype replyFirst = wholeLineFirst(lineOf(std::max<qsizetype>(span->start, markedAt)));
    line.first = replyFirst == first;
    for (qsizetype i = wholeLineLast(replyFirst) + 1; i < first && !line.first; ++i) {
        if (lineStart(i) == lineEnd(i) && receivedAt(lineStart(i))) {
            line.afterBlank = true;
            break;
        }
    }
    return line;
}

QString TranscriptView::lineExplanation(qsizetype position) const
{
    return explainLine(transcriptLine(position));
}

QString TranscriptView::toolTipAt(qsizetype position) const
{
    // Below the last line there is nothing to explain.
    if (!linesExplained_ ||
        (lineOf(position) == lineCount() - 1 && lineStart(lineCount() - 1) == text_.size()))
        return {};
    QString tip = lineExplanation(position);
    if (const QString piece = pieceToolTip(position); !piece.isEmpty())
        tip += u"\n\n"_s + piece;
    return tip;
}

qsizetype TranscriptView::explainedPosition() const
{
    const qsizetype last = lineCount() - 1;
    if (last > 0 && lineOf(caret_) == last && lineStart(last) == text_.size())
        return lineStart(last - 1);
    return caret_;
}

void TranscriptView::moveCaretToLine(int step)
{
    const qsizetype current = lineOf(explainedPosition());
    const qsizetype target = step < 0 ? wholeLineFirst(current) - 1 : wholeLineLast(current) + 1;
    const qsizetype index = wholeLineFirst(std::clamp<qsizetype>(target, 0, lineCount() - 1));
    setSelection(lineStart(index), lineStart(index));
    scrollToShow(lineStart(index));
}

void TranscriptView::setPiecesShown(bool shown)
{
    if (std::exchange(piecesShown_, shown) != shown)
        requestPaint();
}

void TranscriptView::setControlCharactersShown(bool shown)
{
    if (std::exchange(controlsShown_, shown) == shown)
        return;
    forgetHeights(); // the symbols take room: lines may wrap otherwise
    updateScrollRangeKeepingEnd();
    requestPaint();
}

QString TranscriptView::shownLine(qsizetype index) const
{
    QString shown = line(index);
    if (!controlsShown_)
        return shown;
    const qsizetype start = lineStart(index);
    const qsizetype end = start + shown.size();
    const qsizetype next = index + 1 < lineCount() ? lineStart(index + 1) : text_.size();
    for (auto span = spanAfter(start); span != received_.end() && span->start < next;
         span = nextSpan(span)) {
        for (qsizetype p = std::max<qsizetype>(span->start, start);
             p < std::min<qsizetype>(spanEnd(span), next); ++p) {
            const char16_t c = text_.at(p).unicode();
            if (c >= 0x20 && c != 0x7f)
                continue;
            const QChar symbol(c == 0x7f ? char16_t(0x2421) : char16_t(0x2400 + c));
            if (p < end)
                shown[p - start] = symbol;
            else
                shown += symbol; // the line end's characters follow the line, one for one
        }
    }
    return shown;
}

void TranscriptView::setText(const QString& text)
{
    clear();
    append(text);
}

void TranscriptView::clear()
{
    if (QAccessible::isActive() && !text_.isEmpty())
        announceRemove(this, 0, toPlainText());
    text_.clear();
    received_.clear();
    received_.shrink_to_fit();
    wide_.clear();
    wide_.shrink_to_fit();
    origins_.clear();
    origins_.shrink_to_fit();
    starts_.assign(1, 0);
    starts_.shrink_to_fit();
    pairs_.clear();
    heights_.assign(1, 0);
    heights_.shrink_to_fit();
    caret_ = anchor_ = 0;
    dragging_ = false;
    droppedLines_ = 0;
    updateScrollRange();
    verticalScrollBar()->setValue(0);
    requestPaint();
    emit caretMoved();
}

void TranscriptView::moveCaretToEnd()
{
    // Each does nothing, and asks for no paint, when the caret and the view are there already.
    setSelection(text_.size(), text_.size());
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString TranscriptView::toPlainText() const
{
    return withNewlines(text_.toString());
}

qsizetype TranscriptView::plainStart(qsizetype index) const
{
    return lineStart(index) - pairs_.before(index);
}

qsizetype TranscriptView::plainLength() const
{
    return plainStart(lineCount() - 1) + text_.size() - starts_.back();
}

qsizetype TranscriptView::offsetOf(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, text_.size());
    const qsizetype index = lineOf(position);
    // Between the CR and the LF of a pair is already past the line break.
    const qsizetype inLine = std::min(position, lineEnd(index) + 1) - lineStart(index);
    return plainStart(index) + inLine;
}

qsizetype TranscriptView::positionOf(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, plainLength());
    // The last line that starts at or before the offset.
    qsizetype low = 1;
    qsizetype high = lineCount();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (plainStart(middle) <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    const qsizetype index = low - 1;
    return lineStart(index) + offset - plainStart(index);
}

QString TranscriptView::plainText(qsizetype from, qsizetype to) const
{
    const qsizetype start = positionOf(from);
    return withNewlines(text_.mid(start, positionOf(to) - start));
}

QString TranscriptView::line(qsizetype index) const
{
    return text_.mid(lineStart(index), lineEnd(index) - lineStart(index));
}

qsizetype TranscriptView::firstVisibleLine() const
{
    return std::clamp<qsizetype>(verticalScrollBar()->value(), 0, lineCount() - 1);
}

void TranscriptView::setScrollbackLimit(qsizetype bytes)
{
    scrollbackBytes_ = std::clamp(bytes, MinimumScrollbackBytes, MaximumScrollbackBytes);
    keepWithinScrollback();
    updateScrollRange();
    requestPaint();
}

qsizetype TranscriptView::storedBytes() const
{
    return text_.storedBytes() + lineCount() * BytesPerLine +
           qsizetype(received_.size() * sizeof(PackedSpan)) +
           qsizetype(wide_.size() * sizeof(WidePiece)) +
           qsizetype(origins_.size() * sizeof(OriginMark));
}

void TranscriptView::setSelection(qsizetype anchor, qsizetype caret)
{
    anchor = std::clamp<qsizetype>(anchor, 0, text_.size());
    caret = std::clamp<qsizetype>(caret, 0, text_.size());
    if (anchor == anchor_ && caret == caret_)
        return;
    requestPaint();
    const bool hadSelection = hasSelection();
    anchor_ = anchor;
    caret_ = caret;
    emit caretMoved();
    if (!QAccessible::isActive())
        return;
    const int at = accessibleOffset(offsetOf(caret_));
    if (hadSelection || hasSelection()) {
        QAccessibleTextSelectionEvent event(this,
                                            accessibleOffset(offsetOf(std::min(anchor_, caret_))),
                                            accessibleOffset(offsetOf(std::max(anchor_, caret_))));
        event.setCursorPosition(at);
        QAccessible::updateAccessibility(&event);
    }
    QAccessibleTextCursorEvent event(this, at);
    QAccessible::updateAccessibility(&event);
}

QString TranscriptView::selectedText() const
{
    const qsizetype from = std::min(anchor_, caret_);
    return withNewlines(text_.mid(from, std::max(anchor_, caret_) - from));
}

void TranscriptView::selectAll()
{
    setSelection(0, text_.size());
}

void TranscriptView::copy() const
{
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

qsizetype TranscriptView::positionAt(QPoint point) const
{
    const qsizetype last = lineCount() - 1;
    qreal y = paintTop();
    for (qsizetype i = firstVisibleLine(); i <= last; ++i) {
        QTextLayout layout;
        layOut(layout, i);
        const qreal height = layout.boundingRect().height();
        if (point.y() < y + height || i == last) {
            const qreal inside = point.y() - y;
            QTextLine row = layout.lineAt(0);
            for (int r = 1; r < layout.lineCount() && layout.lineAt(r).y() <= inside; ++r)
                row = layout.lineAt(r);
            // Not past the line's end: the symbols of a shown line end are no positions.
            return lineStart(i) + std::min<qsizetype>(row.xToCursor(point.x() - Margin),
                                                      lineEnd(i) - lineStart(i));
        }
        y += height;
    }
    return text_.size();
}

QRect TranscriptView::characterRect(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, text_.size());
    const qsizetype index = lineOf(position);
    if (index < firstVisibleLine())
        return {};
    qreal y = paintTop();
    for (qsizetype i = firstVisibleLine(); i < index; ++i) {
        y += lineHeight(i);
        if (y >= viewport()->height())
            return {};
    }
    QTextLayout layout;
    layOut(layout, index);
    // A line break is as wide as a blank after the line's last character.
    const int inLine = int(std::min(position, lineEnd(index)) - lineStart(index));
    const QTextLine row = layout.lineForTextPosition(inLine);
    const qreal x = row.cursorToX(inLine);
    const qreal next = inLine < lineEnd(index) - lineStart(index)
                           ? row.cursorToX(inLine + 1)
                           : x + QFontMetricsF(font()).horizontalAdvance(u' ');
    return QRectF(Margin + std::min(x, next), y + row.y(), std::max<qreal>(1, std::abs(next - x)),
                  row.height())
        .toAlignedRect();
}

void TranscriptView::scrollToShow(qsizetype position)
{
    const qsizetype index = lineOf(std::clamp<qsizetype>(position, 0, text_.size()));
    if (index < firstVisibleLine())
        scrollToLine(index);
    else if (topLineShowingAtBottom(index) > firstVisibleLine())
        scrollToLine(topLineShowingAtBottom(index));
}

int TranscriptView::rowCount(qsizetype index) const
{
    QTextLayout layout;
    layOut(layout, index);
    return layout.lineCount();
}

QMenu* TranscriptView::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(u"コピー"_s, this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu->addAction(u"すべて選択"_s, this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!text_.isEmpty());
    return menu;
}

void TranscriptView::requestPaint(Quiet quiet)
{
    if (frameTimer_.isActive())
        return; // the next frame is planned and shows this too
    const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : FrameMs;
    if (since >= FrameMs && quiet == Quiet::PaintAtOnce) {
        viewport()->update();
        return;
    }
    // A command's echo waits too: painted with the reply that comes right behind it, instead
    // of before it while the reply waits. The scroll bar, which moves with each append, waits
    // for the frame as well.
    verticalScrollBar()->setUpdatesEnabled(false);
    frameTimer_.start(int(since >= FrameMs ? FrameMs : FrameMs - since));
}

void TranscriptView::showFrame()
{
    verticalScrollBar()->setUpdatesEnabled(true); // which repaints it
    viewport()->update();
}

void TranscriptView::paintEvent(QPaintEvent*)
{
    lastFrame_.start();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const qsizetype from = std::min(anchor_, caret_);
    const qsizetype to = std::max(anchor_, caret_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));

    const qsizetype last = lineCount() - 1;
    const int bottom = viewport()->height();
    qreal y = paintTop();
    paintedThrough_ = firstVisibleLine();
    bool guessedWrong = false;
    for (qsizetype i = firstVisibleLine(); i <= last && y < bottom; ++i) {
        paintedThrough_ = i;
        QTextLayout layout;
        layOut(layout, i);
        const qsizetype start = lineStart(i);
        const qsizetype end = lineEnd(i);
        QList<QTextLayout::FormatRange> ranges;
        const qsizetype a = std::max(from, start);
        const qsizetype b = std::min(to, end);
        if (b > a)
            ranges.append({int(a - start), int(b - a), selected});
        const QPointF origin(Margin, y);
        if (piecesShown_)
            paintPieces(painter, layout, i, origin);
        layout.draw(&painter, origin, ranges);
        // A selected line break shows as a little block after the line's last row.
        if (i < last && from <= end && to > end) {
            const QTextLine row = layout.lineAt(layout.lineCount() - 1);
            const qreal space = QFontMetricsF(font()).horizontalAdvance(u' ');
            painter.fillRect(
                QRectF(origin.x() + row.naturalTextWidth(), y + row.y(), space, row.height()),
                palette().brush(QPalette::Highlight));
        }
        // Read-only, but the caret shows where a shift-click extends the selection from.
        if (hasFocus() && caret_ >= start && caret_ <= end)
            layout.drawCursor(&painter, origin, int(caret_ - start));
        const float height = float(layout.boundingRect().height());
        std::int16_t& known = heights_[size_t(i)];
        guessedWrong =
            guessedWrong || (known < 0 && known != TooTall && float(-known) / 64 != height);
        known = keptHeight(height);
        y += height;
    }
    // A line's rows were guessed wrong: the scroll range is set again once this paint is done.
    if (guessedWrong)
        QMetaObject::invokeMethod(this, &TranscriptView::updateScrollRangeKeepingEnd,
                                  Qt::QueuedConnection);
}

void TranscriptView::paintPieces(QPainter& painter, const QTextLayout& layout, qsizetype index,
                                 QPointF origin) const
{
    const qsizetype start = lineStart(index);
    // The symbols of a shown line end stand one for one for its characters.
    const qsizetype shownEnd = start + layout.text().size();
    const qsizetype next = index + 1 < lineCount() ? lineStart(index + 1) : text_.size();
    for (auto span = spanAfter(start); span != received_.end() && span->start < next;
         span = nextSpan(span)) {
        const int a = int(std::clamp<qsizetype>(span->start, start, shownEnd) - start);
        const int b = int(std::clamp<qsizetype>(spanEnd(span), start, shownEnd) - start);
        // Faint, and alternating, so that two pieces side by side tell apart.
        const QColor shade =
            span->oddPiece() ? QColor(255, 255, 255, 40) : QColor(80, 160, 255, 60);
        for (int r = 0; r < layout.lineCount(); ++r) {
            const QTextLine row = layout.lineAt(r);
            const int from = std::max(a, row.textStart());
            const int to = std::min(b, row.textStart() + row.textLength());
            if (to <= from)
                continue;
            const qreal x = row.cursorToX(from);
            painter.fillRect(
                QRectF(origin.x() + x, origin.y() + row.y(), row.cursorToX(to) - x, row.height()),
                shade);
        }
        const bool meets = span != received_.begin() && !span->samePiece();
        if (meets && span->start >= start) {
            const QTextLine row = layout.lineForTextPosition(a);
            if (row.isValid())
                painter.fillRect(QRectF(origin.x() + row.cursorToX(a) - 1, origin.y() + row.y(), 2,
                                        row.height()),
                                 QColor(255, 190, 0));
        }
    }
}

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRangeKeepingEnd();
}

void TranscriptView::updateScrollRangeKeepingEnd()
{
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    updateScrollRange();
    if (atEnd)
        bar->setValue(bar->maximum()); // a view that showed the end keeps showing it
}

void TranscriptView::scrollContentsBy(int, int)
{
    requestPaint();
}

void TranscriptView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype position = positionAt(event->position().toPoint());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    setSelection(extend ? anchor_ : position, position);
    dragging_ = true;
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && event->buttons().testFlag(Qt::LeftButton))
        dragTo(event->position().toPoint());
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragTo(event->position().toPoint());
        dragging_ = false;
    }
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype position = positionAt(event->position().toPoint());
    const qsizetype index = lineOf(position);
    qsizetype from = position;
    qsizetype to = position;
    while (from > lineStart(index) && isWordCharacter(text_.at(from - 1)))
        --from;
    while (to < lineEnd(index) && isWordCharacter(text_.at(to)))
        ++to;
    setSelection(from, to);
    dragging_ = false;
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        bar->setValue(0);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        bar->setValue(bar->maximum());
    else if (event->key() == Qt::Key_PageUp)
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (event->key() == Qt::Key_PageDown)
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (event->key() == Qt::Key_Up)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->key() == Qt::Key_Down)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else
        event->ignore();
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TranscriptView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        metrics_ = {};
        forgetHeights();
        updateScrollRange();
    }
}

bool TranscriptView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(positionAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

qsizetype TranscriptView::lineEnd(qsizetype index) const
{
    if (index + 1 >= lineCount())
        return text_.size();
    const qsizetype next = lineStart(index + 1);
    const QChar last = text_.at(next - 1);
    if (last != u'\n' && last != u'\r')
        return next; // a long line shown in parts has no line break between them
    const bool pair = next >= 2 && last == u'\n' && text_.at(next - 2) == u'\r';
    return next - (pair ? 2 : 1);
}

qsizetype TranscriptView::lineOf(qsizetype position) const
{
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
    return std::max<qsizetype>(0, qsizetype(after - starts_.begin()) - 1);
}

void TranscriptView::layOut(QTextLayout& layout, qsizetype index) const
{
    layOutText(layout, shownLine(index));
}

void TranscriptView::layOutText(QTextLayout& layout, const QString& text) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text);
    layout.setFont(font());
    layout.setTextOption(option);
    const qreal width = wrapWidth();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout.endLayout();
}

qreal TranscriptView::lineHeight(qsizetype index) const
{
    if (wrapWidth() != measuredWidth_) {
        forgetHeights();
        measuredWidth_ = wrapWidth();
    }
    std::int16_t& kept = heights_[size_t(index)];
    if (kept == 0)
        kept = keptHeight(estimatedHeight(index));
    if (kept != 0 && kept != TooTall)
        return std::abs(kept) / 64.0;
    const auto height = laidOutHeight(shownLine(index));
    kept = keptHeight(height);
    return height;
}

float TranscriptView::laidOutHeight(const QString& line) const
{
    // The session's comments come back word for word (each LIST has the same one), and
    // shaping a line of Japanese costs more than the reply it follows.
    for (const auto& [text, height] : recentHeights_)
        if (text == line)
            return height;
    QTextLayout layout;
    layOutText(layout, line);
    const auto height = float(layout.boundingRect().height());
    recentHeights_[nextRecentHeight_++ % recentHeights_.size()] = {line, height};
    return height;
}

std::int16_t TranscriptView::keptHeight(float height)
{
    const float scaled = height * 64;
    if (std::abs(scaled) > INT16_MAX || scaled != std::round(scaled))
        return TooTall;
    return std::int16_t(scaled);
}

const TranscriptView::RowMetrics& TranscriptView::rowMetrics(bool withAdvances) const
{
    if (metrics_.rowHeight <= 0) {
        QTextLayout row;
        layOutText(row, u"0"_s);
        metrics_.rowHeight = float(row.boundingRect().height());
    }
    if (!withAdvances || metrics_.advancesMeasured)
        return metrics_;
    metrics_.advancesMeasured = true;
    const QFontMetricsF fontMetrics(font());
    // The font's own glyphs: a character that a fallback font draws may make its row taller.
    const QRawFont own = QRawFont::fromFont(font());
    for (char16_t c = 0x20; c < 0x100; ++c) {
        if ((c >= 0x7f && c < 0xa0) || !own.supportsCharacter(QChar(c)))
            continue;
        metrics_.advance[c] = float(fontMetrics.horizontalAdvance(QChar(c)));
        metrics_.widest = std::max(metrics_.widest, metrics_.advance[c]);
    }
    return metrics_;
}

float TranscriptView::estimatedHeight(qsizetype index) const
{
    if (controlsShown_)
        return 0; // symbols from another font, perhaps taller
    const qsizetype start = lineStart(index);
    const qsizetype end = lineEnd(index);
    if (end == start)
        return rowMetrics(false).rowHeight;
    const QByteArrayView chars = text_.latin1(start, end);
    if (chars.isEmpty())
        return 0;
    const RowMetrics& m = rowMetrics(true);
    // Rows broken as the layout breaks them, from the characters' own advances: after a run
    // of blanks (which may hang past the edge), or anywhere within a word too long for a row.
    const float width = float(wrapWidth());
    int rows = 1;
    float used = 0;
    float word = 0; // the width since the last place to break
    bool breakable = false;
    for (const char c : chars) {
        const float advance = m.advance[uchar(c)];
        if (advance == 0)
            return 0;
        if (c == ' ') {
            used += advance;
            word = 0;
            breakable = true;
            continue;
        }
        if (used + advance > width && used > 0) {
            ++rows;
            used = breakable ? word : 0;
            word = used;
            breakable = false;
        }
        used += advance;
        word += advance;
    }
    // Kerning and rounding move a shaped line by less than a character: within that much of
    // the edge the rows are only a guess, which painting confirms.
    if (rows == 1 && used <= width - m.widest)
        return m.rowHeight;
    return -float(rows) * m.rowHeight;
}

bool TranscriptView::mayBeShown(qsizetype index) const
{
    // Lines past the last one painted are below the view, unless the view follows the end.
    return paintedThrough_ < 0 || index <= paintedThrough_ ||
           verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

qreal TranscriptView::wrapWidth() const
{
    return std::max(1, viewport()->width() - 2 * Margin);
}

qreal TranscriptView::paintTop() const
{
    // One step past the last line shows the bottom of a last line taller than the view.
    if (verticalScrollBar()->value() < lineCount())
        return Margin;
    return viewport()->height() - Margin - lineHeight(lineCount() - 1);
}

qsizetype TranscriptView::topLineShowingAtBottom(qsizetype index) const
{
    const qreal room = viewport()->height() - 2 * Margin;
    qreal used = 0;
    qsizetype top = index;
    used += lineHeight(top);
    while (top > 0 && used + lineHeight(top - 1) <= room) {
        --top;
        used += lineHeight(top);
    }
    return top;
}

void TranscriptView::updateScrollRange()
{
    const qsizetype last = lineCount() - 1;
    qsizetype top = topLineShowingAtBottom(last);
    if (top == last && lineHeight(last) > viewport()->height() - 2 * Margin)
        top = lineCount();
    QScrollBar* bar = verticalScrollBar();
    const int value = bar->value();
    {
        // The scroll bar is always shown: the area has no layout to redo for a new range,
        // which would otherwise cost more than the append that changed it.
        const QSignalBlocker quiet(bar);
        bar->setRange(0, int(std::min<qsizetype>(top, INT_MAX)));
        bar->setPageStep(int(std::clamp<qsizetype>(lineCount() - top, 1, INT_MAX)));
    }
    if (bar->value() != value)
        requestPaint(); // a shorter range moved the view
}

void TranscriptView::forgetHeights() const
{
    std::fill(heights_.begin(), heights_.end(), std::int16_t(0));
    recentHeights_ = {};
}

void TranscriptView::scrollToLine(qsizetype index)
{
    verticalScrollBar()->setValue(int(std::clamp<qsizetype>(index, 0, INT_MAX)));
}

void TranscriptView::dragTo(QPoint point)
{
    // Dragging past an edge scrolls a line at a time, so a selection can run beyond the
    // view.
    if (point.y() < 0)
        scrollToLine(firstVisibleLine() - 1);
    else if (point.y() >= viewport()->height())
        scrollToLine(firstVisibleLine() + 1);
    point.setY(std::clamp(point.y(), 0, std::max(0, viewport()->height() - 1)));
    setSelection(anchor_, positionAt(point));
}

void TranscriptView::keepWithinScrollback()
{
    if (storedBytes() <= scrollbackBytes_)
        return;
    const qsizetype target = scrollbackBytes_ / 4 * 3;
    const qsizetype oldNoteLines = droppedLines_ > 0 ? 1 : 0;
    // The last whole line and the open one stay, so that a CR LF cut between two pieces
    // still joins; the limit's minimum leaves room for them.
    const qsizetype keepFrom = lineCount() - 2;
    if (keepFrom <= oldNoteLines)
        return;
    // The note's longest form, so that the lines kept fit with any count in it.
    const qsizetype noteSize = droppedLinesNote(droppedLines_ + lineCount()).size();
    const auto bytesKeptFrom = [&](qsizetype first) {
        const auto spans = spanAfter(lineStart(first));
        return noteSize * qsizetype(sizeof(QChar)) + text_.storedBytes(lineStart(first)) +
               (1 + lineCount() - first) * BytesPerLine +
               qsizetype(received_.end() - spans) * qsizetype(sizeof(PackedSpan)) +
               qsizetype(wide_.end() - wideFrom(spans - received_.begin())) *
                   qsizetype(sizeof(WidePiece)) +
               (qsizetype(origins_.size()) - originsFrom(lineStart(first))) *
                   qsizetype(sizeof(OriginMark));
    };
    // The first line to keep: the earliest that brings what is kept within the target.
    qsizetype low = oldNoteLines + 1;
    qsizetype high = keepFrom;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (bytesKeptFrom(middle) > target)
            low = middle + 1;
        else
            high = middle;
    }
    const qsizetype first = low;

    const qsizetype cut = lineStart(first);
    const qsizetype plainCut = plainStart(first);
    // The spans from the first that ends after the cut stay; the text before it is other text.
    const auto keptSpans = spanAfter(cut) - received_.begin();
    if (QAccessible::isActive())
        announceRemove(this, 0, plainText(0, plainCut));
    droppedLines_ += first - oldNoteLines;
    const QString note = droppedLinesNote(droppedLines_);
    const qsizetype shift = note.size() - cut;
    text_.replaceFront(cut, note);
    // Line 0 becomes the note; the kept lines follow it.
    starts_.erase(starts_.begin() + 1, starts_.begin() + first);
    for (auto it = starts_.begin() + 1; it != starts_.end(); ++it)
        *it = std::uint32_t(*it + shift);
    pairs_.replaceFront(first, true); // the note's CR LF
    if (QAccessible::isActive())
        announceInsert(this, 0, withNewlines(note));
    heights_.erase(heights_.begin() + 1, heights_.begin() + first);
    heights_[0] = 0;
    received_.erase(received_.begin(), received_.begin() + keptSpans);
    wide_.erase(wide_.begin(), wideFrom(keptSpans));
    for (WidePiece& wide : wide_)
        wide.span = std::uint32_t(wide.span - keptSpans);
    for (PackedSpan& span : received_)
        span.start = std::uint32_t(std::max<qsizetype>(span.start, cut) + shift);
    // The mark that the first kept line stands under stays, at the note's end.
    qsizetype firstKept = originsFrom(cut);
    if (firstKept > 0 &&
        (firstKept == qsizetype(origins_.size()) || origins_[size_t(firstKept)].at > cut))
        origins_[size_t(--firstKept)].at = cut;
    origins_.erase(origins_.begin(), origins_.begin() + firstKept);
    for (OriginMark& mark : origins_)
        mark.at += shift;
    // A caret or an anchor in the dropped text goes to the first kept line.
    const auto kept = [&](qsizetype position) {
        return position < cut ? note.size() : position + shift;
    };
    caret_ = kept(caret_);
    anchor_ = kept(anchor_);

    // The lines shown stay shown; a view that showed dropped lines shows the note.
    const qsizetype shown = verticalScrollBar()->value();
    const qsizetype top = shown >= first ? shown - first + 1 : 0;
    updateScrollRange();
    scrollToLine(top);
}
