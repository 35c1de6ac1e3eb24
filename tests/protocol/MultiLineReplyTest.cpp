#include "protocol/MultiLineReply.h"
#include "support/MessageSinks.h"
#include "support/TestFiles.h"

#include <QTest>

// The reader's own contract, apart from any file: where a reply ends however it is cut, and
// what happens when the sink stops taking octets.

class MultiLineReplyTest : public QObject {
    Q_OBJECT
private slots:
    void endIsFoundAtEveryCut_data();
    void endIsFoundAtEveryCut();
    void failingSinkIsReportedOnceAndTheReplyIsStillRead();
    void stoppedReplyTakesNothing();
};

void MultiLineReplyTest::endIsFoundAtEveryCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("TOP with a stuffed line")
        << QByteArray("+OK\r\nSubject: x\r\n\r\n..dot\r\nend.\r\n.\r\n")
        << QByteArray("Subject: x\r\n\r\n.dot\r\nend.\r\n");
    QTest::newRow("empty body") << QByteArray("+OK 0 octets\r\n.\r\n") << QByteArray();
    QTest::newRow("a dot line after a bare LF is body")
        << QByteArray("+OK\r\na\n.\r\nb\r\n.\r\n") << QByteArray("a\n.\r\nb\r\n");
    // A server whose status line ends with LF alone ends every line so: each LF ends a line.
    QTest::newRow("LF alone from the status line on")
        << QByteArray("+OK\na\n..b\n.\n") << QByteArray("a\n.b\n");
    QTest::newRow("LF alone, a CR LF among them")
        << QByteArray("+OK\na\r\n.\r\n") << QByteArray("a\r\n");
    // "." LF at a line start: never sent by a server that stuffs, so the end, badly written.
    QTest::newRow("the final line with LF alone")
        << QByteArray("+OK\r\na\r\n..\r\n.\n") << QByteArray("a\r\n.\r\n");
}

void MultiLineReplyTest::endIsFoundAtEveryCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
        const QByteArray where = "cut at " + QByteArray::number(cut);
        const QList<QByteArray> pieces = {reply.first(cut), reply.sliced(cut)};
        for (const bool withSink : {true, false}) {
            MemorySink sink;
            MultiLineReply r;
            r.start(withSink ? &sink : nullptr);
            QVERIFY2(!r.awaitsMore(), where);
            int finishedIn = -1;
            for (int i = 0; i < pieces.size(); ++i) {
                if (r.feed(pieces[i]).finished)
                    finishedIn = i;
                if (finishedIn < 0)
                    QVERIFY2(r.awaitsMore(), where);
            }
            QVERIFY2(finishedIn == testfiles::lastNonEmpty(pieces), where);
            QVERIFY2(!r.isReceiving() && !r.awaitsMore(), where);
            QVERIFY2(sink.data == (withSink ? body : QByteArray()), where);
        }
    }
}

void MultiLineReplyTest::failingSinkIsReportedOnceAndTheReplyIsStillRead()
{
    FailAfter sink(10);
    MultiLineReply r;
    r.start(&sink);
    const auto a = r.feed("+OK\r\nline 1\r\n");
    QVERIFY(a.errorText.isEmpty());
    const auto b = r.feed("line 2\r\n");
    QCOMPARE(b.errorText, QStringLiteral("no room"));
    QVERIFY(r.hasFailed());
    const auto c = r.feed("line 3\r\n.\r\n");
    QVERIFY(c.errorText.isEmpty());
    QVERIFY(c.finished);
    QCOMPARE(c.totalOctets, 24);
    QCOMPARE(sink.failures, 1); // once failed, the sink is left alone
    QCOMPARE(sink.data, QByteArray("line 1\r\n"));
}

void MultiLineReplyTest::stoppedReplyTakesNothing()
{
    MemorySink sink;
    MultiLineReply r;
    r.start(&sink);
    r.feed("+OK\r\nfirst\r\n");
    r.stop();
    QVERIFY(!r.isReceiving());
    const auto step = r.feed("second\r\n.\r\n");
    QVERIFY(!step.finished);
    QCOMPARE(step.octets, 0);
    QCOMPARE(sink.data, QByteArray("first\r\n"));
}

QTEST_GUILESS_MAIN(MultiLineReplyTest)
#include "MultiLineReplyTest.moc"
