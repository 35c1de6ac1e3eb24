#include "protocol/LineBuffer.h"

#include <QTest>

// A line gathered across chunks is the line; one without end costs a bounded amount.

class LineBufferTest : public QObject {
    Q_OBJECT
private slots:
    void lineAcrossChunks();
    void overlongLineKeepsItsStartAndEnd_data();
    void overlongLineKeepsItsStartAndEnd();
};

void LineBufferTest::lineAcrossChunks()
{
    LineBuffer b;
    QVERIFY(b.isEmpty());
    QVERIFY(!b.add("+OK re"));
    QVERIFY(!b.isEmpty());
    QVERIFY(b.add("ady\r\nnext"));
    const LineBuffer::Line line = b.take();
    QCOMPARE(line.bytes, QByteArray("+OK ready\r\n"));
    QCOMPARE(line.rest, QByteArray("next"));
    QCOMPARE(line.leftOut, 0);
    QVERIFY(b.isEmpty());
}

void LineBufferTest::overlongLineKeepsItsStartAndEnd_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("bare LF") << QByteArray("\n");
}

void LineBufferTest::overlongLineKeepsItsStartAndEnd()
{
    QFETCH(QByteArray, end);
    LineBuffer b;
    const QByteArray piece(1000, 'x');
    const int pieces = 200; // 200,000 octets, three times what is kept
    QVERIFY(!b.add("+OK "));
    for (int i = 0; i < pieces; ++i)
        QVERIFY(!b.add(piece));
    QVERIFY(b.add(end + "+OK next\r\n"));
    const LineBuffer::Line line = b.take();
    QCOMPARE(line.bytes.size(), LineBuffer::Kept + end.size());
    QVERIFY(line.bytes.startsWith("+OK xxx"));
    QVERIFY(line.bytes.endsWith("x" + end));
    QCOMPARE(line.leftOut, 4 + qint64(pieces) * piece.size() - LineBuffer::Kept);
    QCOMPARE(line.rest, QByteArray("+OK next\r\n"));
}

QTEST_GUILESS_MAIN(LineBufferTest)
#include "LineBufferTest.moc"
