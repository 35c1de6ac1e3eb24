// What the demo server tells an observer of each connection, in process: a real server on a
// loopback port, a real socket as the client.
#include "SessionObserver.h"
#include "Accounts.h"
#include "DemoServer.h"
#include "MailStore.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Recorder : SessionObserver {
    QStringList events;
    QList<SessionReport> reports;
    void opened(int connection, const QHostAddress& peer) override
    {
        events.append(u"opened %1 %2"_s.arg(connection).arg(peer.toString()));
    }
    void encrypted(int connection, const QString& protocol) override
    {
        events.append(u"encrypted %1 %2"_s.arg(connection).arg(protocol));
    }
    void answered(const SessionReport& report) override
    {
        events.append(u"answered %1"_s.arg(report.connection));
        reports.append(report);
    }
    void closed(int connection) override { events.append(u"closed %1"_s.arg(connection)); }
};

// A client of the server on the same event loop: it sends, and the test waits for the
// observer.
struct Client {
    explicit Client(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    void send(const QByteArray& line) { socket.write(line + "\r\n"); }
    QByteArray greeting()
    {
        for (int i = 0; i < 100 && !received.contains("\r\n"); ++i) {
            QTest::qWait(20);
            received += socket.readAll();
        }
        return received.left(received.indexOf("\r\n"));
    }
    QTcpSocket socket;
    QByteArray received;
};

} // namespace

class SessionObserverTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsEachReply_data();
    void reportsEachReply();
    void apopDigestIsMasked();
    void opensAndClosesInOrder();
    void endSessionFromOutside();

private:
    std::unique_ptr<MailStore> store_;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<DemoServer> server_;
    Recorder recorder_;
};

void SessionObserverTest::init()
{
    store_ = std::make_unique<MailStore>(MailStore::builtIn());
    accounts_ = std::make_unique<Accounts>(store_.get(),
                                           QList<Credentials>{{"ann", "secret ann"}, {"bob", "b"}});
    ServerOptions options;
    options.port = 0;
    options.authFailureDelayMs = 0;
    server_ = std::make_unique<DemoServer>(accounts_.get(), options, nullptr, LogSink());
    server_->setObserver(&recorder_);
    QString error;
    bool inUse = false;
    QVERIFY2(server_->listen(&error, &inUse), qPrintable(error));
    recorder_ = Recorder();
}

void SessionObserverTest::cleanup()
{
    server_.reset();
}

void SessionObserverTest::reportsEachReply_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<int>("failures");

    using S = Pop3Session::State;
    QTest::newRow("login") << QByteArrayList{"USER ann", "PASS secret ann", "STAT"}
                           << QByteArrayList{"USER ann", "PASS ****", "STAT"} << "ann"_ba
                           << int(S::Transaction) << true << 0;
    QTest::newRow("wrong password")
        << QByteArrayList{"USER ann", "PASS nope"} << QByteArrayList{"USER ann", "PASS ****"}
        << "ann"_ba << int(S::Authorization) << false << 1;
    QTest::newRow("sasl plain, initial response")
        << QByteArrayList{"AUTH PLAIN " + QByteArray("\0bob\0b", 6).toBase64()}
        << QByteArrayList{"AUTH PLAIN ****"} << "bob"_ba << int(S::Transaction) << true << 0;
    QTest::newRow("sasl login, responses")
        << QByteArrayList{"AUTH LOGIN", "Ym9i", "Yg=="}
        << QByteArrayList{"AUTH LOGIN", "(a response to AUTH)", "(a response to AUTH)"} << "bob"_ba
        << int(S::Transaction) << true << 0;
    QTest::newRow("quit after dele") << QByteArrayList{"USER bob", "PASS b", "DELE 1", "QUIT"}
                                     << QByteArrayList{"USER bob", "PASS ****", "DELE 1", "QUIT"}
                                     << "bob"_ba << int(S::Update) << false << 0;
}

void SessionObserverTest::reportsEachReply()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, user);
    QFETCH(int, state);
    QFETCH(bool, lock);
    QFETCH(int, failures);

    Client client(server_->port());
    QVERIFY(client.greeting().startsWith("+OK"));
    for (const QByteArray& line : lines)
        client.send(line);
    QTRY_COMPARE(recorder_.reports.size(), commands.size());
    QByteArrayList seen;
    for (const SessionReport& r : std::as_const(recorder_.reports))
        seen.append(r.command);
    QCOMPARE(seen, commands);
    const SessionReport& last = recorder_.reports.constLast();
    QCOMPARE(last.user, user);
    QCOMPARE(int(last.state), state);
    QCOMPARE(last.holdsLock, lock);
    QCOMPARE(last.failedLogins, failures);
    QVERIFY(!last.reply.isEmpty());
    for (const SessionReport& r : std::as_const(recorder_.reports)) {
        QVERIFY(!r.command.contains("secret"));
        QVERIFY(!r.reply.contains("secret"));
    }
}

void SessionObserverTest::apopDigestIsMasked()
{
    Client client(server_->port());
    const QByteArray greeting = client.greeting();
    const QByteArray stamp = greeting.mid(greeting.indexOf('<'));
    const QByteArray digest =
        QCryptographicHash::hash(stamp + "secret ann", QCryptographicHash::Md5).toHex();
    client.send("APOP ann " + digest);
    QTRY_COMPARE(recorder_.reports.size(), 1);
    QCOMPARE(recorder_.reports[0].command, "APOP ann ****"_ba);
    QCOMPARE(recorder_.reports[0].user, "ann"_ba);
    QVERIFY(recorder_.reports[0].holdsLock);
    QCOMPARE(maskedCommand("apop ann"), "apop ann ****"_ba);
}

void SessionObserverTest::opensAndClosesInOrder()
{
    {
        Client client(server_->port());
        QVERIFY(client.greeting().startsWith("+OK"));
        client.send("QUIT");
        QTRY_COMPARE(recorder_.events.size(), 3);
    }
    QCOMPARE(recorder_.events,
             (QStringList{u"opened 1 127.0.0.1"_s, u"answered 1"_s, u"closed 1"_s}));
}

void SessionObserverTest::endSessionFromOutside()
{
    Client client(server_->port());
    QVERIFY(client.greeting().startsWith("+OK"));
    client.send("USER ann");
    client.send("PASS secret ann");
    client.send("DELE 1");
    QTRY_COMPARE(recorder_.reports.size(), 3);
    QVERIFY(server_->endSession(1, "the teacher ended this session"));
    QTRY_VERIFY(recorder_.events.contains(u"closed 1"_s));
    QTRY_VERIFY(client.socket.state() == QAbstractSocket::UnconnectedState ||
                client.received.contains("-ERR the teacher"));
    client.received += client.socket.readAll();
    QVERIFY(client.received.endsWith("-ERR the teacher ended this session\r\n"));
    QVERIFY(!server_->endSession(1, "again"));
    // The DELE mark went with the session, and the lock too.
    Accounts::Account* ann = accounts_->find("ann");
    QVERIFY(!ann->locked);
    QVERIFY(!ann->removed.contains(true));
}

QTEST_GUILESS_MAIN(SessionObserverTest)
#include "SessionObserverTest.moc"
