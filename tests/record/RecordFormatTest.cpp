#include "record/RecordFormat.h"
#include "record/RecordBuilder.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Pieces written and read back are the same pieces, octet for octet; no credential is ever
// written; a file that is not a record, or too large, is refused with its line.

namespace {

using Kind = RecordEntry::Kind;

struct Piece {
    bool fromServer;
    QByteArray bytes;
};

SessionRecord header()
{
    SessionRecord r;
    r.program = u"Quillon 0.1"_s;
    r.server = u"pop.example.jp"_s;
    r.security = u"stls"_s;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(QList<Piece>)

class RecordFormatTest : public QObject {
    Q_OBJECT
private slots:
    void piecesWrittenAndReadBack_data();
    void piecesWrittenAndReadBack();
    void malformedRecordsAreRefused_data();
    void malformedRecordsAreRefused();
    void boundsAreKept();
    void scenarioDirectives();
    void clientLineMatches_data();
    void clientLineMatches();
    void namesHidden();
};

void RecordFormatTest::piecesWrittenAndReadBack_data()
{
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QList<QByteArray>>("written"); // the pieces as recorded
    QTest::addColumn<QList<QByteArray>>("lines");   // lines the file must hold
    QTest::addColumn<QByteArray>("absent");         // what the file must never hold

    QTest::newRow("greeting and command")
        << QList<Piece>{{true, "+OK ready\r\n"}, {false, "USER alice\r\n"}}
        << QList<QByteArray>{"+OK ready\r\n", "USER alice\r\n"}
        << QList<QByteArray>{"S 0.000000 +OK ready\\r\\n", "C 0.010000 USER alice\\r\\n"}
        << QByteArray();
    QTest::newRow("control bytes")
        << QList<Piece>{{true, QByteArray("+OK \x00\x01\x1b[0m\x7f\t\\x\r\n", 16)}}
        << QList<QByteArray>{QByteArray("+OK \x00\x01\x1b[0m\x7f\t\\x\r\n", 16)}
        << QList<QByteArray>{"S 0.000000 +OK \\x00\\x01\\x1b[0m\\x7f\\t\\\\x\\r\\n"}
        << QByteArray();
    QTest::newRow("bare CR and LF, a trailing blank")
        << QList<Piece>{{true, "+OK a\rb\nc "}} << QList<QByteArray>{"+OK a\rb\nc "}
        << QList<QByteArray>{"S 0.000000 +OK a\\rb\\nc\\x20"} << QByteArray();
    // "日本" in Shift_JIS (93 fa 96 7b), cut inside its first character.
    QTest::newRow("double-byte character split between pieces")
        << QList<Piece>{{true, "+OK \x93"}, {true, "\xfa\x96\x7b\r\n"}}
        << QList<QByteArray>{"+OK \x93", "\xfa\x96\x7b\r\n"}
        << QList<QByteArray>{"S 0.000000 +OK \\x93", "S 0.010000 \\xfa\\x96{\\r\\n"}
        << QByteArray();
    QTest::newRow("masked PASS") << QList<Piece>{{false, "PASS s3cret\r\n"}, {true, "+OK\r\n"}}
                                 << QList<QByteArray>{"PASS *******\r\n", "+OK\r\n"}
                                 << QList<QByteArray>{"C 0.000000 PASS *******\\r\\n"}
                                 << QByteArray("s3cret");
    QTest::newRow("masked APOP digest")
        << QList<Piece>{{false, "APOP alice c4c9334bac560ecc979e58001b3e22fb\r\n"}}
        << QList<QByteArray>{"APOP alice *******\r\n"}
        << QList<QByteArray>{"C 0.000000 APOP alice *******\\r\\n"} << QByteArray("c4c9334b");
    // PLAIN's initial response is "\0alice\0s3cret" in base64.
    QTest::newRow("masked AUTH PLAIN with initial response")
        << QList<Piece>{{false, "AUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n"},
                        {true, "+OK\r\n"},
                        {false, "STAT\r\n"}}
        << QList<QByteArray>{"AUTH PLAIN *******\r\n", "+OK\r\n", "STAT\r\n"}
        << QList<QByteArray>{"C 0.000000 AUTH PLAIN *******\\r\\n", "C 0.020000 STAT\\r\\n"}
        << QByteArray("AGFsaWNl");
    QTest::newRow("masked AUTH LOGIN exchange, a challenge cut in two")
        << QList<Piece>{{false, "AUTH LOGIN\r\n"},   {true, "+ VXNlcm5hbWU6\r\n"},
                        {false, "YWxpY2U=\r\n"},     {true, "+ UGFzc3"},
                        {true, "dvcmQ6\r\n"},        {false, "czNjcmV0\r\n"},
                        {true, "+OK logged in\r\n"}, {false, "LIST\r\n"}}
        << QList<QByteArray>{"AUTH LOGIN\r\n",    "+ VXNlcm5hbWU6\r\n",
                             "*******\r\n",       "+ UGFzc3",
                             "dvcmQ6\r\n",        "*******\r\n",
                             "+OK logged in\r\n", "LIST\r\n"}
        << QList<QByteArray>{"C 0.000000 AUTH LOGIN\\r\\n", "C 0.050000 *******\\r\\n",
                             "C 0.070000 LIST\\r\\n"}
        << QByteArray("czNjcmV0");
    QTest::newRow("AUTH cancelled with a star")
        << QList<Piece>{{false, "AUTH CRAM-MD5\r\n"},
                        {true, "+ PDE4OTYuNjk3\r\n"},
                        {false, "*\r\n"},
                        {true, "-ERR cancelled\r\n"},
                        {false, "PASS x\r\n"}}
        << QList<QByteArray>{"AUTH CRAM-MD5\r\n", "+ PDE4OTYuNjk3\r\n", "*\r\n",
                             "-ERR cancelled\r\n", "PASS *******\r\n"}
        << QList<QByteArray>{"C 0.020000 *\\r\\n"} << QByteArray("PASS x");
    const QByteArray big(recordformat::OctetsPerLine * 2 + 10, '\xe3');
    QTest::newRow("a piece longer than a line")
        << QList<Piece>{{true, big}} << QList<QByteArray>{big}
        << QList<QByteArray>{"+ " + recordformat::escape(QByteArray(10, '\xe3'))} << QByteArray();
}

void RecordFormatTest::piecesWrittenAndReadBack()
{
    QFETCH(QList<Piece>, pieces);
    QFETCH(QList<QByteArray>, written);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, absent);

    RecordBuilder builder;
    builder.start(header());
    qint64 us = 0;
    for (const Piece& p : pieces) {
        if (p.fromServer)
            builder.received(us, p.bytes);
        else
            builder.sent(us, p.bytes);
        us += 10000;
    }
    builder.event(Kind::Tls, us, u"TLS 1.3 · TLS_AES_256_GCM_SHA384 · CN=pop.example.jp"_s);
    builder.event(Kind::Error, us + 1000, {}, 10054);
    builder.event(Kind::End, 3600LL * 1000000 + 5);
    const SessionRecord& record = builder.record();
    QCOMPARE(record.entries.size(), pieces.size() + 3);
    for (qsizetype i = 0; i < written.size(); ++i)
        QCOMPARE(record.entries[i].bytes, written[i]);

    const QByteArray text = recordformat::write(record);
    const QList<QByteArray> fileLines = text.split('\n');
    for (const QByteArray& line : lines)
        QVERIFY2(fileLines.contains(line), line.constData());
    QVERIFY(fileLines.contains("end 3600.000005"));
    if (!absent.isEmpty())
        QVERIFY(!text.contains(absent));
    for (const QByteArray& line : fileLines)
        QVERIFY(line.size() < recordformat::MaxLineBytes);

    const recordformat::Reading reading = recordformat::read(text);
    QVERIFY2(reading.record, qPrintable(reading.error));
    QCOMPARE(*reading.record, record);
    // Written again, the same octets: the format is stable.
    QCOMPARE(recordformat::write(*reading.record), text);
}

void RecordFormatTest::malformedRecordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    const QByteArray v = "quillon-record 1\n";
    QTest::newRow("empty") << QByteArray() << u"記録ではありません"_s;
    QTest::newRow("plain transcript") << QByteArray("+OK ready\r\n") << u"記録ではありません"_s;
    QTest::newRow("later version") << QByteArray("quillon-record 2\n") << u"1 行目"_s;
    QTest::newRow("bad escape") << v + "S 0.1 +OK \\q\n" << u"2 行目"_s;
    QTest::newRow("short hex escape") << v + "S 0.1 +OK \\x4\n" << u"エスケープ"_s;
    QTest::newRow("no time") << v + "S +OK\n" << u"時刻"_s;
    QTest::newRow("no bytes") << v + "C 0.1 \n" << u"オクテット"_s;
    QTest::newRow("unknown line") << v + "S 0 +OK\\r\\n\nbogus 1\n" << u"知らない行「bogus」"_s;
    QTest::newRow("continuation first") << v + "+ more\n" << u"「+」"_s;
    QTest::newRow("long pause") << v + "pause 61\n" << u"60 秒"_s;
    QTest::newRow("bad switch") << v + "comments yes\n" << u"on か off"_s;
    QTest::newRow("cut too large") << v + "cut 70000\n" << u"cut"_s;
    QTest::newRow("text after close") << v + "close 1 now\n" << u"時刻だけ"_s;
}

void RecordFormatTest::malformedRecordsAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const recordformat::Reading reading = recordformat::read(text);
    QVERIFY(!reading.record);
    QVERIFY2(reading.error.contains(error), qPrintable(reading.error));
}

void RecordFormatTest::boundsAreKept()
{
    // A line past the bound is refused, not gathered.
    const QByteArray longLine =
        "quillon-record 1\nS 0 " + QByteArray(recordformat::MaxLineBytes, 'x') + '\n';
    recordformat::Reading reading = recordformat::read(longLine);
    QVERIFY(!reading.record);
    QVERIFY2(reading.error.contains(u"行が長すぎます"_s), qPrintable(reading.error));

    // A file past the bound is refused unread.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"big.qrec"_s);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(recordformat::MaxFileBytes + 1)); // sparse: no disk taken
    }
    reading = recordformat::readFile(path);
    QVERIFY(!reading.record);
    QVERIFY2(reading.error.contains(u"大きすぎる"_s), qPrintable(reading.error));
    reading = recordformat::readFile(dir.filePath(u"missing.qrec"_s));
    QVERIFY(reading.error.contains(u"開けません"_s));

    // The recording stops at its limit and says so in its last line.
    RecordBuilder builder;
    builder.start(header());
    const QByteArray piece(1024 * 1024, 'm');
    for (qsizetype i = 0; i * piece.size() <= RecordBuilder::MaxOctets + piece.size(); ++i)
        builder.received(i, piece);
    QVERIFY(builder.reachedLimit());
    QCOMPARE(builder.record().entries.size(), RecordBuilder::MaxOctets / piece.size() + 1);
    QCOMPARE(builder.record().entries.last().kind, Kind::Limit);
}

void RecordFormatTest::scenarioDirectives()
{
    const QByteArray text = "# an odd server\n"
                            "quillon-record 1\n"
                            "\n"
                            "S 0 +OK \xe3\x81\x82 ready\\r\\n\n"
                            "C 0 USER demo\\r\\n\n"
                            "pause 1.5\n"
                            "cut 3\n"
                            "S 0 +OK\\r\\n\r\n"
                            "reset\n";
    const recordformat::Reading reading = recordformat::read(text);
    QVERIFY2(reading.record, qPrintable(reading.error));
    const QList<RecordEntry>& e = reading.record->entries;
    QCOMPARE(e.size(), 6);
    QCOMPARE(e[0].bytes, QByteArray("+OK \xe3\x81\x82 ready\r\n")); // UTF-8 as it is
    QCOMPARE(e[0].line, 4);
    QCOMPARE(e[2].kind, Kind::Pause);
    QCOMPARE(e[2].us, 1500000);
    QCOMPARE(e[3].kind, Kind::Cut);
    QCOMPARE(e[3].number, 3);
    QCOMPARE(e[4].bytes, QByteArray("+OK\r\n")); // a CR LF line end is the file's
    QCOMPARE(e[5].kind, Kind::Reset);
    // Absent header lines mean the defaults, and the scenario is written as a record.
    QVERIFY(reading.record->comments);
    QVERIFY(reading.record->server.isEmpty());
    QCOMPARE(reading.record->security, u"none"_s);
    const recordformat::Reading again = recordformat::read(recordformat::write(*reading.record));
    QVERIFY2(again.record, qPrintable(again.error));
    QCOMPARE(*again.record, *reading.record);
}

void RecordFormatTest::clientLineMatches_data()
{
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("matches");
    QTest::newRow("same") << QByteArray("STAT\r\n") << QByteArray("STAT\r\n") << true;
    QTest::newRow("other") << QByteArray("STAT\r\n") << QByteArray("LIST\r\n") << false;
    QTest::newRow("case counts") << QByteArray("STAT\r\n") << QByteArray("stat\r\n") << false;
    QTest::newRow("masked password")
        << QByteArray("PASS *******\r\n") << QByteArray("PASS secret\r\n") << true;
    QTest::newRow("masked, nothing in its place")
        << QByteArray("PASS *******\r\n") << QByteArray("PASS \r\n") << false;
    QTest::newRow("masked, another verb")
        << QByteArray("PASS *******\r\n") << QByteArray("USER secret\r\n") << false;
    QTest::newRow("masked SASL line")
        << QByteArray("*******\r\n") << QByteArray("YWxpY2U=\r\n") << true;
    QTest::newRow("masked, two lines")
        << QByteArray("PASS *******\r\n") << QByteArray("PASS a\r\nSTAT\r\n") << false;
}

void RecordFormatTest::clientLineMatches()
{
    QFETCH(QByteArray, recorded);
    QFETCH(QByteArray, sent);
    QFETCH(bool, matches);
    QCOMPARE(recordformat::clientLineMatches(recorded, sent), matches);
}

void RecordFormatTest::namesHidden()
{
    SessionRecord r = header();
    r.server = u"pop.example.jp:110"_s;
    auto entry = [](Kind kind, const QByteArray& bytes, const QString& text = {}) {
        RecordEntry e;
        e.kind = kind;
        e.bytes = bytes;
        e.text = text;
        return e;
    };
    r.entries = {entry(Kind::Server, "+OK pop.example.jp ready for alice\r\n"),
                 entry(Kind::Client, "USER alice\r\n"),
                 entry(Kind::Server, "+OK alicex mypop.example.jp alice@pop.example.jp\r\n"),
                 entry(Kind::Tls, {}, u"TLS 1.3 · X · CN=pop.example.jp"_s)};
    const SessionRecord hidden = withNamesHidden(r, "alice", "pop.example.jp");
    QCOMPARE(hidden.server, u"pop.example:110"_s);
    QCOMPARE(hidden.entries[0].bytes, QByteArray("+OK pop.example ready for user\r\n"));
    QCOMPARE(hidden.entries[1].bytes, QByteArray("USER user\r\n"));
    // Only as words of their own: a longer name that holds them stays.
    QCOMPARE(hidden.entries[2].bytes,
             QByteArray("+OK alicex mypop.example.jp user@pop.example\r\n"));
    QCOMPARE(hidden.entries[3].text, u"TLS 1.3 · X · CN=pop.example"_s);
}

QTEST_GUILESS_MAIN(RecordFormatTest)
#include "RecordFormatTest.moc"
