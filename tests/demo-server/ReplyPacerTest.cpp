#include "ReplyPacer.h"

#include <QTest>

class ReplyPacerTest : public QObject {
    Q_OBJECT
private slots:
    void wholeReplyWithoutChunkSize();
    void piecesOfChunkSizeWithPausesBetween();
    void repliesQueuedDuringAPauseKeepTheirOrder();
    void nextReplyWaitsForThePauseAfterTheLastPiece();
};

void ReplyPacerTest::wholeReplyWithoutChunkSize()
{
    QList<QByteArray> writes;
    ReplyPacer pacer([&](const QByteArray& b) { writes.append(b); }, 0, 500);
    pacer.send("+OK 2 320\r\n");
    pacer.send("+OK\r\n");
    QCOMPARE(writes, (QList<QByteArray>{"+OK 2 320\r\n", "+OK\r\n"}));
    QCOMPARE(pacer.pending(), 0);
}

void ReplyPacerTest::piecesOfChunkSizeWithPausesBetween()
{
    QList<QByteArray> writes;
    ReplyPacer pacer([&](const QByteArray& b) { writes.append(b); }, 4, 1);
    pacer.send("+OK 10\r\n..\r\n");
    // The first piece goes at once; the others wait for the timer, so nothing blocks here.
    QCOMPARE(writes, QList<QByteArray>{"+OK "});
    QCOMPARE(pacer.pending(), 8);
    QTRY_COMPARE(pacer.pending(), 0);
    QCOMPARE(writes, (QList<QByteArray>{"+OK ", "10\r\n", "..\r\n"}));
}

void ReplyPacerTest::repliesQueuedDuringAPauseKeepTheirOrder()
{
    QList<QByteArray> writes;
    int progressed = 0;
    ReplyPacer pacer([&](const QByteArray& b) { writes.append(b); }, 3, 1);
    QObject::connect(&pacer, &ReplyPacer::progressed, &pacer, [&] { ++progressed; });
    pacer.send("+OK\r\n");
    pacer.send("-ERR\r\n");
    QCOMPARE(writes, QList<QByteArray>{"+OK"});
    QTRY_COMPARE(pacer.pending(), 0);
    QCOMPARE(writes, (QList<QByteArray>{"+OK", "\r\n-", "ERR", "\r\n"}));
    QCOMPARE(progressed, 3);
}

void ReplyPacerTest::nextReplyWaitsForThePauseAfterTheLastPiece()
{
    QList<QByteArray> writes;
    // A pause far longer than the test: only what happens without the timer is seen.
    ReplyPacer pacer([&](const QByteArray& b) { writes.append(b); }, 8, 60 * 60 * 1000);
    pacer.send("+OK\r\n");
    pacer.send("+OK\r\n");
    QCOMPARE(writes, QList<QByteArray>{"+OK\r\n"});
    QCOMPARE(pacer.pending(), 5);
}

QTEST_GUILESS_MAIN(ReplyPacerTest)
#include "ReplyPacerTest.moc"
