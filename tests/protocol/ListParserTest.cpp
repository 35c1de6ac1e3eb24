#include "protocol/ListParser.h"
#include "protocol/LineBuffer.h"
#include "support/TestFiles.h"

#include <QTest>

#include <utility>

// The parser's contract: whatever the cut of a LIST reply into chunks, the entries are those
// of the whole reply, and the status line and the end are each reported once.

namespace {

using testfiles::lastNonEmpty;

struct Outcome {
    QStringList entries;
    int statusLines = 0;
    int finishes = 0;
    int finishedInPiece = -1;
};

Outcome feedPieces(const QList<QByteArray>& pieces)
{
    ListParser parser;
    parser.start();
    Outcome o;
    for (int i = 0; i < pieces.size(); ++i) {
        ListParser::Step step = parser.feed(pieces[i]);
        o.entries += step.entries.toStringList();
        parser.recycle(std::move(step.entries)); // as the session does: the next step reuses them
        o.statusLines += step.statusLineDone ? 1 : 0;
        if (step.finished) {
            ++o.finishes;
            o.finishedInPiece = i;
        }
    }
    return o;
}

} // namespace

using namespace Qt::StringLiterals;

class ListParserTest : public QObject {
    Q_OBJECT
private slots:
    void oneChunk();
    void splitBehindStatusLine();
    void splitBehindLastListingLine();
    void splitInsideLine();
    void numbers_data();
    void numbers();
    void malformedLinesAreSkipped();
    void lineWithoutEndIsNotKept();
    void overlongLineEndsAtItsCrLfWhereverCut();
    void negativeStatusLineCutBeforeItsFourthByte();
    void nothingAfterTheEndIsRead();
    void startForgetsTheUnfinishedLine();
    void manyLinesInNetworkSizedChunks();
    void everyCut_data();
    void everyCut();
    void everyPairOfCuts();
};

static const QByteArray workedReply = "+OK 3 messages (1234 octets)\r\n"
                                      "1 120\r\n2 200\r\n3 914\r\n.\r\n";
static const QStringList workedEntries = {QStringLiteral("1 120"), QStringLiteral("2 200"),
                                          QStringLiteral("3 914")};

void ListParserTest::oneChunk()
{
    ListParser p;
    p.start();
    const auto step = p.feed(workedReply);
    QVERIFY(step.statusLineDone);
    QVERIFY(!step.errorReply);
    QCOMPARE(step.entries.toStringList(), workedEntries);
    QVERIFY(step.finished);
    QVERIFY(p.isFinished());
    QCOMPARE(p.entryCount(), 3);
}

void ListParserTest::splitBehindStatusLine()
{
    ListParser p;
    p.start();
    const auto a = p.feed("+OK 3 messages (1234 octets)\r\n");
    QVERIFY(a.statusLineDone);
    QVERIFY(a.entries.isEmpty());
    QVERIFY(!a.finished);
    const auto b = p.feed("1 120\r\n2 200\r\n3 914\r\n.\r\n");
    QVERIFY(!b.statusLineDone);
    QCOMPARE(b.entries.toStringList(), workedEntries);
    QVERIFY(b.finished);
}

void ListParserTest::splitBehindLastListingLine()
{
    ListParser p;
    p.start();
    p.feed("+OK 3 messages (1234 octets)\r\n");
    const auto b = p.feed("1 120\r\n2 200\r\n3 914\r\n");
    QCOMPARE(b.entries.toStringList(), workedEntries);
    QVERIFY(!b.finished);
    QVERIFY(!b.lineUnfinished);
    const auto c = p.feed(".\r\n");
    QVERIFY(c.entries.isEmpty());
    QVERIFY(c.finished);
}

void ListParserTest::splitInsideLine()
{
    ListParser p;
    p.start();
    const auto a = p.feed("+OK 3 messages\r\n1 120\r\n2 2");
    QCOMPARE(a.entries.toStringList(), QStringList{QStringLiteral("1 120")});
    QVERIFY(!a.finished);
    QVERIFY(a.lineUnfinished);
    const auto b = p.feed("00\r\n3 300\r\n.\r\n");
    QCOMPARE(b.entries.toStringList(),
             (QStringList{QStringLiteral("2 200"), QStringLiteral("3 300")}));
    QVERIFY(b.finished);
}

void ListParserTest::numbers_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("two digits") << QByteArray("9 100\r\n10 200\r\n11 300\r\n")
                                << QStringList{QStringLiteral("9 100"), QStringLiteral("10 200"),
                                               QStringLiteral("11 300")};
    QTest::newRow("four and five digits")
        << QByteArray("1000 5120\r\n10000 77\r\n")
        << QStringList{QStringLiteral("1000 5120"), QStringLiteral("10000 77")};
    QTest::newRow("beyond 16 and 32 bits keep their text")
        << QByteArray("40000 5000000000\r\n123456789012 1\r\n")
        << QStringList{QStringLiteral("40000 5000000000"), QStringLiteral("123456789012 1")};
    QTest::newRow("size text unchanged")
        << QByteArray("7 0012 extra\r\n") << QStringList{QStringLiteral("7 0012 extra")};
}

void ListParserTest::numbers()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, entries);
    ListParser p;
    p.start();
    const auto step = p.feed("+OK\r\n" + listing + ".\r\n");
    QCOMPARE(step.entries.toStringList(), entries);
    QVERIFY(step.finished);
}

void ListParserTest::malformedLinesAreSkipped()
{
    ListParser p;
    p.start();
    const auto step = p.feed("+OK\r\n1 120\r\ngarbage\r\n 55\r\nx 9\r\n\r\n2 3\n4\r\n.\r\n");
    // A bare LF does not end a line, so "2 3\n4" is one line whose size text holds it.
    QCOMPARE(step.entries.toStringList(),
             (QStringList{QStringLiteral("1 120"), QStringLiteral("2 3\n4")}));
    QVERIFY(step.finished);
    QCOMPARE(p.entryCount(), 2);
}

// A listing line that goes on and on costs a bounded amount and names no message; the lines
// around it still do, also when its CR LF is cut between two chunks.
void ListParserTest::lineWithoutEndIsNotKept()
{
    ListParser p;
    p.start();
    QCOMPARE(p.feed("+OK\r\n1 120\r\n2 ").entries.toStringList(),
             QStringList{QStringLiteral("1 120")});
    const QByteArray piece(4096, '9');
    for (int i = 0; i < 64; ++i) // 256 KiB of one line
        QVERIFY(p.feed(piece).entries.isEmpty());
    QVERIFY(p.feed("9\r").entries.isEmpty());
    const auto step = p.feed("\n3 300\r\n.\r\n");
    QCOMPARE(step.entries.toStringList(), QStringList{QStringLiteral("3 300")});
    QVERIFY(step.finished);
    QCOMPARE(p.entryCount(), 2);
}

// Past its bound a line is only looked through for its end: a bare LF stays inside it, and
// its CR LF ends it however the chunks cut it.
void ListParserTest::overlongLineEndsAtItsCrLfWhereverCut()
{
    const QByteArray status = "+OK\r\n";
    const QByteArray rest = QByteArray(LineBuffer::Kept + 50, 'x') + "\n5 50" +
                            QByteArray(40, 'y') + "\r\n4 40\r\n.\r\n";
    for (qsizetype cut = LineBuffer::Kept; cut < rest.size(); ++cut) {
        ListParser p;
        p.start();
        p.feed(status);
        const auto a = p.feed(QByteArrayView(rest).first(cut));
        const auto b = p.feed(QByteArrayView(rest).sliced(cut));
        QCOMPARE(a.entries.toStringList() + b.entries.toStringList(), QStringList{u"4 40"_s});
        QVERIFY(b.finished || a.finished);
    }
}

void ListParserTest::negativeStatusLineCutBeforeItsFourthByte()
{
    ListParser p;
    p.start();
    QVERIFY(!p.feed("-E").statusLineDone);
    const auto step = p.feed("RR mailbox locked\r\n");
    QVERIFY(step.statusLineDone);
    QVERIFY(step.errorReply);
    QVERIFY(step.finished);
    QVERIFY(step.entries.isEmpty());
}

void ListParserTest::nothingAfterTheEndIsRead()
{
    ListParser p;
    p.start();
    const auto a = p.feed("+OK\r\n1 10\r\n.\r\n2 20\r\n");
    QCOMPARE(a.entries.toStringList(), QStringList{QStringLiteral("1 10")});
    const auto b = p.feed("3 30\r\n.\r\n");
    QVERIFY(b.entries.isEmpty());
    QVERIFY(!b.finished);
    QVERIFY(!b.statusLineDone);
}

void ListParserTest::startForgetsTheUnfinishedLine()
{
    ListParser p;
    p.start();
    p.feed("+OK\r\n1 1");
    p.start();
    const auto step = p.feed("+OK 1 messages\r\n5 50\r\n.\r\n");
    QVERIFY(step.statusLineDone);
    QCOMPARE(step.entries.toStringList(), QStringList{QStringLiteral("5 50")});
    QCOMPARE(p.entryCount(), 1);
}

void ListParserTest::manyLinesInNetworkSizedChunks()
{
    QByteArray reply = "+OK 30000 messages\r\n";
    for (int n = 1; n <= 30000; ++n)
        reply += QByteArray::number(n) + ' ' + QByteArray::number(n * 7) + "\r\n";
    reply += ".\r\n";
    ListParser p;
    p.start();
    QStringList entries;
    bool finished = false;
    for (qsizetype at = 0; at < reply.size(); at += 1460) {
        auto step = p.feed(reply.mid(at, 1460));
        entries += step.entries.toStringList();
        finished = step.finished;
        p.recycle(std::move(step.entries));
    }
    QVERIFY(finished);
    QCOMPARE(entries.size(), 30000);
    QCOMPARE(entries.first(), QStringLiteral("1 7"));
    QCOMPARE(entries.at(9999), QStringLiteral("10000 70000"));
    QCOMPARE(entries.last(), QStringLiteral("30000 210000"));
}

void ListParserTest::everyCut_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("worked example") << workedReply << workedEntries;
    QTest::newRow("one to five digits, bare status")
        << QByteArray("+OK\r\n1 5\r\n22 66\r\n333 777\r\n4444 8888\r\n55555 99999\r\n.\r\n")
        << QStringList{QStringLiteral("1 5"), QStringLiteral("22 66"), QStringLiteral("333 777"),
                       QStringLiteral("4444 8888"), QStringLiteral("55555 99999")};
    QTest::newRow("first message deleted")
        << QByteArray("+OK 2 messages (300 octets)\r\n2 200\r\n3 100\r\n.\r\n")
        << QStringList{QStringLiteral("2 200"), QStringLiteral("3 100")};
    QTest::newRow("empty listing") << QByteArray("+OK 0 messages\r\n.\r\n") << QStringList{};
    // Servers that break the rule on line ends: every line with LF alone, from the status line
    // on; or only the final "." with LF alone.
    QTest::newRow("LF alone") << QByteArray("+OK 2 messages\n1 120\n2 200\n.\n")
                              << QStringList{QStringLiteral("1 120"), QStringLiteral("2 200")};
    QTest::newRow("final line with LF alone")
        << QByteArray("+OK 2 messages\r\n1 120\r\n2 200\r\n.\n")
        << QStringList{QStringLiteral("1 120"), QStringLiteral("2 200")};
    // Code page 932 between ASCII lines: "２００" and a half-width katakana byte.
    QTest::newRow("size text in code page 932")
        << QByteArray("+OK\r\n1 100\r\n2 \x82\x51\x82\x4f\x82\x4f\r\n3 \xb1\r\n4 400\r\n.\r\n")
        << QStringList{QStringLiteral("1 100"), QStringLiteral("2 ２００"), QStringLiteral("3 ｱ"),
                       QStringLiteral("4 400")};
}

void ListParserTest::everyCut()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, entries);
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
        const QList<QByteArray> pieces = {reply.first(cut), reply.sliced(cut)};
        const Outcome o = feedPieces(pieces);
        const QByteArray where = "cut at " + QByteArray::number(cut);
        QVERIFY2(o.entries == entries, where);
        QVERIFY2(o.statusLines == 1, where);
        QVERIFY2(o.finishes == 1, where);
        QVERIFY2(o.finishedInPiece == lastNonEmpty(pieces), where);
    }
}

void ListParserTest::everyPairOfCuts()
{
    const QByteArray reply = "+OK\r\n9 90\r\n10 1\r\n.\r\n";
    const QStringList entries = {QStringLiteral("9 90"), QStringLiteral("10 1")};
    for (qsizetype a = 0; a <= reply.size(); ++a) {
        for (qsizetype b = a; b <= reply.size(); ++b) {
            const QList<QByteArray> pieces = {reply.first(a), reply.sliced(a, b - a),
                                              reply.sliced(b)};
            const Outcome o = feedPieces(pieces);
            const QByteArray where =
                "cuts at " + QByteArray::number(a) + " and " + QByteArray::number(b);
            QVERIFY2(o.entries == entries, where);
            QVERIFY2(o.statusLines == 1, where);
            QVERIFY2(o.finishes == 1, where);
            QVERIFY2(o.finishedInPiece == lastNonEmpty(pieces), where);
        }
    }
}

QTEST_GUILESS_MAIN(ListParserTest)
#include "ListParserTest.moc"
