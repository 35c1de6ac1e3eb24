#include "ui/TranscriptAccessible.h"

#include "ui/TranscriptView.h"

#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace {

int toInt(qsizetype offset)
{
    return int(std::clamp<qsizetype>(offset, INT_MIN, INT_MAX));
}

// The item of a text that holds `at`, as Qt's own text widgets find words and sentences.
std::pair<qsizetype, qsizetype> boundaryItem(QTextBoundaryFinder::BoundaryType type,
                                             const QString& text, qsizetype at)
{
    const auto isItemEdge = [](const QTextBoundaryFinder& finder) {
        return (finder.boundaryReasons() &
                (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
    };
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(at);
    while (!isItemEdge(finder) && finder.toPreviousBoundary() > 0) {
    }
    const qsizetype start = std::max<qsizetype>(finder.position(), 0);
    while (finder.toNextBoundary() >= 0 && finder.position() < text.size() && !isItemEdge(finder)) {
    }
    const qsizetype end = finder.position() < 0 ? text.size() : finder.position();
    return {start, std::max(start, end)};
}

} // namespace

TranscriptAccessible::TranscriptAccessible(TranscriptView* view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

TranscriptView* TranscriptAccessible::view() const
{
    return static_cast<TranscriptView*>(widget());
}

void* TranscriptAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TranscriptAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void TranscriptAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !view()->hasSelection())
        return;
    const qsizetype anchor = view()->anchorPosition();
    const qsizetype caret = view()->caretPosition();
    *startOffset = toInt(view()->offsetOf(std::min(anchor, caret)));
    *endOffset = toInt(view()->offsetOf(std::max(anchor, caret)));
}

int TranscriptAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

void TranscriptAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset); // one selection: a new one replaces it
}

void TranscriptAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        view()->setSelection(view()->caretPosition(), view()->caretPosition());
}

void TranscriptAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(view()->positionOf(startOffset), view()->positionOf(endOffset));
}

int TranscriptAccessible::cursorPosition() const
{
    return toInt(view()->offsetOf(view()->caretPosition()));
}

void TranscriptAccessible::setCursorPosition(int position)
{
    const qsizetype at = view()->positionOf(position);
    view()->setSelection(at, at);
    view()->scrollToShow(at);
}

QString TranscriptAccessible::text(int startOffset, int endOffset) const
{
    const qsizetype length = view()->plainLength();
    const qsizetype from = std::clamp<qsizetype>(startOffset, 0, length);
    const qsizetype to = endOffset < 0 ? length : std::clamp<qsizetype>(endOffset, from, length);
    return view()->plainText(from, to);
}

std::pair<qsizetype, qsizetype> TranscriptAccessible::lineAround(qsizetype offset) const
{
    const TranscriptView* v = view();
    const qsizetype index = v->lineOf(v->positionOf(offset));
    const qsizetype start = v->offsetOf(v->lineStart(index));
    const qsizetype end =
        index + 1 < v->lineCount() ? v->offsetOf(v->lineStart(index + 1)) : v->plainLength();
    return {start, end};
}

QString TranscriptAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TranscriptView* v = view();
    const qsizetype length = v->plainLength();
    if (offset < 0 || offset > length)
        return {};
    qsizetype start = offset;
    qsizetype end = offset;
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        if (offset < length) {
            const qsizetype at = v->positionOf(offset);
            end = offset + 1;
            if (v->charAt(at).isHighSurrogate() && at + 1 < v->textLength() &&
                v->charAt(at + 1).isLowSurrogate())
                ++end;
        }
        break;
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        // Within the shown line: a line holds at most a few hundred characters, so that
        // finding stays cheap however long the text.
        std::tie(start, end) = lineAround(offset);
        const auto [from, to] =
            boundaryItem(boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                   : QTextBoundaryFinder::Sentence,
                         v->plainText(start, end), offset - start);
        end = start + to;
        start += from;
        break;
    }
    case QAccessible::LineBoundary:
        std::tie(start, end) = lineAround(offset);
        break;
    case QAccessible::ParagraphBoundary: {
        // The shown lines of one long line make one paragraph.
        std::tie(start, end) = lineAround(offset);
        for (qsizetype index = v->lineOf(v->positionOf(start));
             index > 0 && v->lineEnd(index - 1) == v->lineStart(index); --index)
            start = v->offsetOf(v->lineStart(index - 1));
        for (qsizetype index = v->lineOf(v->positionOf(offset));
             index + 1 < v->lineCount() && v->lineEnd(index) == v->lineStart(index + 1); ++index)
            end = index + 2 < v->lineCount() ? v->offsetOf(v->lineStart(index + 2)) : length;
        break;
    }
    case QAccessible::NoBoundary:
        start = 0;
        end = length;
        break;
    }
    *startOffset = toInt(start);
    *endOffset = toInt(end);
    return v->plainText(start, end);
}

QString TranscriptAccessible::textBeforeOffset(int offset,
                                               QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const
{
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    *startOffset = *endOffset = -1;
    if (start <= 0)
        return {};
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString TranscriptAccessible::textAfterOffset(int offset,
                                              QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const
{
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    *startOffset = *endOffset = -1;
    if (end < 0 || end >= characterCount() || end == start)
        return {};
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

int TranscriptAccessible::characterCount() const
{
    return toInt(view()->plainLength());
}

QRect TranscriptAccessible::characterRect(int offset) const
{
    const QRect rect = view()->characterRect(view()->positionOf(offset));
    if (rect.isEmpty())
        return {};
    return rect.translated(view()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int TranscriptAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint inside = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(inside))
        return -1;
    return toInt(view()->offsetOf(view()->positionAt(inside)));
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int)
{
    view()->scrollToShow(view()->positionOf(startIndex));
}

QString TranscriptAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    // One font and one colour throughout: the whole text is one run without attributes.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
