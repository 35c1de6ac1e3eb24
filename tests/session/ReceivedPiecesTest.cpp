// The session hands the view the server's text piece by piece, as the socket delivered it,
// and ends each reply with a line on its pieces while they are shown (表示 › 受信の区切りを表示).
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
    d.socket.server("+OK 1 100\r\n+OK\r\n");
    QCOMPARE(d.view.transcript.mid(from),
             u"+OK 1 100\r\n★この応答は1回の受信（11バイト）で届きました\r\n"
             "★1通の新着メッセージがあります\r\n"
             "+OK\r\n★この応答は1回の受信（5バイト）で届きました\r\n"_s);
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
    d.socket.server("+OK \x82");
    d.socket.server("\xa0\r\n");
    QCOMPARE(d.view.transcript.mid(from),
             u"+OK あ\r\n★この応答は2回の受信（合計8バイト）に分かれて届きました\r\n"_s);
    QCOMPARE(runs(d.view), (QList<std::pair<qsizetype, qint64>>{{from, 1}, {from + 4, 2}}));
    QCOMPARE(d.view.received[0].octets, 5);
    QCOMPARE(d.view.received[1].octets, 3);
}

QTEST_MAIN(ReceivedPiecesTest)
#include "ReceivedPiecesTest.moc"
