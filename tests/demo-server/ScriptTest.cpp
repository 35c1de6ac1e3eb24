#include "DemoServerProcess.h"
#include "PosixClient.h"

#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

// The demo server's --script plays the scenarios of tests/scenarios to a bare client: each
// server line as written, each client line compared, the directives as they say.

namespace {

struct Step {
    QByteArray send;   // what the client sends, if anything
    QByteArray expect; // then everything the server sends before the client's next line
};

enum class Ending { Open, Close, Reset };

QString scenario(const char* name)
{
    return QStringLiteral(QUILLON_SCENARIOS) + u'/' + QString::fromLatin1(name);
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Ending)

class ScriptTest : public QObject {
    Q_OBJECT
private slots:
    void scenarioIsPlayed_data();
    void scenarioIsPlayed();
    void badScriptIsRefused_data();
    void badScriptIsRefused();
};

void ScriptTest::scenarioIsPlayed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("leastPieces"); // the receives the server's octets took at least
    QTest::addColumn<QByteArray>("logged");

    const QList<Step> hello{{{}, "+OK scripted server ready\r\n"},
                            {"USER demo\r\n", "+OK\r\n"},
                            {"PASS whatever\r\n", "+OK logged in\r\n"},
                            {"STAT\r\n", "+OK 2 320\r\n"},
                            {"QUIT\r\n", "+OK bye\r\n"}};
    QTest::newRow("hello") << scenario("hello.qrec") << hello << Ending::Close << 5
                           << QByteArray("the script closes the connection");
    QTest::newRow("a line the script did not expect")
        << scenario("hello.qrec")
        << QList<Step>{{{}, "+OK scripted server ready\r\n"},
                       {"USER mallory\r\n", "-ERR expected: USER demo\r\n"},
                       {"PASS early\r\n", "-ERR expected: USER demo\r\n"},
                       {"USER demo\r\n", "+OK\r\n"}}
        << Ending::Open << 4
        << QByteArray(
               R"(script line 5 expects "USER demo\r\n", the client sent "USER mallory\r\n")");
    QTest::newRow("cut into pieces")
        << scenario("cut-reply.qrec")
        << QList<Step>{{{}, "+OK \x82\xe6\x82\xa4\x82\xb1\x82\xbb\r\n"},
                       {"LIST\r\n", "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n"},
                       {"QUIT\r\n", "+OK\r\n"}}
        << Ending::Close << 10 << QByteArray(); // 16 writes, of which some may merge
    QTest::newRow("hang up") << scenario("hangup.qrec")
                             << QList<Step>{{{}, "+OK ready\r\n"}, {"USER demo\r\n", {}}}
                             << Ending::Close << 1 << QByteArray();
    QTest::newRow("reset") << scenario("crash.qrec")
                           << QList<Step>{{{}, "+OK ready\r\n"}, {"STAT\r\n", "+OK 1 5\r"}}
                           << Ending::Reset << 2 << QByteArray("resets the connection");
}

void ScriptTest::scenarioIsPlayed()
{
    QFETCH(QString, file);
    QFETCH(QList<Step>, steps);
    QFETCH(Ending, ending);
    QFETCH(int, leastPieces);
    QFETCH(QByteArray, logged);

    DemoServerProcess server({u"--script"_s, file});
    QVERIFY2(server.ready(), server.log().constData());
    PosixClient client(server.port());
    QVERIFY(client.connected());
    int pieces = 0;
    for (const Step& step : steps) {
        if (!step.send.isEmpty())
            QVERIFY(client.send(step.send));
        QByteArray got;
        while (got.size() < step.expect.size()) {
            const QByteArrayView piece = client.receive(Patience);
            if (piece.isEmpty())
                break;
            got += piece;
            ++pieces;
        }
        QCOMPARE(got, step.expect);
    }
    QVERIFY2(pieces >= leastPieces, QByteArray::number(pieces).constData());
    if (ending == Ending::Open) {
        // Nothing more comes until the client's next line.
        QVERIFY(client.receive(300).isEmpty());
        QCOMPARE(client.lastError(), 0);
    } else {
        QVERIFY(client.receive(Patience).isEmpty());
        QCOMPARE(client.lastError(), ending == Ending::Reset ? ECONNRESET : 0);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(server.log().contains(logged), server.log().constData(), Patience);
}

void ScriptTest::badScriptIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("not a record") << QByteArray("+OK hello\r\n") << QByteArray("quillon-record 1");
    QTest::newRow("bad line") << QByteArray("quillon-record 1\nS 0 +OK\\r\\n\nwait 5\n")
                              << QByteArray(" 3 ");
}

void ScriptTest::badScriptIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bad.qrec"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QProcess process;
    process.start(
        QStringLiteral(QUILLON_DEMO_SERVER_PATH),
        {u"--script"_s, path, u"--listen"_s, u"127.0.0.1:0"_s, u"--tls-listen"_s, u"none"_s});
    QVERIFY(process.waitForFinished(Patience));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
    QVERIFY2(err.contains(path.toLocal8Bit()), err.constData());
}

QTEST_GUILESS_MAIN(ScriptTest)
#include "ScriptTest.moc"
