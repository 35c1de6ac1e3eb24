// The 表示 menu: the pieces a reply came in, and control characters as symbols, in the real
// window over an in-process socket that delivers the server's bytes in pieces the test cuts.
#include "accounts/Application.h"
#include "common/EventGate.h"
#include "support/FakeWindow.h"
#include "ui/FormMain.h"
#include "ui/Localisation.h"
#include "ui/TranscriptView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Window : FakeWindow {
    // 開始, and the greeting in the pieces given.
    void start(const QList<QByteArray>& greeting)
    {
        FakeWindow::start({});
        for (const QByteArray& piece : greeting)
            socket.server(piece);
    }
    TranscriptView* view() const { return form->TextMain; }
    QString text() const { return transcript(); }
    // What すべて選択 and コピー put on the clipboard.
    QString copied() const
    {
        view()->selectAll();
        view()->copy();
        return QApplication::clipboard()->text();
    }
};

QList<QByteArray> split(const QByteArray& bytes, const QList<int>& cuts)
{
    QList<QByteArray> pieces;
    int from = 0;
    for (int cut : cuts) {
        pieces.append(bytes.mid(from, cut - from));
        from = cut;
    }
    pieces.append(bytes.mid(from));
    return pieces;
}

const QByteArray capaReply = "+OK Capability list follows\r\nUSER\r\nSTLS\r\nUIDL\r\n.\r\n";

} // namespace

class ViewMenuTest : public QObject {
    Q_OBJECT
private slots:
    void piecesAreMarkedWhereTheSocketCutTheReply_data();
    void piecesAreMarkedWhereTheSocketCutTheReply();
    void piecesOffWriteNoLineAndMarkNothing();
    void controlCharactersShowAsSymbols();
    void controlPicturesAreDrawnNotBoxes();
};

void ViewMenuTest::piecesAreMarkedWhereTheSocketCutTheReply_data()
{
    QTest::addColumn<bool>("capa"); // the greeting in pieces, or CAPA's reply after it
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<QString>("note");
    QTest::newRow("greeting, one piece")
        << false << QList<int>{} << u"★この応答は1回の受信（11バイト）で届きました"_s;
    // Its first line is read whole: the first piece shows only with the second.
    QTest::newRow("greeting, cut in its line")
        << false << QList<int>{4} << u"★この応答は2回の受信（合計11バイト）に分かれて届きました"_s;
    QTest::newRow("greeting, CR and LF apart")
        << false << QList<int>{9, 10}
        << u"★この応答は3回の受信（合計11バイト）に分かれて届きました"_s;
    QTest::newRow("CAPA, one piece")
        << true << QList<int>{} << u"★この応答は1回の受信（50バイト）で届きました"_s;
    QTest::newRow("CAPA, five pieces")
        << true << QList<int>{10, 29, 35, 41, 48}
        << u"★この応答は6回の受信（合計50バイト）に分かれて届きました"_s;
    QTest::newRow("CAPA, byte by byte") << true << [] {
        QList<int> every;
        for (int i = 1; i < capaReply.size(); ++i)
            every.append(i);
        return every;
    }() << u"★この応答は50回の受信（合計50バイト）に分かれて届きました"_s;
}

void ViewMenuTest::piecesAreMarkedWhereTheSocketCutTheReply()
{
    QFETCH(bool, capa);
    QFETCH(QList<int>, cuts);
    QFETCH(QString, note);
    Window w;
    w.form->ActionShowPieces->setChecked(true);
    QVERIFY(w.view()->piecesShown());
    const QByteArray greeting = "+OK ready\r\n";
    const QByteArray reply = capa ? capaReply : greeting;
    const QList<QByteArray> pieces = split(reply, cuts);
    qsizetype replyAt = 0;
    if (capa) {
        w.start({greeting});
        w.form->ActionCapa->trigger();
        replyAt = w.view()->textLength();
        for (const QByteArray& piece : pieces)
            w.socket.server(piece);
    } else {
        w.start({});
        replyAt = w.view()->textLength();
        for (const QByteArray& piece : pieces)
            w.socket.server(piece);
    }

    // The reply, then the line on its pieces.
    const QString text = w.text();
    QCOMPARE(text.mid(replyAt, reply.size()), QString::fromLatin1(reply));
    QVERIFY2(text.mid(replyAt + reply.size()).startsWith(note + u"\r\n"_s),
             qPrintable(text.mid(replyAt)));
    // A marker exactly where each piece after the first begins, and none inside the reply
    // beyond them.
    QList<qsizetype> expected;
    for (int cut : cuts)
        expected.append(replyAt + cut);
    QList<qsizetype> inReply;
    for (qsizetype at : w.view()->pieceBoundaries())
        if (at > replyAt && at < replyAt + reply.size())
            inReply.append(at);
    QCOMPARE(inReply, expected);
    // Hovering over a piece tells its size.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qsizetype at = replyAt + (i == 0 ? 0 : cuts[i - 1]);
        QCOMPARE(w.view()->pieceToolTip(at),
                 u"ソケットが一度に受け取った分: %1バイト"_s.arg(pieces[i].size()));
    }
    QCOMPARE(w.view()->pieceToolTip(0), QString()); // the program's own ★ line
    // The markers are paint alone: what is copied and read out is the text, as without them.
    const QString withMarkers = w.copied();
    QCOMPARE(withMarkers, QString(text).replace(u"\r\n"_s, u"\n"_s));
    QCOMPARE(w.view()->plainText(0, w.view()->plainLength()), withMarkers);
    w.form->ActionShowPieces->setChecked(false);
    QCOMPARE(w.copied(), withMarkers);
}

void ViewMenuTest::piecesOffWriteNoLineAndMarkNothing()
{
    Window w;
    QVERIFY(!w.form->ActionShowPieces->isChecked()); // off at start
    QVERIFY(!w.view()->piecesShown());
    w.start(split("+OK ready\r\n", {3, 7}));
    QVERIFY(!w.text().contains(u"回の受信"_s));
    QCOMPARE(w.view()->pieceToolTip(w.text().indexOf(u"+OK"_s)), QString());
    // The pieces are kept all the same: turned on, the view shows them at once, and the
    // pointer resting on one tells its size.
    w.form->ActionShowPieces->setChecked(true);
    QCOMPARE(w.view()->pieceBoundaries().size(), 2);
    w.form->show();
    const QPoint at = w.view()->characterRect(w.text().indexOf(u"ady"_s)).center();
    QHelpEvent hover(QEvent::ToolTip, at, w.view()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.view()->viewport(), &hover);
    QTRY_COMPARE(QToolTip::text(), u"ソケットが一度に受け取った分: 4バイト"_s);
}

void ViewMenuTest::controlCharactersShowAsSymbols()
{
    Window w;
    QVERIFY(!w.form->ActionShowControls->isChecked()); // off at start
    w.start({"+OK hi\tthere\r\n"});
    w.form->ActionCapa->trigger();
    w.socket.server("+OK\nSTLS\r\n.\r");
    w.socket.server("\n");
    TranscriptView* v = w.view();
    const qsizetype greeting = v->lineOf(w.text().indexOf(u"+OK hi"_s));
    const qsizetype echo = v->lineOf(w.text().indexOf(u"CAPA"_s));
    const qsizetype reply = v->lineOf(w.text().lastIndexOf(u"+OK"_s));
    const QString original = w.copied();
    QCOMPARE(v->shownLine(greeting), u"+OK hi\tthere"_s);

    w.form->ActionShowControls->setChecked(true);
    QVERIFY(v->controlCharactersShown());
    // The server's text: the tab, the CR LF, a bare LF and a CR LF cut between two pieces.
    QCOMPARE(v->shownLine(greeting), u"+OK hi\u2409there\u240d\u240a"_s);
    QCOMPARE(v->shownLine(reply), u"+OK\u240a"_s);
    QCOMPARE(v->shownLine(reply + 1), u"STLS\u240d\u240a"_s);
    QCOMPARE(v->shownLine(reply + 2), u".\u240d\u240a"_s);
    // What the program wrote itself stays as it is.
    QCOMPARE(v->shownLine(echo), u"CAPA"_s);
    // A click past the symbols is at the line's end, and copies give the text as it came.
    QCOMPARE(v->line(greeting), u"+OK hi\tthere"_s);
    QCOMPARE(w.copied(), original);
    w.form->ActionShowControls->setChecked(false);
    QCOMPARE(v->shownLine(greeting), u"+OK hi\tthere"_s);
}

// With the fonts the program sets up at start, every symbol the view may show has a glyph in
// the transcript's font or the one it falls back to; and on screen ␍␊ do not look like two
// characters that no font has, which are drawn as the missing-glyph box.
void ViewMenuTest::controlPicturesAreDrawnNotBoxes()
{
    registerFontSubstitutes();
    Window w;
    TranscriptView* v = w.view();
    QString pictures;
    for (char16_t c = 0x2400; c < 0x2420; ++c)
        pictures += QChar(c);
    pictures += QChar(0x2421);
    QTextLayout layout(pictures, v->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            QVERIFY2(glyph != 0, qPrintable(u"a missing glyph in "_s + run.rawFont().familyName()));
            ++glyphs;
        }
    }
    QCOMPARE(glyphs, pictures.size());

    w.start({"+OK \r\n"});
    w.form->ActionShowControls->setChecked(true);
    const QString greeting = u"+OK \u240d\u240a"_s;
    QCOMPARE(v->shownLine(v->lineCount() - 2), greeting);
    const QImage symbols = v->viewport()->grab().toImage();
    // The same text as the program's own, where nothing is turned into symbols.
    w.form->ActionShowControls->setChecked(false);
    const QString before = w.text().left(w.text().lastIndexOf(u"+OK "_s));
    v->setText(before + u"+OK \u0378\u0379\r\n"_s);
    const QImage boxes = v->viewport()->grab().toImage();
    v->setText(before + u"+OK \r\n"_s);
    const QImage nothing = v->viewport()->grab().toImage();
    QVERIFY2(symbols != nothing, "the symbols draw nothing");
    QVERIFY2(symbols != boxes, "the symbols are drawn as missing-glyph boxes");
}

QTEST_MAIN(ViewMenuTest)
#include "ViewMenuTest.moc"
