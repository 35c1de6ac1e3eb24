// The yardstick's own peers: the fast server must tell the sizes a client expects and send
// each file as it is, and the bare loop must stop at the reply's end however the reads cut
// it, or the bench would time the wrong thing.
#include "BareLoop.h"
#include "support/ScriptedPop3Server.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fast server with these files and a listing of `listed` more, stopped by its pid.
struct FastServer {
    FastServer(const QStringList& files, int listed)
    {
        process.start(QStringLiteral(QUILLON_FAST_SERVER_PATH),
                      QStringList{QStringLiteral("--listing"), QString::number(listed)} + files);
        if (process.waitForReadyRead(10000)) {
            const QByteArray line = process.readLine().trimmed();
            port = line.startsWith("port ") ? line.mid(5).toUShort() : 0;
        }
    }
    ~FastServer()
    {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    quint16 port = 0;
};

} // namespace

class BenchPeersTest : public QObject {
    Q_OBJECT

private slots:
    void fastServerListsUnstuffedSizesAndSendsTheFileAsItIs();
    void bareLoopStopsAtTheEndWhereverTheReadsCut_data();
    void bareLoopStopsAtTheEndWhereverTheReadsCut();
};

void BenchPeersTest::fastServerListsUnstuffedSizesAndSendsTheFileAsItIs()
{
    QTemporaryDir dir;
    // Three stuffed lines, the first at the very start: the message has three octets fewer.
    const QByteArray stuffed = "..first\r\nSubject: x\r\n\r\nbody\r\n..\r\n...two\r\nend\r\n";
    const QString message = dir.filePath(QStringLiteral("m1"));
    QFile file(message);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stuffed);
    file.close();
    FastServer server({message}, 2);
    QVERIFY(server.port != 0);

    bench::BareLoop client;
    QVERIFY(client.logIn(server.port, "learner", "secret"));
    const std::string out = dir.filePath(QStringLiteral("out")).toStdString();
    int64_t octets = 0;
    QVERIFY(client.timed("LIST", out, &octets) >= 0);
    const qsizetype size = stuffed.size() - 3;
    QCOMPARE(fileBytes(QString::fromStdString(out)),
             "+OK 3 messages\r\n1 " + QByteArray::number(size) + "\r\n2 200\r\n3 201\r\n.\r\n");
    QVERIFY(client.timed("RETR 1", out, &octets) >= 0);
    const QByteArray retr = "+OK " + QByteArray::number(size) + " octets\r\n" + stuffed + ".\r\n";
    QCOMPARE(fileBytes(QString::fromStdString(out)), retr);
    QCOMPARE(octets, int64_t(retr.size()));
    client.quit();
}

void BenchPeersTest::bareLoopStopsAtTheEndWhereverTheReadsCut_data()
{
    QTest::addColumn<qsizetype>("piece");
    for (qsizetype piece : {1, 2, 3, 4, 5, 6, 7, 64})
        QTest::addRow("pieces of %lld", qlonglong(piece)) << piece;
}

void BenchPeersTest::bareLoopStopsAtTheEndWhereverTheReadsCut()
{
    QFETCH(qsizetype, piece);
    // Near-ends that are not the end: a stuffed dot line, a CR LF "." without its CR LF.
    const QByteArray reply = "+OK 30 octets\r\n..\r\nline\r\n.x\r\n.\r\r\nlast\r\n.\r\n";
    auto server = std::make_unique<ScriptedPop3Server>();
    QVERIFY(server->listen());
    server->answer("RETR 1", reply, piece);
    const quint16 port = server->port();
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("out")).toStdString();

    // The loop blocks; the scripted server needs this thread's event loop meanwhile.
    bool loggedIn = false;
    double ms = -1;
    int64_t octets = 0;
    std::atomic<bool> done{false};
    std::thread client([&] {
        bench::BareLoop loop;
        loggedIn = loop.logIn(port, "learner", "secret");
        if (loggedIn)
            ms = loop.timed("RETR 1", out, &octets);
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    server.reset(); // a loop still reading then sees the connection end
    client.join();
    QVERIFY(finished);
    QVERIFY(loggedIn);
    QVERIFY(ms >= 0);
    QCOMPARE(octets, int64_t(reply.size()));
    QCOMPARE(fileBytes(QString::fromStdString(out)), reply);
}

QTEST_GUILESS_MAIN(BenchPeersTest)
#include "BenchPeersTest.moc"
