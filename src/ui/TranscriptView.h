#pragma once

#include "session/LineExplanations.h"
#include "session/ReceivedPiece.h"
#include "ui/CompactText.h"
#include "ui/PairedLineEnds.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class QMenu;
class QPainter;
class QTextLayout;

// A read-only view of a text that only grows at its end, is replaced whole or cleared.
// The text is kept once, exactly as written (one byte a character where it is Latin-1), with
// the offset where each line starts: an append costs time in proportion to the piece, and
// memory stays near the size of the text. CR LF, a lone CR and a lone LF each end a line; a
// very long line is shown in parts that fit the pane. The view scrolls by whole (shown) lines,
// and painting lays out only the lines it shows, so a long log costs nothing to keep. A line
// too short to wrap is one row of the font: only lines that may wrap are laid out to learn
// their height, and only once they are near the view.
// Positions are offsets into text(); offsets are into toPlainText(), the text as shown and
// as screen readers read it (through TranscriptAccessible), where each line end is one
// character.
//
// The view keeps a bounded scrollback: once what it holds passes the limit, the oldest lines
// go and a note at the top says how many, so that no server can make the window grow without
// end.
class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The scrollback limit, in the bytes the view holds for the text (one per Latin-1
    // character, two per other UTF-16 unit), for its index of lines (a flood of empty lines
    // costs more in the index than in text) and for the spans of the server's pieces (a
    // server that drips a byte at a time costs more there). A learner's session is a few
    // hundred kilobytes; 64 MB keep about 700,000 lines of 80 characters, more than anyone
    // scrolls back through, while a server that never stops sending leaves the window at a
    // fixed size. The containers grow by doubling, so the memory taken stays below about
    // twice the limit.
    static constexpr qsizetype DefaultScrollbackBytes = 64 * 1024 * 1024;

    explicit TranscriptView(QWidget* parent = nullptr);
    TranscriptView(const QFont& font, QWidget* parent);

    // The old text followed by the piece. The caret, the selection and the view stay.
    void append(const QString& piece);
    // Text of the server's, from the socket's piece `from`: appended as by append, and
    // remembered as that piece's.
    void appendReceived(const QString& piece, const ReceivedPiece& from);
    void setText(const QString& text);
    void clear();
    // Caret after the last character, nothing selected, the last line at the bottom.
    void moveCaretToEnd();

    // The whole text exactly as written; made on each call.
    QString text() const { return text_.toString(); }
    qsizetype textLength() const { return text_.size(); }
    QChar charAt(qsizetype position) const { return text_.at(position); }
    // text().endsWith(tail), without making the whole text.
    bool endsWith(QStringView tail) const
    {
        return text_.mid(text_.size() - tail.size(), tail.size()) == tail;
    }
    // The text with every line end as "\n".
    QString toPlainText() const;
    qsizetype plainLength() const;
    // The offset of a position, and the position of an offset; each costs a search of the
    // line index, never a pass over the text.
    qsizetype offsetOf(qsizetype position) const;
    qsizetype positionOf(qsizetype offset) const;
    // toPlainText().mid(from, to - from), for offsets, without making the whole of it.
    QString plainText(qsizetype from, qsizetype to) const;
    bool isReadOnly() const { return true; }

    // The lines as shown, without their line ends; an empty text is one empty line.
    qsizetype lineCount() const { return qsizetype(starts_.size()); }
    QString line(qsizetype index) const;
    qsizetype lineStart(qsizetype index) const { return qsizetype(starts_[size_t(index)]); }
    // Where the line's text ends, before its line break.
    qsizetype lineEnd(qsizetype index) const;
    // The line that holds a position.
    qsizetype lineOf(qsizetype position) const;
    // The first line shown at the top (the vertical scroll bar's value).
    qsizetype firstVisibleLine() const;

    // A smaller limit than DefaultScrollbackBytes, for tests; at least MinimumScrollbackBytes,
    // at most MaximumScrollbackBytes.
    void setScrollbackLimit(qsizetype bytes);
    qsizetype scrollbackLimit() const { return scrollbackBytes_; }
    // What the limit counts.
    qsizetype storedBytes() const;
    // How many of the oldest lines have been dropped since the last clear.
    qsizetype droppedLines() const { return droppedLines_; }
    static constexpr qsizetype MinimumScrollbackBytes = 4096;
    // The index keeps positions in 32 bits; a text this large leaves room for any piece.
    static constexpr qsizetype MaximumScrollbackBytes = qsizetype(1) << 30;

    qsizetype caretPosition() const { return caret_; }
    qsizetype anchorPosition() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    void setSelection(qsizetype anchor, qsizetype caret);
    // The selected text with "\n" line ends, as it goes to the clipboard.
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // The text position nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const;
    // Where the character at a position is painted in the viewport; empty when its line is
    // not shown.
    QRect characterRect(qsizetype position) const;
    // Scrolls as little as needed to show the line of a position.
    void scrollToShow(qsizetype position);
    // How many rows the line takes at the present width.
    int rowCount(qsizetype index) const;
    // Where the server's text lies in text(), piece by piece; text of another kind that
    // comes between the parts of one piece splits it into two spans. Made on each call from
    // the packed spans the view keeps: the pieces' numbers are counted back from the last
    // one's, as the pieces came one after another.
    struct ReceivedSpan {
        qsizetype start = 0;
        qsizetype end = 0;
        ReceivedPiece piece; // its start among the connection's octets is not kept
    };
    std::vector<ReceivedSpan> receivedSpans() const;
    // Where a piece's text follows another piece's: the markers, when pieces are shown.
    QList<qsizetype> pieceBoundaries() const;
    // What hovering over a position of a piece's text tells while pieces are shown; empty
    // elsewhere.
    QString pieceToolTip(qsizetype position) const;
    // The text from the end on is a command's echo, its reply or unasked bytes, up to the next
    // mark (SessionView::markOrigin).
    void markOrigin(const LineOrigin& origin);
    // The whole line that holds a position (the parts of a long line together, at most
    // LongestExplainedLine characters of it) as its explanation reads it.
    TranscriptLine transcriptLine(qsizetype position) const;
    static constexpr qsizetype LongestExplainedLine = 1000;
    // What the line of a position is (session/LineExplanations.h), made when asked.
    QString lineExplanation(qsizetype position) const;
    // What hovering over a position tells: the line's explanation and, while pieces are shown,
    // the piece's; nothing in a view whose lines are no dialogue's (an explanation's own).
    QString toolTipAt(qsizetype position) const;
    void setLinesExplained(bool explained) { linesExplained_ = explained; }
    // The line the 行の解説 pane explains: the caret's, or the one before when the caret stands
    // on the empty line after the last line end.
    qsizetype explainedPosition() const;
    // Moves the caret to the start of the whole line before or after the caret's, and shows it.
    void moveCaretToLine(int step);
    // 表示 › 受信の区切りを表示: each piece's text faintly shaded, a thin marker where pieces
    // meet. Painting only: text(), copies and screen readers are the same either way.
    void setPiecesShown(bool shown);
    bool piecesShown() const { return piecesShown_; }
    // 表示 › 制御文字を表示: the control characters of the server's text, line ends too,
    // painted as the symbols of U+2400 to U+2421 (CR as U+240D, LF as U+240A).
    void setControlCharactersShown(bool shown);
    bool controlCharactersShown() const { return controlsShown_; }
    // A line as it is painted: line() with the symbols, and those of its line end, where
    // control characters are shown.
    QString shownLine(qsizetype index) const;

    // The menu that a right click opens: copy, select all.
    QMenu* createContextMenu(QWidget* parent);

signals:
    // The caret moved, or the text was replaced or cleared.
    void caretMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct OriginMark {
        qsizetype at = 0;
        LineOrigin origin;
    };

    void setUp();
    // append without ending the last span of the server's text.
    void appendText(const QString& piece);
    void layOut(QTextLayout& layout, qsizetype index) const;
    void layOutText(QTextLayout& layout, const QString& text) const;
    void paintPieces(QPainter& painter, const QTextLayout& layout, qsizetype index,
                     QPointF origin) const;
    // A span of the server's text with its piece in 12 bytes, since a server that sends a line
    // a piece makes one a line. The spans and the runs of other text between them follow one
    // another, each up to where the next begins (the last to the end of the text): 32 bits
    // for where each begins, as in the index of lines. Times in tenths of a millisecond (to
    // some two days and a half), as the pieces' tool tips show them. The piece's number only tells
    // it from its neighbours, so that two bits stand for it: whether the span is of the same piece
    // as the span before (split from it by text of another kind), and whether the number is odd
    // (the shading alternates with it). A piece of more than 32 K octets, or after a pause of more
    // than 6.5 seconds, keeps its octets and gap in wide_.
    struct PackedSpan {
        std::uint32_t start = 0;
        std::uint32_t arrived = 0; // with SamePiece on top
        std::uint16_t octets = 0;  // with OddPiece on top
        std::uint16_t gap = OtherText;
        static constexpr std::uint32_t SamePiece = 1u << 31;
        static constexpr std::uint16_t OddPiece = 1u << 15;
        static constexpr std::uint16_t First = UINT16_MAX; // the connection's first
        static constexpr std::uint16_t Wide = UINT16_MAX - 1;
        static constexpr std::uint16_t OtherText = UINT16_MAX - 2; // no piece's span
        bool otherText() const { return gap == OtherText; }
        bool samePiece() const { return (arrived & SamePiece) != 0; }
        bool oddPiece() const { return (octets & OddPiece) != 0; }
    };
    struct WidePiece {
        std::uint32_t span = 0; // its index in received_
        std::uint32_t octets = 0;
        std::int32_t gap = -1;
    };
    using SpanIterator = std::vector<PackedSpan>::const_iterator;
    // The first span that ends after a position.
    SpanIterator spanAfter(qsizetype position) const;
    // The span after a span, past the other text between them.
    SpanIterator nextSpan(SpanIterator span) const;
    qsizetype spanEnd(SpanIterator span) const;
    void pushSpan(qsizetype start, const ReceivedPiece& piece, bool samePiece);
    // A span's piece, with no number: the span does not keep it.
    ReceivedPiece pieceOf(SpanIterator span) const;
    // The first wide piece at or after a span's index.
    std::vector<WidePiece>::const_iterator wideFrom(qsizetype span) const;
    // The first and last shown lines of the whole line that holds a shown line.
    qsizetype wholeLineFirst(qsizetype index) const;
    qsizetype wholeLineLast(qsizetype index) const;
    // The index of the first mark at or after a position.
    qsizetype originsFrom(qsizetype position) const;
    // The last mark at or before a position; null before the first.
    const LineOrigin* originAt(qsizetype position, qsizetype* markedAt = nullptr) const;
    qreal lineHeight(qsizetype index) const;
    // A line's height as its layout has it.
    float laidOutHeight(const QString& line) const;
    // A line's height without laying it out: exact for a line too short to wrap, a guess
    // (negative) for a longer one, to be confirmed once painted; 0 when it must be laid out.
    float estimatedHeight(qsizetype index) const;
    // The line reaches into the viewport, or would were the view at its end.
    bool mayBeShown(qsizetype index) const;
    qreal wrapWidth() const;
    // Where the first line shown starts, from the top of the viewport.
    qreal paintTop() const;
    // The top line that puts a line at the bottom of the viewport.
    qsizetype topLineShowingAtBottom(qsizetype index) const;
    void updateScrollRange();
    // A repaint of the viewport with the next frame; when the pane was quiet, at once,
    // unless the change is appended text (the next frame then shows what follows it).
    enum class Quiet { PaintAtOnce, WaitAFrame };
    void requestPaint(Quiet quiet = Quiet::PaintAtOnce);
    void showFrame();
    void updateScrollRangeKeepingEnd();
    void forgetHeights() const;
    void scrollToLine(qsizetype index);
    void dragTo(QPoint point);
    // Drops the oldest lines, a quarter of the limit at least, once the text has outgrown
    // it: each drop moves the whole text, so dropping in large batches keeps an append's
    // cost that of its piece, on average.
    void keepWithinScrollback();

    CompactText text_;
    // 32 bits each: the scrollback keeps the text far below 4 G characters.
    std::vector<std::uint32_t> starts_{0}; // where each line begins in text_
    // Where a line begins in toPlainText() follows from where it begins in text_ and the
    // pairs among the line ends before it.
    PairedLineEnds pairs_;
    qsizetype plainStart(qsizetype index) const;
    // Heights in 64ths of a pixel, the unit Qt lays text out in, 0 while not known, negative
    // while guessed; kept so that following the end of a growing log measures only the new
    // lines. 16 bits keep up to some 30 rows of the font: a taller line is laid out each time.
    mutable std::vector<std::int16_t> heights_{0};
    // The heights of the last lines laid out to learn them, by their text.
    mutable std::array<std::pair<QString, float>, 4> recentHeights_;
    mutable std::size_t nextRecentHeight_ = 0;
    static constexpr std::int16_t TooTall = INT16_MIN;
    static std::int16_t keptHeight(float height);
    mutable qreal measuredWidth_ = -1; // the wrap width that heights_ belong to
    // Of the pane's font, for the lines that need no layout: the height of one row, and the
    // advance of each Latin-1 character that the font draws itself (0 for the others: control
    // characters, and those another font would draw, perhaps taller).
    struct RowMetrics {
        float rowHeight = 0; // 0 until measured
        // The advances only once a line of Latin-1 text asks for them: each loads a glyph,
        // which together would cost the first paint a tenth of its time.
        bool advancesMeasured = false;
        float widest = 0;
        std::array<float, 256> advance{};
    };
    mutable RowMetrics metrics_;
    const RowMetrics& rowMetrics(bool withAdvances) const;
    qsizetype paintedThrough_ = -1; // the last line the last paint reached
    std::vector<PackedSpan> received_;
    std::vector<WidePiece> wide_;     // in the order of their spans
    qint64 lastPieceNumber_ = 0;      // of the last span's piece
    std::vector<OriginMark> origins_; // in text order
    bool piecesShown_ = false;
    bool controlsShown_ = false;
    bool linesExplained_ = true;
    QElapsedTimer lastFrame_; // since the last paint
    QTimer frameTimer_;       // the next frame, while one is due
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    bool dragging_ = false;
    qsizetype scrollbackBytes_ = DefaultScrollbackBytes;
    qsizetype droppedLines_ = 0; // line 0 is the note about them while this is not 0
};
