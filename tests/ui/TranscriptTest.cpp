#include "ui/Transcript.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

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
};

namespace {

QStringList shownLines(const QPlainTextEdit* edit)
{
    QStringList lines;
    for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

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
    QVERIFY(t.widget()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(t.widget()->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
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
    QCOMPARE(t.widget()->textCursor().position(), 0);
    t.append(u"+OK ready\r\n"_s);
    QCOMPARE(t.widget()->textCursor().position(), 0);

    t.moveCaretToEnd();
    const int end = t.widget()->textCursor().position();
    t.append(u"USER alice\r\n"_s);
    QCOMPARE(t.widget()->textCursor().position(), end);
    QVERIFY(!t.widget()->textCursor().hasSelection());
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

    QTextCursor select = t.widget()->textCursor();
    select.setPosition(3);
    select.setPosition(8, QTextCursor::KeepAnchor);
    t.widget()->setTextCursor(select);

    t.moveCaretToEnd();
    const int end = t.widget()->textCursor().position();
    QCOMPARE(end, t.widget()->document()->characterCount() - 1);
    QVERIFY(!t.widget()->textCursor().hasSelection());
    QScrollBar* bar = t.widget()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // The learner scrolls back up to read; appending leaves caret and view alone.
    bar->setValue(0);
    t.append(u"+OK 200\r\n"_s);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(t.widget()->textCursor().position(), end);
    QVERIFY(!t.widget()->textCursor().hasSelection());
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
    QVERIFY(t.widget()->document()->isEmpty());
    QCOMPARE(t.widget()->textCursor().position(), 0);
    t.append(u"NOOP\r\n"_s);
    QCOMPARE(t.text(), u"NOOP\r\n"_s);
    QCOMPARE(shownLines(t.widget()).first(), u"NOOP"_s);
    QCOMPARE(t.widget()->textCursor().position(), 0);
}

QTEST_MAIN(TranscriptTest)
#include "TranscriptTest.moc"
