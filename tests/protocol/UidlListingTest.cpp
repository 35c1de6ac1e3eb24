// UIDL's listing read from bytes: the entries RFC 1939 section 7 allows, whatever the cut,
// and no more of a line held than a well-formed one needs.
#include "protocol/UidlListing.h"

#include <QTest>

namespace {

using Entries = QList<std::pair<qint64, QByteArray>>;

Entries read(const QList<QByteArray>& chunks)
{
    UidlListing listing;
    listing.start();
    Entries entries;
    for (const QByteArray& chunk : chunks) {
        for (const UidlListing::Entry& entry : listing.feed(chunk))
            entries.append({entry.number, entry.id});
    }
    return entries;
}

} // namespace

class UidlListingTest : public QObject {
    Q_OBJECT

private slots:
    void entriesWhateverTheCut_data();
    void entriesWhateverTheCut();
    void uniqueIdsAsRfc1939AllowsThem_data();
    void uniqueIdsAsRfc1939AllowsThem();
};

void UidlListingTest::entriesWhateverTheCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("two messages") << QByteArray("+OK\r\n1 abc\r\n2 d.e\r\n.\r\n")
                                  << Entries{{1, "abc"}, {2, "d.e"}};
    QTest::newRow("LF alone") << QByteArray("+OK\n1 abc\n.\n") << Entries{{1, "abc"}};
    QTest::newRow("nothing after the end")
        << QByteArray("+OK\r\n1 abc\r\n.\r\n2 after\r\n") << Entries{{1, "abc"}};
    QTest::newRow("id too long, then one that fits")
        << QByteArray("+OK\r\n1 " + QByteArray(71, 'x') + "\r\n2 " + QByteArray(70, 'y') +
                      "\r\n.\r\n")
        << Entries{{2, QByteArray(70, 'y')}};
    QTest::newRow("a line without end among them")
        << QByteArray("+OK\r\n1 " + QByteArray(100000, 'z') + "\r\n2 ok\r\n.\r\n")
        << Entries{{2, "ok"}};
    QTest::newRow("not number and id")
        << QByteArray("+OK\r\nx 1\r\n3\r\n 4 a\r\n5  b\r\n.\r\n") << Entries{};
    QTest::newRow("the status line names nothing") << QByteArray("1 abc\r\n.\r\n") << Entries{};
}

void UidlListingTest::entriesWhateverTheCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(Entries, entries);
    QCOMPARE(read({reply}), entries);
    // Cut in two at every place, and byte by byte.
    for (qsizetype cut = 0; cut <= reply.size() && reply.size() < 1000; ++cut)
        QCOMPARE(read({reply.first(cut), reply.sliced(cut)}), entries);
    QList<QByteArray> bytes;
    for (const char c : reply)
        bytes.append(QByteArray(1, c));
    QCOMPARE(read(bytes), entries);
}

void UidlListingTest::uniqueIdsAsRfc1939AllowsThem_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("one character") << QByteArray("a") << true;
    QTest::newRow("70 characters") << QByteArray(70, '~') << true;
    QTest::newRow("71 characters") << QByteArray(71, 'a') << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("0x21 and 0x7E") << QByteArray("!~") << true;
    QTest::newRow("a blank") << QByteArray("a b") << false;
    QTest::newRow("DEL") << QByteArray("a\x7f") << false;
    QTest::newRow("8 bits") << QByteArray("a\xe3\x81\x82") << false;
}

void UidlListingTest::uniqueIdsAsRfc1939AllowsThem()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, allowed);
    QCOMPARE(isUniqueId(id), allowed);
}

QTEST_MAIN(UidlListingTest)
#include "UidlListingTest.moc"
