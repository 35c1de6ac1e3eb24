#include "ui/Transcript.h"

#include "ui/TranscriptView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TranscriptTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithTitleLines();
    void paneIsReadOnlyButSelectable();
    void appendKeepsExactTextAndShowsOneBreakPerPair_data();
    void appendKeepsExactTextAndShowsOneBreakPerPair();
    void appendDoesNotMoveCaret();
    void moveCaretToEndShowsNewestText();
    void replaceSetsWholeText();
    void clearEmptiesAndLaterAppendsStartAtTop();
    void longLinesWrapAtTheWidth();
    void mouseDragAndShiftClickSelect();
    void selectAllAndCopyGiveNewlineText();
    void contextMenuCopiesAndSelectsAll();
    void keysScrollByPagesAndToEitherEnd();
    void moveCaretToEndShowsLastLineAtBottom();
    void appendLeavesScrolledUpViewAlone();
    void veryLongLineIsShownInReachableParts();
    void scrollbackKeepsTheBoundAndTheNewestLines_data();
    void scrollbackKeepsTheBoundAndTheNewestLines();
    void defaultScrollbackKeepsALongSessionWhole();
    void droppingLeavesCaretSelectionAndViewSane();
    void piecesCountTowardsTheBoundAndMoveWithTheText();
    void pieceSplitByOtherTextStaysOnePiece();
    void piecesAmongOurTextKeepTheirTextAcrossDrops();
    void offsetsFollowTheShownTextAcrossDrops_data();
    void offsetsFollowTheShownTextAcrossDrops();
    void latin1TextTakesAByteACharacter();
    void unpaintedLinesTakeTheRowsTheyArePaintedIn_data();
    void unpaintedLinesTakeTheRowsTheyArePaintedIn();
    void appendOfNothingNeitherMovesNorRepaints();
};

namespace {

QStringList shownLines(const TranscriptView* view)
{
    QStringList lines;
    for (qsizetype i = 0; i < view->lineCount(); ++i)
        lines.append(view->line(i));
    return lines;
}

// The left and top space between the viewport's edge and the text.
constexpr int Margin = 4;

int rowHeight(const TranscriptView* view)
{
    return QFontMetrics(view->font()).height();
}

// The lowest and highest pixel rows of the viewport that hold text (bright pixels).
std::pair<int, int> inkedRows(TranscriptView* view, int fromY = 0, int toY = -1)
{
    const QImage image = view->viewport()->grab().toImage();
    if (toY < 0)
        toY = image.height();
    int first = -1;
    int last = -1;
    for (int y = fromY; y < toY && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 128) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

constexpr qsizetype SmallScrollback = 16 * 1024;

QString noteLine(qsizetype dropped)
{
    return u"★古い記録を省略しました（%1行）"_s.arg(dropped);
}

// Appends "+OK n" lines until the view has dropped lines once more.
void appendUntilDropped(TranscriptView* view, int& next)
{
    const qsizetype before = view->droppedLines();
    while (view->droppedLines() == before)
        view->append(u"+OK %1\r\n"_s.arg(next++));
}

// A shown pane of the given size, its text cleared.
struct Pane {
    explicit Pane(QSize size)
    {
        parent.resize(size);
        transcript = std::make_unique<Transcript>(&parent);
        view()->setGeometry(QRect(QPoint(0, 0), size));
        parent.show();
        transcript->clear();
    }
    TranscriptView* view() const { return transcript->widget(); }
    QWidget parent;
    std::unique_ptr<Transcript> transcript;
};

} // namespace

void TranscriptTest::startsWithTitleLines()
{
    QWidget parent;
    Transcript t(&parent);
    QCOMPARE(t.text(), u"\r\nOrvantaシリーズ第１弾「Post Office Protocol Version3」\r\n"_s);
    QCOMPARE(
        shownLines(t.widget()),
        (QStringList{u""_s, u"Orvantaシリーズ第１弾「Post Office Protocol Version3」"_s, u""_s}));
}

void TranscriptTest::paneIsReadOnlyButSelectable()
{
    QWidget parent;
    Transcript t(&parent);
    QVERIFY(t.widget()->isReadOnly());
    // Reached by Tab and by a click; selecting with mouse and keyboard is tested below.
    QCOMPARE(t.widget()->focusPolicy(), Qt::StrongFocus);
    QVERIFY(!t.widget()->testAttribute(Qt::WA_InputMethodEnabled));
    QCOMPARE(t.widget()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QPalette palette = t.widget()->palette();
    QCOMPARE(palette.color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(palette.color(QPalette::Text), QColor(Qt::white));
    QCOMPARE(t.widget()->font().family(), u"ＭＳ Ｐ明朝"_s);
    QCOMPARE(t.widget()->font().pointSizeF(), 11.25);
}

void TranscriptTest::appendKeepsExactTextAndShowsOneBreakPerPair_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF inside a piece")
        << QStringList{u"+OK\r\nnext"_s} << QStringList{u"+OK"_s, u"next"_s};
    QTest::newRow("CR LF split between pieces")
        << QStringList{u"+OK\r"_s, u"\nnext"_s} << QStringList{u"+OK"_s, u"next"_s};
    QTest::newRow("split pair, piece of LF alone")
        << QStringList{u"a\r"_s, u"\n"_s, u"b"_s} << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("CR, then a CR LF of its own")
        << QStringList{u"a\r"_s, u"\r\nb"_s} << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("pieces without breaks join")
        << QStringList{u"US"_s, u"ER al"_s, u"ice"_s} << QStringList{u"USER alice"_s};
    QTest::newRow("line ends, then an empty line")
        << QStringList{u"x\r\n"_s, u"\r\n"_s} << QStringList{u"x"_s, u""_s, u""_s};
    // Latin-1 pieces are kept a byte a character, the others in UTF-16: a line and a line
    // break may run across both.
    QTest::newRow("Latin-1 and Japanese pieces")
        << QStringList{u"+OK caf\u00e9\r"_s, u"\n\u2605\u53d7\u4fe1"_s, u"ed\r\n"_s, u"\u3042\r"_s,
                       u"\nx"_s}
        << QStringList{u"+OK caf\u00e9"_s, u"\u2605\u53d7\u4fe1ed"_s, u"\u3042"_s, u"x"_s};
}

void TranscriptTest::appendKeepsExactTextAndShowsOneBreakPerPair()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    QWidget parent;
    Transcript t(&parent);
    t.clear();
    for (const QString& piece : pieces)
        t.append(piece);
    QCOMPARE(t.text(), pieces.join(QString()));
    QCOMPARE(shownLines(t.widget()), lines);
}

void TranscriptTest::appendDoesNotMoveCaret()
{
    QWidget parent;
    Transcript t(&parent);
    QCOMPARE(t.widget()->caretPosition(), 0);
    t.append(u"+OK ready\r\n"_s);
    QCOMPARE(t.widget()->caretPosition(), 0);

    t.moveCaretToEnd();
    const qsizetype end = t.widget()->caretPosition();
    QCOMPARE(end, t.text().size());
    t.append(u"USER alice\r\n"_s);
    QCOMPARE(t.widget()->caretPosition(), end);
    QVERIFY(!t.widget()->hasSelection());
}

void TranscriptTest::moveCaretToEndShowsNewestText()
{
    QWidget parent;
    parent.resize(300, 200);
    Transcript t(&parent);
    t.widget()->setGeometry(0, 0, 300, 200);
    parent.show();
    for (int i = 0; i < 200; ++i)
        t.append(u"+OK %1\r\n"_s.arg(i));
    QCOMPARE(t.widget()->verticalScrollBar()->value(), 0);

    t.widget()->setSelection(3, 8);
    QVERIFY(t.widget()->hasSelection());

    t.moveCaretToEnd();
    const qsizetype end = t.widget()->caretPosition();
    QCOMPARE(end, t.text().size());
    QVERIFY(!t.widget()->hasSelection());
    QScrollBar* bar = t.widget()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // The learner scrolls back up to read; appending leaves caret and view alone.
    bar->setValue(0);
    t.append(u"+OK 200\r\n"_s);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(t.widget()->caretPosition(), end);
    QVERIFY(!t.widget()->hasSelection());
}

void TranscriptTest::replaceSetsWholeText()
{
    QWidget parent;
    Transcript t(&parent);
    t.append(u"old reply\r"_s);
    t.replace(u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n\r\n"_s);
    QCOMPARE(t.text(), u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n\r\n"_s);
    t.append(u"\n+OK"_s); // the old CR is gone: this LF is a break of its own
    QCOMPARE(shownLines(t.widget()),
             (QStringList{u"★POP3サーバ(pop.example)と110ポートで接続しました"_s, u""_s, u""_s,
                          u"+OK"_s}));
}

void TranscriptTest::clearEmptiesAndLaterAppendsStartAtTop()
{
    QWidget parent;
    Transcript t(&parent);
    t.moveCaretToEnd();
    t.clear();
    QCOMPARE(t.text(), QString());
    QCOMPARE(shownLines(t.widget()), QStringList{QString()});
    QCOMPARE(t.widget()->caretPosition(), 0);
    t.append(u"NOOP\r\n"_s);
    QCOMPARE(t.text(), u"NOOP\r\n"_s);
    QCOMPARE(shownLines(t.widget()).first(), u"NOOP"_s);
    QCOMPARE(t.widget()->caretPosition(), 0);
}

void TranscriptTest::longLinesWrapAtTheWidth()
{
    Pane pane(QSize(200, 200));
    TranscriptView* view = pane.view();
    const QString words = u"+OK the quick brown fox jumps over the lazy dog again and again"_s;
    const QString unbroken(80, u'x');
    pane.transcript->append(words + u"\r\n"_s + unbroken + u"\r\nend"_s);
    QCOMPARE(shownLines(view), (QStringList{words, unbroken, u"end"_s}));
    QVERIFY(view->rowCount(0) >= 2);
    QVERIFY(view->rowCount(1) >= 2); // no blank to break at: broken anywhere
    QCOMPARE(view->rowCount(2), 1);

    // Every row of the first line is painted, one row height apart.
    const int row = rowHeight(view);
    const auto [top, bottom] = inkedRows(view, 0, Margin + 2 * row);
    QVERIFY(top >= Margin && top < Margin + row);
    QVERIFY(bottom >= Margin + row);

    // The start of the second row is further on in the same line than the end of the first.
    const qsizetype endOfFirstRow = view->positionAt(QPoint(195, Margin + row / 2));
    const qsizetype startOfSecondRow = view->positionAt(QPoint(Margin, Margin + row * 3 / 2));
    QVERIFY(endOfFirstRow > 0);
    QVERIFY(startOfSecondRow >= endOfFirstRow);
    QVERIFY(startOfSecondRow < words.size());
    // Below all rows of the two long lines: the last line.
    const int endY = Margin + (view->rowCount(0) + view->rowCount(1)) * row + row / 2;
    QCOMPARE(view->positionAt(QPoint(Margin, endY)), pane.transcript->text().size() - 3);

    // Narrower still: more rows.
    const int rows = view->rowCount(0);
    view->resize(120, 200);
    QVERIFY(view->rowCount(0) > rows);
}

void TranscriptTest::mouseDragAndShiftClickSelect()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    pane.transcript->append(u"alpha\r\nbeta\rgamma\ndelta"_s);
    const int row = rowHeight(view);
    QWidget* surface = view->viewport();
    const QPoint startOfAlpha(1, Margin + row / 2);
    const QPoint endOfBeta(290, Margin + row * 3 / 2);
    sendMouse(surface, QEvent::MouseButtonPress, startOfAlpha, Qt::LeftButton);
    sendMouse(surface, QEvent::MouseMove, endOfBeta, Qt::LeftButton);
    sendMouse(surface, QEvent::MouseButtonRelease, endOfBeta, Qt::NoButton);
    QCOMPARE(view->anchorPosition(), 0);
    QCOMPARE(view->caretPosition(), 11);
    QCOMPARE(view->selectedText(), u"alpha\nbeta"_s);

    // Shift and a click extend the selection from its anchor.
    const QPoint endOfGamma(290, Margin + row * 5 / 2);
    sendMouse(surface, QEvent::MouseButtonPress, endOfGamma, Qt::LeftButton, Qt::ShiftModifier);
    sendMouse(surface, QEvent::MouseButtonRelease, endOfGamma, Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), u"alpha\nbeta\ngamma"_s);

    // A plain click drops the selection.
    sendMouse(surface, QEvent::MouseButtonPress, endOfBeta, Qt::LeftButton);
    sendMouse(surface, QEvent::MouseButtonRelease, endOfBeta, Qt::NoButton);
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->caretPosition(), 11);

    // The selection is painted in the highlight colour.
    view->setSelection(0, 5);
    const QImage image = surface->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Highlight);
    bool found = false;
    for (int x = 0; x < 40 && !found; ++x)
        found = image.pixelColor(x + Margin, Margin + row / 2) == highlight;
    QVERIFY(found);
}

void TranscriptTest::selectAllAndCopyGiveNewlineText()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    pane.transcript->append(u"+OK 2 messages\r\n1 120\r2 340\n.\r\n"_s);
    view->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->anchorPosition(), 0);
    QCOMPARE(view->caretPosition(), pane.transcript->text().size());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"+OK 2 messages\n1 120\n2 340\n.\n"_s);
    QCOMPARE(view->toPlainText(), u"+OK 2 messages\n1 120\n2 340\n.\n"_s);
    // Read-only: typing changes nothing.
    QTest::keyClicks(view, u"x"_s);
    QCOMPARE(pane.transcript->text(), u"+OK 2 messages\r\n1 120\r2 340\n.\r\n"_s);
}

void TranscriptTest::contextMenuCopiesAndSelectsAll()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    pane.transcript->append(u"NOOP\r\n+OK\r\n"_s);
    QApplication::clipboard()->clear();
    std::unique_ptr<QMenu> menu(view->createContextMenu(nullptr));
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), u"コピー"_s);
    QCOMPARE(actions[1]->text(), u"すべて選択"_s);
    QVERIFY(!actions[0]->isEnabled()); // nothing selected yet
    actions[1]->trigger();
    QCOMPARE(view->selectedText(), u"NOOP\n+OK\n"_s);

    menu.reset(view->createContextMenu(nullptr));
    QVERIFY(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    QCOMPARE(QApplication::clipboard()->text(), u"NOOP\n+OK\n"_s);
}

void TranscriptTest::keysScrollByPagesAndToEitherEnd()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    for (int i = 0; i < 100; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    view->setFocus();
    QScrollBar* bar = view->verticalScrollBar();
    QVERIFY(bar->pageStep() > 1);
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(bar->value(), bar->pageStep());
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(bar->value(), bar->maximum() - bar->pageStep());
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(view->caretPosition(), 0); // scrolling leaves the caret alone
}

void TranscriptTest::moveCaretToEndShowsLastLineAtBottom()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    for (int i = 0; i < 100; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    pane.transcript->append(u"LAST"_s);
    pane.transcript->moveCaretToEnd();
    QScrollBar* bar = view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(view->firstVisibleLine(), bar->maximum());

    // The last line is painted whole above the bottom edge, and fills the view: one line
    // more at the top would not fit.
    const int height = view->viewport()->height();
    const int row = rowHeight(view);
    const auto [top, bottom] = inkedRows(view);
    QVERIFY(bottom < height);
    QVERIFY2(bottom >= height - Margin - 2 * row, qPrintable(QString::number(bottom)));
    QCOMPARE(view->positionAt(QPoint(290, bottom)), pane.transcript->text().size());
    QCOMPARE(view->lineCount() - view->firstVisibleLine(), (height - 2 * Margin) / row);
    QVERIFY(top >= 0 && top < Margin + row);

    // A view that shows the end keeps showing it when it gets lower or higher.
    for (const int h : {120, 260, 200}) {
        view->resize(300, h);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Wrapped lines count by their rows.
    pane.transcript->append(u"\r\n"_s + QString(200, u'y'));
    pane.transcript->moveCaretToEnd();
    QCOMPARE(bar->value(), bar->maximum());
    const int rows = view->rowCount(view->lineCount() - 1);
    QVERIFY(rows > 1);
    QCOMPARE(view->lineCount() - view->firstVisibleLine(), (height - 2 * Margin) / row - rows + 1);
    QCOMPARE(view->positionAt(QPoint(290, height - Margin - row / 2)),
             pane.transcript->text().size());

    // A last line taller than the view shows its end; one step up shows its start.
    pane.transcript->append(u"\r\n"_s + QString(3000, u'あ'));
    pane.transcript->moveCaretToEnd();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(view->positionAt(QPoint(290, height - Margin - row / 2)),
             pane.transcript->text().size());
    bar->setValue(bar->maximum() - 1);
    QCOMPARE(view->firstVisibleLine(), view->lineCount() - 1);
    QCOMPARE(view->positionAt(QPoint(Margin, Margin + 1)),
             pane.transcript->text().size() - view->line(view->lineCount() - 1).size());
}

void TranscriptTest::appendLeavesScrolledUpViewAlone()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    for (int i = 0; i < 100; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    pane.transcript->moveCaretToEnd();
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(40);
    view->setSelection(5, 9);
    for (int i = 100; i < 300; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    QCOMPARE(bar->value(), 40);
    QCOMPARE(view->firstVisibleLine(), 40);
    QVERIFY(bar->maximum() > 250);
    QCOMPARE(view->anchorPosition(), 5);
    QCOMPARE(view->caretPosition(), 9);
    // The top of the view still shows line 40.
    const qsizetype shown = view->positionAt(QPoint(Margin, Margin + 1));
    QCOMPARE(shown, pane.transcript->text().indexOf(u"+OK 40\r\n"_s));
}

void TranscriptTest::scrollbackKeepsTheBoundAndTheNewestLines_data()
{
    QTest::addColumn<QStringList>("pieces");
    QStringList oneByOne;
    QStringList cutPairs;
    for (int i = 0; i < 3000; ++i) {
        oneByOne << u"+OK %1\r\n"_s.arg(i);
        cutPairs << u"+OK %1\r"_s.arg(i) << u"\n"_s;
    }
    QStringList listings;
    for (int c = 0; c < 30; ++c) {
        QString listing;
        for (int i = 0; i < 200; ++i)
            listing += u"%1 %2\r\n"_s.arg(c * 200 + i).arg(i * 37);
        listings << listing;
    }
    QTest::newRow("a line per append") << oneByOne;
    QTest::newRow("CR LF cut between appends") << cutPairs;
    QTest::newRow("many lines per append") << listings;
    // The index costs more than the text here.
    QTest::newRow("empty lines") << QStringList(300, QString(40, u'\n'));
    QTest::newRow("one line that never ends") << QStringList(400, QString(100, u'x'));
}

// Whatever the server sends, the view never holds more than its limit; it keeps the newest
// lines whole and in order, and the note at the top counts the lines that went.
void TranscriptTest::scrollbackKeepsTheBoundAndTheNewestLines()
{
    QFETCH(QStringList, pieces);
    TranscriptView bounded;
    bounded.setScrollbackLimit(SmallScrollback);
    TranscriptView whole; // the default limit: nothing is dropped here
    for (const QString& piece : pieces) {
        bounded.append(piece);
        whole.append(piece);
        QVERIFY2(bounded.storedBytes() <= SmallScrollback, qPrintable(piece));
    }
    QCOMPARE(whole.droppedLines(), 0);
    const qsizetype dropped = bounded.droppedLines();
    QVERIFY(dropped > 0);
    QCOMPARE(bounded.lineCount(), whole.lineCount() - dropped + 1);
    const QStringList lines = shownLines(&bounded);
    QCOMPARE(lines.first(), noteLine(dropped));
    QCOMPARE(lines.mid(1), shownLines(&whole).mid(dropped));
    const QString note = noteLine(dropped) + u"\r\n"_s;
    QVERIFY(bounded.text().startsWith(note));
    QVERIFY(whole.text().endsWith(bounded.text().mid(note.size())));

    // Copy and select-all give what is shown, the note first.
    QApplication::clipboard()->clear();
    bounded.selectAll();
    bounded.copy();
    QCOMPARE(QApplication::clipboard()->text(), bounded.toPlainText());
    QVERIFY(bounded.toPlainText().startsWith(noteLine(dropped) + u'\n'));

    // Clearing forgets the count.
    bounded.clear();
    bounded.append(u"+OK\r\n"_s);
    QCOMPARE(bounded.droppedLines(), 0);
    QCOMPARE(shownLines(&bounded), (QStringList{u"+OK"_s, u""_s}));
}

void TranscriptTest::droppingLeavesCaretSelectionAndViewSane()
{
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    view->setScrollbackLimit(SmallScrollback);
    QScrollBar* bar = view->verticalScrollBar();
    int next = 0;
    for (; next < 100; ++next)
        view->append(u"+OK %1\r\n"_s.arg(next));

    // A selection and a view on lines that go: the caret waits at the first kept line, and
    // the view shows the note.
    view->setSelection(view->text().indexOf(u"+OK 10\r"_s), view->text().indexOf(u"+OK 12\r"_s));
    bar->setValue(5);
    appendUntilDropped(view, next);
    const qsizetype firstKept = noteLine(view->droppedLines()).size() + 2;
    QVERIFY(!view->hasSelection());
    QCOMPARE(view->caretPosition(), firstKept);
    QCOMPARE(view->firstVisibleLine(), 0);
    QCOMPARE(view->positionAt(QPoint(Margin, Margin + 1)), 0);

    // A selection and a view on lines that stay keep their text.
    const qsizetype line = view->lineCount() - 60;
    const QString lineText = view->line(line);
    const qsizetype start = view->text().indexOf(lineText + u"\r\n"_s);
    view->setSelection(start + 1, start + lineText.size());
    const QString selected = view->selectedText();
    bar->setValue(int(line));
    QCOMPARE(view->firstVisibleLine(), line);
    appendUntilDropped(view, next);
    QCOMPARE(view->selectedText(), selected);
    QCOMPARE(view->line(view->firstVisibleLine()), lineText);
    QCOMPARE(view->positionAt(QPoint(Margin, Margin + 1)), view->text().indexOf(lineText));

    // A selection from a line that goes to the end keeps its kept part.
    view->setSelection(view->text().indexOf(u"\r\n"_s) + 2, view->text().size());
    appendUntilDropped(view, next);
    const qsizetype kept = noteLine(view->droppedLines()).size() + 2;
    QCOMPARE(view->anchorPosition(), kept);
    QVERIFY(view->caretPosition() < view->text().size()); // the new lines came after it
    QCOMPARE(view->selectedText(),
             view->text().mid(kept, view->caretPosition() - kept).replace(u"\r\n"_s, u"\n"_s));

    // Following the end still shows the newest line.
    view->moveCaretToEnd();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(view->line(view->lineCount() - 2), u"+OK %1"_s.arg(next - 1));
}

// With the limit it starts with, the view keeps megabytes of a session whole, its first
// line included, and drops lines only once what it holds passes that limit.
void TranscriptTest::defaultScrollbackKeepsALongSessionWhole()
{
    TranscriptView view;
    QCOMPARE(view.scrollbackLimit(), TranscriptView::DefaultScrollbackBytes);
    const QString first = u"+OK Quillon demo POP3 server ready\r\n"_s;
    view.append(first);
    QString block;
    for (int i = 0; i < 1000; ++i)
        block += u"1 "_s + QString::number(100000 + i) + QString(70, u'x') + u"\r\n"_s;
    qsizetype appended = first.size();
    while (appended < 8 * 1024 * 1024) { // 8 MB of lines of 80 characters
        view.append(block);
        appended += block.size();
    }
    QCOMPARE(view.droppedLines(), 0);
    QCOMPARE(view.textLength(), appended);
    QCOMPARE(view.line(0), first.chopped(2));
    QVERIFY(view.storedBytes() < TranscriptView::DefaultScrollbackBytes);
    while (view.droppedLines() == 0 && appended < 4 * TranscriptView::DefaultScrollbackBytes) {
        const bool within =
            view.storedBytes() + block.size() <= TranscriptView::DefaultScrollbackBytes;
        view.append(block);
        appended += block.size();
        QVERIFY2(view.droppedLines() == 0 || !within, "dropped within the limit");
    }
    QVERIFY(view.droppedLines() > 0);
    QVERIFY(view.storedBytes() <= TranscriptView::DefaultScrollbackBytes);
}

void TranscriptTest::piecesCountTowardsTheBoundAndMoveWithTheText()
{
    // A server that sends a byte at a time makes a span for each: they count towards the
    // limit, and after each drop every span still covers its own piece's text.
    TranscriptView view;
    view.setScrollbackLimit(SmallScrollback);
    const auto pieceText = [](int n) { return n % 20 == 19 ? u"\r\n"_s : u"x"_s; };
    for (int n = 1; n <= 5000; ++n) {
        view.appendReceived(pieceText(n), ReceivedPiece{0, pieceText(n).size(), n});
        QVERIFY(view.storedBytes() <= SmallScrollback);
    }
    QVERIFY(view.droppedLines() > 0);
    const QString text = view.text();
    const qsizetype noteEnd = text.indexOf(u"\r\n"_s) + 2;
    qint64 last = 0;
    for (const TranscriptView::ReceivedSpan& span : view.receivedSpans()) {
        QVERIFY(span.start >= noteEnd);
        QVERIFY(span.piece.number > last);
        last = span.piece.number;
        QCOMPARE(text.mid(span.start, span.end - span.start), pieceText(int(span.piece.number)));
    }
    QCOMPARE(last, 5000);
}

void TranscriptTest::pieceSplitByOtherTextStaysOnePiece()
{
    // Our own text inside one piece's parts splits its span, not the piece: no marker where
    // its second part begins, the same tool tip on both parts, to the tenth of a millisecond.
    TranscriptView view;
    view.setPiecesShown(true);
    const ReceivedPiece first{0, 9, 7, 1234567, -1};
    const ReceivedPiece second{9, 4, 8, 9876549, 8641982};
    view.appendReceived(u"+OK "_s, first);
    view.append(u"\u2605"_s);
    view.appendReceived(u"ok\r\n"_s, first);
    view.appendReceived(u"x\r\n"_s, second);
    view.append(u"\u2605\r\n"_s);
    QCOMPARE(view.text(), u"+OK \u2605ok\r\nx\r\n\u2605\r\n"_s);
    QCOMPARE(view.pieceBoundaries(), QList<qsizetype>{9});
    const QString firstTip = u"ソケットが一度に受け取った分: 9バイト\n受信: 接続から1234.6ミリ秒後"
                             "（この接続で最初の受信）"_s;
    QCOMPARE(view.pieceToolTip(0), firstTip);
    QCOMPARE(view.pieceToolTip(5), firstTip);
    QCOMPARE(view.pieceToolTip(4), QString()); // our own text between the parts
    QCOMPARE(view.pieceToolTip(9), u"ソケットが一度に受け取った分: 4バイト\n受信: 接続から9876.5"
                                   "ミリ秒後、前の受信から8642.0ミリ秒後"_s);
    QCOMPARE(view.pieceToolTip(12), QString());
    const std::vector<TranscriptView::ReceivedSpan> spans = view.receivedSpans();
    QCOMPARE(spans.size(), size_t(3));
    QCOMPARE(spans[0].piece.number, 7);
    QCOMPARE(spans[1].piece.number, 7);
    QCOMPARE(spans[2].piece.number, 8);
    QCOMPARE(spans[1].start, 5);
    QCOMPARE(spans[1].end, 9);
}

void TranscriptTest::piecesAmongOurTextKeepTheirTextAcrossDrops()
{
    // The server's pieces with our own text between them, and inside some of them, far past
    // the limit: every span still covers its own piece's text, what lies between is ours,
    // and each piece tells its own size and times, large ones and long pauses too.
    TranscriptView view;
    view.setScrollbackLimit(SmallScrollback);
    view.setPiecesShown(true);
    const int pieces = 3000;
    for (int n = 1; n <= pieces; ++n) {
        const ReceivedPiece piece{0, n % 7 ? 8 : 40000 + n, n, qint64(n) * 1000,
                                  n % 5 ? 1000 : 7000000 + n * 100};
        if (n % 2) {
            view.appendReceived(u"+OK %1"_s.arg(n), piece);
            view.append(u"\u2605"_s);
            view.appendReceived(u"\r\n"_s, piece);
        } else {
            view.appendReceived(u"+OK %1\r\n"_s.arg(n), piece);
            view.append(u"\u2605\u53d7\u4fe1\r\n"_s);
        }
    }
    QVERIFY(view.droppedLines() > 0);
    const QString text = view.text();
    const std::vector<TranscriptView::ReceivedSpan> spans = view.receivedSpans();
    QVERIFY(!spans.empty());
    QCOMPARE(spans.back().piece.number, pieces);
    QList<qsizetype> boundaries;
    qsizetype ours = text.indexOf(u"\r\n"_s) + 2; // the note about the dropped lines
    for (size_t i = 0; i < spans.size(); ++i) {
        const TranscriptView::ReceivedSpan& span = spans[i];
        const auto n = int(span.piece.number);
        const QString piece = text.mid(span.start, span.end - span.start);
        const bool secondPart = i > 0 && spans[i - 1].piece.number == n;
        if (n % 2)
            QCOMPARE(piece, secondPart ? u"\r\n"_s : u"+OK %1"_s.arg(n));
        else
            QCOMPARE(piece, u"+OK %1\r\n"_s.arg(n));
        if (i > 0 && !secondPart)
            boundaries.append(span.start);
        if (i > 0) {
            const QString between = text.mid(ours, span.start - ours);
            // An odd piece's second part runs into the next piece.
            QVERIFY2(between == (secondPart ? u"\u2605"_s
                                 : n % 2    ? u"\u2605\u53d7\u4fe1\r\n"_s
                                            : QString()),
                     qPrintable(between));
            if (!between.isEmpty())
                QCOMPARE(view.pieceToolTip(ours), QString());
        }
        const QString gap = n % 5 ? u"1.0"_s : u"%1.%2"_s.arg(7000 + n / 10).arg(n % 10);
        QCOMPARE(view.pieceToolTip(span.end - 1),
                 u"ソケットが一度に受け取った分: %1バイト\n受信: 接続から%2.0ミリ秒後、前の受信から"
                 "%3ミリ秒後"_s.arg(n % 7 ? 8 : 40000 + n)
                     .arg(n)
                     .arg(gap));
        ours = span.end;
    }
    QCOMPARE(view.pieceBoundaries(), boundaries);
}

void TranscriptTest::offsetsFollowTheShownTextAcrossDrops_data()
{
    QTest::addColumn<QStringList>("pieces");
    // Line ends of every kind, CR LF cut between pieces, long lines shown in parts and other
    // text than Latin-1, far past the limit so that old lines go again and again.
    QStringList mixed;
    for (int i = 0; i < 3000; ++i) {
        mixed << u"+OK %1\r"_s.arg(i) << (i % 3 ? u"\n"_s : u"\nx\n\u2605\r"_s);
        if (i % 41 == 0)
            mixed << QString(1200, u'y') + u"\r\n"_s;
    }
    QStringList empty;
    for (int i = 0; i < 200; ++i)
        empty << u"\r\n\n\r\r\n"_s.repeated(1 + i % 13) + u"\r"_s;
    QTest::newRow("mixed line ends") << mixed;
    QTest::newRow("empty lines") << empty;
}

// Offsets into the text as shown, and back, agree with toPlainText() everywhere, however
// many lines have gone.
void TranscriptTest::offsetsFollowTheShownTextAcrossDrops()
{
    QFETCH(QStringList, pieces);
    TranscriptView view;
    view.setScrollbackLimit(SmallScrollback);
    for (const QString& piece : pieces)
        view.append(piece);
    QVERIFY(view.droppedLines() > 0);
    const QString text = view.text();
    QCOMPARE(view.plainLength(), view.toPlainText().size());
    qsizetype offset = 0;
    for (qsizetype p = 0; p <= text.size(); ++p) {
        // Between the CR and the LF of a pair is already past the line break.
        const bool inPair = p > 0 && p < text.size() && text[p - 1] == u'\r' && text[p] == u'\n';
        QCOMPARE(view.offsetOf(p), offset);
        if (!inPair)
            QCOMPARE(view.positionOf(offset), p);
        if (p < text.size() && !inPair)
            ++offset;
    }
    QCOMPARE(offset, view.plainLength());
}

void TranscriptTest::latin1TextTakesAByteACharacter()
{
    // What a server sends is nearly always Latin-1: it costs a byte a character and the index
    // a few more a line, so that the scrollback holds a long session in little memory.
    TranscriptView view;
    const QString line = u"+OK 1234 the quick brown fox jumps over the lazy dog\r\n"_s;
    for (int i = 0; i < 1000; ++i)
        view.append(line);
    const qsizetype ascii = view.storedBytes();
    QVERIFY2(ascii <= 1000 * (line.size() + 16), qPrintable(QString::number(ascii)));
    // Other text takes two bytes a character, and the text reads back exactly.
    view.append(u"\u2605\u53d7\u4fe1\r\n"_s);
    QCOMPARE(view.storedBytes() - ascii, 2 * 5 + 12);
    QCOMPARE(view.text(), line.repeated(1000) + u"\u2605\u53d7\u4fe1\r\n"_s);
}

void TranscriptTest::unpaintedLinesTakeTheRowsTheyArePaintedIn_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << u"+OK 2 messages (320 octets)"_s;
    QTest::newRow("words over rows")
        << u"Received: from mail.example.org (mail.example.org [192.0.2.1]) by "
           "pop.example.net with ESMTP id 4Qx7; Sun, 20 Dec 2026 09:00:00 +0900"_s;
    QTest::newRow("one long word") << QString(120, u'x');
    QTest::newRow("with a tab") << u"Subject:\tweekly report\tfor the team"_s;
    QTest::newRow("Japanese") << QString(30, u'\u3042');
    QTest::newRow("accents") << u"R\u00e9sum\u00e9 na\u00efve fa\u00e7ade "_s.repeated(4);
}

void TranscriptTest::unpaintedLinesTakeTheRowsTheyArePaintedIn()
{
    // A line's height is known before it is painted (for the scroll range) without laying it
    // out where that is not needed; the next line starts where the layout ends it.
    QFETCH(QString, text);
    Pane pane(QSize(300, 400));
    TranscriptView* view = pane.view();
    pane.transcript->append(text + u"\r\nEND"_s);
    const qsizetype end = view->textLength() - 3;
    const auto secondLineTop = [&] {
        return view->characterRect(end).top() - view->characterRect(0).top();
    };
    const int known = secondLineTop();
    QVERIFY(known >= view->rowCount(0) * rowHeight(view) * 9 / 10);
    view->viewport()->grab(); // painting lays the line out
    QCoreApplication::processEvents();
    QCOMPARE(known, secondLineTop());
}

namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

void TranscriptTest::appendOfNothingNeitherMovesNorRepaints()
{
    // A piece of a retrieval adds nothing to the transcript, yet the session follows each with
    // the scroll to the end: that must cost no paint.
    Pane pane(QSize(300, 200));
    TranscriptView* view = pane.view();
    for (int i = 0; i < 100; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    pane.transcript->moveCaretToEnd();
    QTest::qWait(100); // any frame still due comes now
    PaintCounter panePaints(view->viewport());
    PaintCounter barPaints(view->verticalScrollBar());
    QScrollBar* bar = view->verticalScrollBar();
    const int value = bar->value();
    const qsizetype caret = view->caretPosition();
    for (int i = 0; i < 10; ++i) {
        pane.transcript->append(QString());
        pane.transcript->moveCaretToEnd();
    }
    QTest::qWait(100);
    QCOMPARE(panePaints.paints, 0);
    QCOMPARE(barPaints.paints, 0);
    QCOMPARE(bar->value(), value);
    QCOMPARE(view->caretPosition(), caret);

    // Lines that come below a view scrolled back show in the scroll bar alone.
    bar->setValue(10);
    QTest::qWait(100);
    panePaints.paints = barPaints.paints = 0;
    for (int i = 100; i < 110; ++i)
        pane.transcript->append(u"+OK %1\r\n"_s.arg(i));
    QTRY_VERIFY(barPaints.paints > 0);
    QTest::qWait(100);
    QCOMPARE(panePaints.paints, 0);
    QCOMPARE(bar->value(), 10);

    // What does show is painted.
    pane.transcript->moveCaretToEnd();
    QTRY_VERIFY(panePaints.paints > 0);
}

QTEST_MAIN(TranscriptTest)
// A line without breaks, however long (a server may send one), is shown in parts that
// each fit the pane, so every part can be scrolled to; its text stays whole.
void TranscriptTest::veryLongLineIsShownInReachableParts()
{
    Pane pane(QSize(532, 350)); // the pane as the window first shows it
    TranscriptView* view = pane.view();
    QString line;
    for (int i = 0; i < 2000; ++i)
        line += u"w%1 "_s.arg(i);
    for (qsizetype at = 0; at < line.size(); at += 1460)
        view->append(line.mid(at, 1460));
    view->append(u"\r\nafter\r\n"_s);

    QCOMPARE(view->text(), line + u"\r\nafter\r\n"_s);
    QVERIFY(view->lineCount() > 10);
    QCOMPARE(shownLines(view).mid(0, view->lineCount() - 2).join(QString()), line);
    for (qsizetype i = 0; i + 2 < view->lineCount(); ++i)
        QVERIFY(view->rowCount(i) * rowHeight(view) <= view->viewport()->height());
    view->selectAll();
    QCOMPARE(view->selectedText(), line + u"\nafter\n"_s);
}

#include "TranscriptTest.moc"
