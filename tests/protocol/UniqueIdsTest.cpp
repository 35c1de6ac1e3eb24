#include "protocol/UniqueIds.h"

#include <QTest>

// The unique ids of UIDL's replies against RFC 1939 section 7, however the replies are cut:
// the first id that another message had already, or that is no 1 to 70 printable
// characters, and how many of each.

namespace {

// What one reply gives, fed in two pieces cut at `cut`.
UniqueIds::Faults faultsOf(UniqueIds& ids, const QByteArray& reply, qsizetype cut)
{
    ids.startReply(reply.count('\n') > 1);
    ids.feed(reply.first(cut));
    ids.feed(reply.sliced(cut));
    return ids.faults();
}

QByteArray describe(const UniqueIds::Faults& f)
{
    QByteArray out;
    if (f.duplicates > 0)
        out += "duplicate " + f.duplicate + " of " + f.original + " x" +
               QByteArray::number(f.duplicates) + ";";
    if (f.malformed > 0)
        out += "malformed " + f.malformedNumber + " length " +
               QByteArray::number(f.malformedLength) + " x" + QByteArray::number(f.malformed) + ";";
    return out;
}

} // namespace

class UniqueIdsTest : public QObject {
    Q_OBJECT
private slots:
    void everyCut_data();
    void everyCut();
    void sameIdOnOneConnectionAcrossReplies();
    void lineBeyondItsBoundIsCountedWhole();
};

void UniqueIdsTest::everyCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("faults");
    const QByteArray id70(70, 'a');
    QTest::newRow("RFC 1939's example")
        << QByteArray("+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n.\r\n")
        << QByteArray();
    QTest::newRow("70 characters") << QByteArray("+OK\r\n1 " + id70 + "\r\n.\r\n") << QByteArray();
    QTest::newRow("71 characters")
        << QByteArray("+OK\r\n1 x\r\n2 " + id70 + "b\r\n3 " + id70 + "c\r\n.\r\n")
        << QByteArray("malformed 2 length 71 x2;");
    QTest::newRow("empty") << QByteArray("+OK\r\n1 \r\n.\r\n")
                           << QByteArray("malformed 1 length 0 x1;");
    QTest::newRow("a blank inside")
        << QByteArray("+OK\r\n1 a b\r\n.\r\n") << QByteArray("malformed 1 length 3 x1;");
    QTest::newRow("a control character")
        << QByteArray("+OK\r\n1 a\tb\r\n.\r\n") << QByteArray("malformed 1 length 3 x1;");
    QTest::newRow("two messages, one id")
        << QByteArray("+OK\r\n1 same\r\n2 same\r\n3 other\r\n4 same\r\n.\r\n")
        << QByteArray("duplicate 2 of 1 x2;");
    QTest::newRow("LF alone") << QByteArray("+OK\n1 same\n2 same\n.\n")
                              << QByteArray("duplicate 2 of 1 x1;");
    QTest::newRow("UIDL n") << QByteArray("+OK 3 " + id70 + "z\r\n")
                            << QByteArray("malformed 3 length 71 x1;");
    QTest::newRow("UIDL n, a bare +OK") << QByteArray("+OK\r\n") << QByteArray();
}

void UniqueIdsTest::everyCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, faults);
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
        UniqueIds ids;
        QCOMPARE(describe(faultsOf(ids, reply, cut)), faults);
    }
}

// UIDL n of two messages, then the listing: the same id under another number is told once,
// the same number again is no fault, and a new connection forgets them all.
void UniqueIdsTest::sameIdOnOneConnectionAcrossReplies()
{
    UniqueIds ids;
    QCOMPARE(describe(faultsOf(ids, "+OK 1 same\r\n", 3)), QByteArray());
    QCOMPARE(describe(faultsOf(ids, "+OK 2 same\r\n", 3)), QByteArray("duplicate 2 of 1 x1;"));
    QCOMPARE(describe(faultsOf(ids, "+OK\r\n1 same\r\n.\r\n", 3)), QByteArray());
    ids.startConnection();
    QCOMPARE(describe(faultsOf(ids, "+OK 2 same\r\n", 3)), QByteArray());
}

// A line of a megabyte is counted to its end, and kept only to its bound.
void UniqueIdsTest::lineBeyondItsBoundIsCountedWhole()
{
    UniqueIds ids;
    ids.startReply(true);
    ids.feed("+OK\r\n1 ");
    const QByteArray piece(4096, 'x');
    for (int i = 0; i < 256; ++i)
        ids.feed(piece);
    ids.feed("\r\n2 y\r\n.\r\n");
    QCOMPARE(describe(ids.faults()), QByteArray("malformed 1 length 1048576 x1;"));
}

QTEST_GUILESS_MAIN(UniqueIdsTest)
#include "UniqueIdsTest.moc"
