// The real socket against peers in this process, over loopback.
#include "common/EventGate.h"
#include "session/TcpWinsock.h"
#include "support/WinsockRecorder.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

QList<QByteArray> expected(std::initializer_list<const char*> lines)
{
    return WinsockRecorder::expected(lines);
}

// A descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int descriptor) : fd(descriptor) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

quint16 boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

class WinsockTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectsAndExchangesData();
    void dataArrivalTakesEverythingWaiting();
    void sendDataFailsWithoutConnection();
    void closeRaisesNoCloseEventAndAllowsReconnect();
    void connectWhileOpenClosesTheOldConnection();
    void serverCloseRaisesCloseAfterData();
    void longDataComesWholeAndInOrderBeforeClose();
    void serverResetRaisesError();
    void refusedConnection();
    void unknownHost();
    void connectTimesOut();
    void eventsWaitWhileHandlerRuns();
    void bufferStaysBoundedWhileHandlerRuns();
    void eventsOfEndedConnectionAreDropped_data();
    void eventsOfEndedConnectionAreDropped();
    void errorNumbers_data();
    void errorNumbers();

private:
    void connectToServer();
    QTcpSocket* accept();
    QTcpSocket* clientSocket() const;
    void flushPosted() { QCoreApplication::sendPostedEvents(winsock_.get(), QEvent::MetaCall); }

    EventGate gate_;
    std::unique_ptr<TcpWinsock> winsock_;
    std::unique_ptr<WinsockRecorder> recorder_;
    std::unique_ptr<QTcpServer> server_;
};

void WinsockTest::init()
{
    winsock_ = std::make_unique<TcpWinsock>(gate_);
    recorder_ = std::make_unique<WinsockRecorder>(*winsock_);
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost));
    winsock_->RemoteHost = QStringLiteral("127.0.0.1");
    winsock_->RemotePort = server_->serverPort();
}

void WinsockTest::cleanup()
{
    winsock_.reset();
    recorder_.reset();
    server_.reset();
}

void WinsockTest::connectToServer()
{
    winsock_->Connect();
    QVERIFY(recorder_->events.isEmpty()); // Connect returns before the outcome
    QTRY_COMPARE(recorder_->events, expected({"connect"}));
}

QTcpSocket* WinsockTest::accept()
{
    if (!server_->hasPendingConnections() && !server_->waitForNewConnection(5000))
        return nullptr;
    QTcpSocket* peer = server_->nextPendingConnection();
    peer->setParent(server_.get());
    return peer;
}

// The socket of the current connection; earlier ones may still wait for deletion.
QTcpSocket* WinsockTest::clientSocket() const
{
    const auto sockets = winsock_->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    return sockets.isEmpty() ? nullptr : sockets.last();
}

void WinsockTest::connectsAndExchangesData()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);

    QVERIFY(winsock_->SendData("USER learner\r\n"));
    QVERIFY(winsock_->SendData("PASS secret\r\n"));
    QTRY_COMPARE(peer->bytesAvailable(), qint64(27));
    QCOMPARE(peer->readAll(), QByteArray("USER learner\r\nPASS secret\r\n"));

    peer->write("+OK ready\r\n");
    QTRY_COMPARE(recorder_->events, expected({"connect", "data +OK ready\r\n"}));
    QCOMPARE(winsock_->GetData(), QByteArray());
}

void WinsockTest::dataArrivalTakesEverythingWaiting()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);
    QTcpSocket* client = clientSocket();
    QVERIFY(client);

    {
        // Pieces that arrive while a handler runs make one event, which takes them all.
        EventGate::Scope handler(gate_);
        peer->write("+OK 2 ");
        QTRY_COMPARE(client->bytesAvailable(), qint64(6));
        flushPosted();
        peer->write("320\r\n");
        QTRY_COMPARE(client->bytesAvailable(), qint64(11));
        flushPosted();
        QCOMPARE(recorder_->events, expected({"connect"}));
    }
    QCOMPARE(recorder_->events, expected({"connect", "data +OK 2 320\r\n"}));
}

void WinsockTest::sendDataFailsWithoutConnection()
{
    QVERIFY(!winsock_->SendData("NOOP\r\n"));
    connectToServer();
    winsock_->Close();
    QVERIFY(!winsock_->SendData("NOOP\r\n"));
    QCOMPARE(winsock_->GetData(), QByteArray());
    winsock_->Close(); // closing again succeeds quietly
}

void WinsockTest::closeRaisesNoCloseEventAndAllowsReconnect()
{
    connectToServer();
    QTcpSocket* first = accept();
    QVERIFY(first);

    // What was sent just before (QUIT as the window closes) still reaches the server.
    QVERIFY(winsock_->SendData("QUIT\r\n"));
    winsock_->Close();
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState); // ended at once
    QCOMPARE(first->readAll(), QByteArray("QUIT\r\n"));
    flushPosted();
    QCOMPARE(recorder_->events, expected({"connect"}));

    winsock_->Connect();
    QTRY_COMPARE(recorder_->events, expected({"connect", "connect"}));
    QTcpSocket* second = accept();
    QVERIFY(second);
    QVERIFY(winsock_->SendData("NOOP\r\n"));
    QTRY_COMPARE(second->bytesAvailable(), qint64(6));
    QCOMPARE(second->readAll(), QByteArray("NOOP\r\n"));
    second->write("+OK\r\n");
    QTRY_COMPARE(recorder_->events, expected({"connect", "connect", "data +OK\r\n"}));
}

void WinsockTest::connectWhileOpenClosesTheOldConnection()
{
    connectToServer();
    QTcpSocket* first = accept();
    QVERIFY(first);

    winsock_->Connect();
    QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(recorder_->events, expected({"connect", "connect"}));
}

void WinsockTest::serverCloseRaisesCloseAfterData()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);

    peer->write("+OK bye\r\n");
    peer->disconnectFromHost();
    QTRY_COMPARE(recorder_->events, expected({"connect", "data +OK bye\r\n", "close"}));
    QVERIFY(!winsock_->SendData("NOOP\r\n"));
    winsock_->Close();
}

// Megabytes in many pieces, far more than Qt's socket holds of each: every octet once, in
// the order sent, each event with what it announced, then the close.
void WinsockTest::longDataComesWholeAndInOrderBeforeClose()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);

    QByteArray message;
    for (int i = 0; message.size() < (3 << 20); ++i)
        message += "line " + QByteArray::number(i).rightJustified(7, '0') + "\r\n";
    peer->write(message);
    peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(recorder_->events.endsWith("close"), 20000);

    const QList<QByteArray>& events = recorder_->events;
    QCOMPARE(events.first(), QByteArray("connect"));
    QByteArray received;
    for (qsizetype i = 1; i + 1 < events.size(); ++i) {
        QVERIFY2(events[i].startsWith("data "), events[i].left(40).constData());
        received += events[i].sliced(5);
    }
    QVERIFY(events.size() > 3); // it did come in pieces
    QCOMPARE(received.size(), message.size());
    QVERIFY(received == message);
}

void WinsockTest::serverResetRaisesError()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);

    // A zero linger time makes the close a reset (RST) rather than an orderly FIN.
    const linger abortive{1, 0};
    QCOMPARE(::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                          sizeof abortive),
             0);
    peer->abort();
    QTRY_COMPARE(recorder_->events, expected({"connect", "error 10054"}));
}

void WinsockTest::refusedConnection()
{
    // A port that is bound but not listening answers every SYN with a reset.
    Fd bound(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(0);
    QCOMPARE(::bind(bound.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    winsock_->RemotePort = boundPort(bound.fd);

    winsock_->Connect();
    QTRY_COMPARE(recorder_->events, expected({"error 10061"}));
    QVERIFY(!winsock_->SendData("NOOP\r\n"));
    winsock_->Close();
}

void WinsockTest::unknownHost()
{
    winsock_->setConnectTimeout(60000);
    winsock_->RemoteHost = QStringLiteral("no-such-host.invalid");
    winsock_->Connect();
    QTRY_COMPARE_WITH_TIMEOUT(recorder_->events, expected({"error 11001"}), 60000);
}

void WinsockTest::connectTimesOut()
{
    // A listener whose accept queue is full: Linux drops further SYNs, so a connect hangs.
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(0);
    QCOMPARE(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener.fd, 0), 0);
    const quint16 port = boundPort(listener.fd);
    std::vector<std::unique_ptr<Fd>> fillers;
    for (int i = 0; i < 2; ++i) {
        auto filler = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in target = loopback(port);
        // Non-blocking: the handshake is under way, or done if the backlog took it.
        const int connected =
            ::connect(filler->fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
        QVERIFY(connected == 0 || errno == EINPROGRESS);
        fillers.push_back(std::move(filler));
    }

    winsock_->setConnectTimeout(300);
    winsock_->RemotePort = port;
    winsock_->Connect();
    QTRY_COMPARE(recorder_->events, expected({"error 10060"}));
    QVERIFY(!winsock_->SendData("NOOP\r\n"));
    winsock_->Close();

    // The socket works again afterwards.
    winsock_->RemotePort = server_->serverPort();
    winsock_->Connect();
    QTRY_COMPARE(recorder_->events, expected({"error 10060", "connect"}));
}

void WinsockTest::eventsWaitWhileHandlerRuns()
{
    {
        EventGate::Scope handler(gate_); // as while a modal box of a handler waits
        winsock_->Connect();
        QTRY_VERIFY(clientSocket() && clientSocket()->state() == QAbstractSocket::ConnectedState);
        flushPosted();
        QCOMPARE(recorder_->events, expected({}));
    }
    QCOMPARE(recorder_->events, expected({"connect"}));

    QTcpSocket* peer = accept();
    QVERIFY(peer);
    {
        EventGate::Scope handler(gate_);
        peer->write("+OK bye\r\n");
        peer->disconnectFromHost();
        QTRY_COMPARE(clientSocket()->state(), QAbstractSocket::UnconnectedState);
        flushPosted();
        QCOMPARE(recorder_->events, expected({"connect"}));
    }
    // In order, and the bytes are still there for the handler to take.
    QCOMPARE(recorder_->events, expected({"connect", "data +OK bye\r\n", "close"}));
}

// While a handler waits nobody takes the bytes; the socket must not hold a whole large
// message meanwhile, and nothing may be lost once the handler ends.
void WinsockTest::bufferStaysBoundedWhileHandlerRuns()
{
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);
    QTcpSocket* client = clientSocket();
    QVERIFY(client);

    const QByteArray message(8 << 20, 'x');
    {
        EventGate::Scope handler(gate_);
        peer->write(message);
        QTRY_VERIFY(client->bytesAvailable() > 0);
        QTest::qWait(300); // let the event loop read whatever it would read
        QVERIFY(client->bytesAvailable() <= qint64(1) << 20);
    }
    const auto received = [this] {
        qint64 total = 0;
        for (const QByteArray& event : recorder_->events) {
            if (event.startsWith("data "))
                total += event.size() - 5;
        }
        return total;
    };
    QTRY_COMPARE_WITH_TIMEOUT(received(), qint64(message.size()), 20000);
}

void WinsockTest::eventsOfEndedConnectionAreDropped_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("Close") << false;
    QTest::newRow("new Connect") << true;
}

void WinsockTest::eventsOfEndedConnectionAreDropped()
{
    QFETCH(bool, reconnect);
    connectToServer();
    QTcpSocket* peer = accept();
    QVERIFY(peer);
    QTcpSocket* client = clientSocket();
    {
        EventGate::Scope handler(gate_);
        peer->write("+OK late\r\n");
        peer->disconnectFromHost();
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        flushPosted(); // DataArrival and Close of the first connection wait in the gate
        if (reconnect)
            winsock_->Connect();
        else
            winsock_->Close();
    }
    if (reconnect)
        QTRY_COMPARE(recorder_->events, expected({"connect", "connect"}));
    flushPosted();
    QCOMPARE(recorder_->events,
             reconnect ? expected({"connect", "connect"}) : expected({"connect"}));
}

void WinsockTest::errorNumbers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("number");
    QTest::newRow("host not found")
        << int(QAbstractSocket::HostNotFoundError) << QString() << int(Winsock::HostNotFound);
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << QString()
                             << int(Winsock::ConnectionRefused);
    QTest::newRow("time-out") << int(QAbstractSocket::SocketTimeoutError) << QString()
                              << int(Winsock::TimedOut);
    QTest::newRow("network unreachable")
        << int(QAbstractSocket::NetworkError) << QStringLiteral("Network unreachable")
        << int(Winsock::NetworkUnreachable);
    QTest::newRow("system connect time-out")
        << int(QAbstractSocket::NetworkError) << QStringLiteral("Connection timed out")
        << int(Winsock::TimedOut);
    QTest::newRow("host unreachable")
        << int(QAbstractSocket::NetworkError) << QStringLiteral("Host unreachable")
        << int(Winsock::HostUnreachable);
    QTest::newRow("reset") << int(QAbstractSocket::RemoteHostClosedError) << QString()
                           << int(Winsock::ConnectionReset);
    QTest::newRow("access") << int(QAbstractSocket::SocketAccessError) << QString()
                            << int(Winsock::OtherFailure);
    QTest::newRow("unknown") << int(QAbstractSocket::UnknownSocketError) << QString()
                             << int(Winsock::OtherFailure);
}

void WinsockTest::errorNumbers()
{
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(int, number);
    QCOMPARE(TcpWinsock::ErrorNumber(QAbstractSocket::SocketError(error), detail), number);
}

QTEST_GUILESS_MAIN(WinsockTest)
#include "WinsockTest.moc"
