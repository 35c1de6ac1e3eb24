// The session hands the view the server's text piece by piece, as the socket delivered it,
// and ends each reply with a line on its pieces while they are shown (表示 › 受信の区切りを表示).
#include "support/CommentTexts.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

class ReceivedPiecesTest : public QObject {
    Q_OBJECT
private slots:
    void repliesSharingAPieceEachCameInOne();
    void aDoubleByteCharacterCutBetweenPiecesGoesWithTheSecond();
};

namespace {

// Where each run of received text begins, and its piece number, from the view's record.
QList<std::pair<qsizetype, qint64>> runs(const FakeSessionView& view)
{
    QList<std::pair<qsizetype, qint64>> out;
    for (const FakeSessionView::Received& r : view.received)
        out.append({r.at, r.piece});
    return out;
}

} // namespace

void ReceivedPiecesTest::repliesSharingAPieceEachCameInOne()
{
    Dialogue d;
    d.view.piecesShown = true;
    d.login();
    d.click(CommandButton::ComStat);
    d.click(CommandButton::ComNoop); // sent at once: nothing of STAT's reply has come yet
    d.view.received.clear();
    const qsizetype from = d.view.transcript.size();
    d.clock.advanceMs(12);
    d.socket.server("+OK 1 100\r\n+OK\r\n");
    QCOMPARE(d.view.transcript.mid(from),
             u"+OK 1 100\r\n★この応答は1回の受信（11バイト）で届きました"
             "（送信から最後のバイトまで12.0ミリ秒）\r\n"
             "★1通の新着メッセージがあります\r\n"
             "+OK\r\n★この応答は1回の受信（5バイト）で届きました"
             "（送信から最後のバイトまで12.0ミリ秒）\r\n"_s);
    // Both replies' text is of the one piece, of 16 octets.
    QCOMPARE(d.view.received.size(), 2);
    QCOMPARE(d.view.received[0].piece, d.view.received[1].piece);
    QCOMPARE(d.view.received[1].at, d.view.transcript.indexOf(u"+OK\r\n★"_s, from));
    QCOMPARE(d.view.received[0].octets, 16);

    // Turned off, the replies end as they always did.
    d.view.piecesShown = false;
    d.click(CommandButton::ComNoop);
    d.socket.server("+OK\r\n");
    QVERIFY(d.view.transcript.endsWith(u"NOOP\r\n+OK\r\n"_s));
}

void ReceivedPiecesTest::aDoubleByteCharacterCutBetweenPiecesGoesWithTheSecond()
{
    Dialogue d;
    d.view.piecesShown = true;
    d.click(CommandButton::ComConnect);
    d.socket.connected();
    const qsizetype from = d.view.transcript.size();
    // "+OK あ" in code page 932, cut between the two bytes of あ; the first line is shown
    // whole, once its end has come, yet in the pieces it came in.
    d.clock.advanceMs(3);
    d.socket.server("+OK \x82");
    d.clock.now += 1500;
    d.socket.server("\xa0\r\n");
    // The greeting is timed from the connection's start, which no command asked for.
    QCOMPARE(d.view.transcript.mid(from),
             u"+OK あ\r\n★この応答は2回の受信（合計8バイト）に分かれて届きました"
             "（接続から最後のバイトまで4.5ミリ秒）\r\n"_s +
                 expected::greeting);
    QCOMPARE(runs(d.view), (QList<std::pair<qsizetype, qint64>>{{from, 1}, {from + 4, 2}}));
    QCOMPARE(d.view.received[0].octets, 5);
    QCOMPARE(d.view.received[1].octets, 3);
    // Each piece knows when it came, and the pause before it.
    QCOMPARE(d.view.received[0].from.arrivedUs, 3000);
    QCOMPARE(d.view.received[0].from.gapUs, -1);
    QCOMPARE(d.view.received[1].from.arrivedUs, 4500);
    QCOMPARE(d.view.received[1].from.gapUs, 1500);
}

QTEST_MAIN(ReceivedPiecesTest)
#include "ReceivedPiecesTest.moc"
