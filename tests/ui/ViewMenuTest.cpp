// The 表示 menu: the pieces a reply came in, and control characters as symbols, in the real
// window over an in-process socket that delivers the server's bytes in pieces the test cuts.
#include "accounts/Application.h"
#include "common/EventGate.h"
#include "support/FakeWindow.h"
#include "ui/FormMain.h"
#include "ui/LineExplanationDialog.h"
#include "ui/Localisation.h"
#include "ui/TranscriptView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGlyphRun>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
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
    void eachLineHasItsToolTip_data();
    void eachLineHasItsToolTip();
    void lineExplanationFollowsTheCaret();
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

    // The reply, then the line on its pieces, with the time from its command's send (the
    // greeting's: from the connection) to its last octet, as the real clock measured it.
    const QString text = w.text();
    QCOMPARE(text.mid(replyAt, reply.size()), QString::fromLatin1(reply));
    const QString timed = QRegularExpression::escape(note) +
                          (capa ? u"（送信から"_s : u"（接続から"_s) +
                          u"最後のバイトまで\\d+\\.\\dミリ秒）\r\n"_s;
    QVERIFY2(
        QRegularExpression(u"\\A"_s + timed).match(text.mid(replyAt + reply.size())).hasMatch(),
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
    // Hovering over a piece tells its size, when it came and the pause before it.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qsizetype at = replyAt + (i == 0 ? 0 : cuts[i - 1]);
        const QString tip = w.view()->pieceToolTip(at);
        QVERIFY2(
            QRegularExpression(u"\\Aソケットが一度に受け取った分: %1バイト\n"
                               "受信: 接続から\\d+\\.\\dミリ秒後(、前の受信から\\d+\\.\\dミリ秒後|"
                               "（この接続で最初の受信）)\\z"_s.arg(pieces[i].size()))
                .match(tip)
                .hasMatch(),
            qPrintable(tip));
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
    // What the line is, then the piece under the pointer.
    QTRY_VERIFY(QToolTip::text().startsWith(u"サーバの挨拶（接続したときに届く最初の行）"_s));
    QVERIFY2(
        QToolTip::text().contains(u"\n\nソケットが一度に受け取った分: 4バイト\n受信: 接続から"_s),
        qPrintable(QToolTip::text()));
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

    w.form->CheckHelp->setChecked(false); // the greeting is the last line, with no comment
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

void ViewMenuTest::eachLineHasItsToolTip_data()
{
    QTest::addColumn<QString>("line");  // the transcript's line hovered
    QTest::addColumn<QString>("start"); // how its tip begins
    QTest::addColumn<QString>("holds"); // and a line it holds
    QTest::newRow("the greeting") << u"+OK ready <1.2@pop.example>"_s
                                  << u"サーバの挨拶（接続したときに届く最初の行）（最初の行）"_s
                                  << u"APOP のタイムスタンプ: <1.2@pop.example>"_s;
    QTest::newRow("CAPA sent") << u"CAPA"_s << u"送ったコマンド: CAPA"_s << u"参照: RFC 2449"_s;
    QTest::newRow("CAPA's status line")
        << u"+OK Capability list follows"_s << u"CAPA への応答（最初の行）"_s
        << u"このあと一覧が一行に一つ続き、「.」だけの行で終わります"_s;
    QTest::newRow("a capability") << u"STLS"_s << u"CAPA への応答（続きの行）"_s
                                  << u"参照: RFC 2595 4章"_s;
    QTest::newRow("the end of the list")
        << u"."_s << u"CAPA への応答（続きの行）"_s << u"「.」だけの行: 複数行の応答の終わりです"_s;
    QTest::newRow("a comment") << u"★CAPAの応答は"_s
                               << u"★ で始まる行は、このプログラムの解説です"_s << QString();
}

void ViewMenuTest::eachLineHasItsToolTip()
{
    QFETCH(QString, line);
    QFETCH(QString, start);
    QFETCH(QString, holds);
    Window w;
    w.start({"+OK ready <1.2@pop.example>\r\n"});
    w.form->session().ComCapaClick();
    w.socket.server(capaReply);
    TranscriptView* view = w.view();
    qsizetype index = 0;
    while (index < view->lineCount() && !view->line(index).startsWith(line))
        ++index;
    QVERIFY(index < view->lineCount());
    const QString tip = view->toolTipAt(view->lineStart(index) + 1);
    QVERIFY2(tip.startsWith(start) && tip.contains(holds), qPrintable(tip));
    // Hovering shows the same text.
    const QPoint at = view->characterRect(view->lineStart(index)).center();
    QHelpEvent hover(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &hover);
    QTRY_COMPARE(QToolTip::text(), view->toolTipAt(view->positionAt(at)));
    QToolTip::hideText();
}

// 表示 › 行の解説: off at the start, a window of its own beside the main one that explains
// the caret's line and follows it, moved a line at a time from the keyboard too.
void ViewMenuTest::lineExplanationFollowsTheCaret()
{
    Window w;
    QVERIFY(!w.form->ActionExplainLines->isChecked());
    QVERIFY(!w.form->LinePage);
    w.start({"+OK ready\r\n"});
    w.form->session().ComCapaClick();
    w.socket.server(capaReply);
    TranscriptView* view = w.view();

    w.form->ActionExplainLines->setChecked(true);
    LineExplanationDialog* pane = w.form->LinePage;
    QVERIFY(pane && pane->isVisible() && pane->isWindow());
    QVERIFY(!w.form->ClientArea->isAncestorOf(pane));

    const auto lineIndex = [view](const QString& text) {
        for (qsizetype i = 0; i < view->lineCount(); ++i)
            if (view->line(i) == text)
                return i;
        return qsizetype(-1);
    };
    const qsizetype greeting = lineIndex(u"+OK ready"_s);
    QVERIFY(greeting >= 0);
    view->setSelection(view->lineStart(greeting) + 2, view->lineStart(greeting) + 2);
    QTRY_COMPARE(pane->LineText->text(), u"+OK ready"_s);
    QCOMPARE(pane->Explanation->toPlainText(), view->lineExplanation(view->lineStart(greeting)));

    // 次の行 twice: the greeting's comment, then CAPA's echo.
    QTest::mouseClick(pane->NextLine, Qt::LeftButton);
    QTest::mouseClick(pane->NextLine, Qt::LeftButton);
    QTRY_COMPARE(pane->LineText->text(), u"CAPA"_s);
    QVERIFY(pane->Explanation->toPlainText().startsWith(u"送ったコマンド: CAPA"_s));
    QTest::mouseClick(pane->PreviousLine, Qt::LeftButton);
    QTRY_VERIFY(pane->LineText->text().startsWith(u"★"_s));
    // The buttons' keys, and a click in the transcript.
    pane->activateWindow();
    QTest::keyClick(pane, Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE(pane->LineText->text(), u"CAPA"_s);
    const qsizetype status = lineIndex(u"+OK Capability list follows"_s);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->characterRect(view->lineStart(status) + 3).center());
    QTRY_COMPARE(pane->LineText->text(), u"+OK Capability list follows"_s);

    // Closed by itself, the menu's tick goes; unticked, the pane goes.
    pane->close();
    QVERIFY(!w.form->ActionExplainLines->isChecked());
    w.form->ActionExplainLines->setChecked(true);
    QVERIFY(pane->isVisible());
    w.form->ActionExplainLines->setChecked(false);
    QVERIFY(!pane->isVisible());
}

QTEST_MAIN(ViewMenuTest)
#include "ViewMenuTest.moc"
