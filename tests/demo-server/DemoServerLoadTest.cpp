// The real quillon-demo-server under clients that no one would write by hand: many that ask
// for a large message and never read a byte of it, and thousands that connect at once.
#include "DemoServerProcess.h"
#include "PosixClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A message of about `size` octets with CR LF line ends and a line beginning with "." now
// and then, so that byte-stuffing has work to do.
QByteArray largeMessage(qint64 size)
{
    QByteArray message = "Subject: large\r\n\r\n";
    const QByteArray line = QByteArray(72, 'x') + "\r\n";
    const QByteArray dotLine = "." + QByteArray(71, 'y') + "\r\n";
    message.reserve(size + line.size());
    for (qint64 i = 0; message.size() < size; ++i)
        message += i % 50 == 49 ? dotLine : line;
    return message;
}

} // namespace

class DemoServerLoadTest : public QObject {
    Q_OBJECT
private slots:
    void neverReadingClientsHoldLittleMemory();
    void thousandsConnectingAtOnceAreAllGreeted();
    void outOfDescriptorsWaitsForOneToBeFreed();
    void softDescriptorLimitIsRaisedToTheHardOne();
};

namespace {

// The processor time a process has used so far, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

QByteArray greetingOf(PosixClient& client)
{
    QByteArray line;
    while (!line.endsWith("\r\n")) {
        const QByteArrayView piece = client.receive(Patience);
        if (piece.isEmpty())
            break;
        line += piece;
    }
    return line;
}

} // namespace

void DemoServerLoadTest::neverReadingClientsHoldLittleMemory()
{
#ifdef QUILLON_SANITIZED
    QSKIP("under the sanitizers their own bookkeeping decides the resident size");
#endif
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 MessageSize = 64 * MiB;
    constexpr int Clients = 20;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("mailbox")));
    {
        QFile file(dir.filePath(QStringLiteral("mailbox/large.eml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(largeMessage(MessageSize)) >= MessageSize);
    }
    QFile users(dir.filePath(QStringLiteral("users.txt")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    for (int i = 0; i < Clients; ++i)
        users.write("learner" + QByteArray::number(i) + " pw\n");
    users.close();
    DemoServerProcess server({QStringLiteral("--mailbox"), dir.filePath(QStringLiteral("mailbox")),
                              QStringLiteral("--users"), users.fileName()});
    QVERIFY(server.ready());

    // The mailbox was counted at start, not loaded.
    const qint64 startKb = processStatusKb(server.pid(), "VmRSS");
    QVERIFY(startKb > 0);
    QVERIFY2(startKb < MessageSize / 2 / 1024, qPrintable(QString::number(startKb)));

    std::vector<std::unique_ptr<PosixClient>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<PosixClient>(server.port(), 16 * 1024));
        QVERIFY(clients.back()->connected());
        QVERIFY(clients.back()->send("USER learner" + QByteArray::number(i) +
                                     "\r\nPASS pw\r\nRETR 1\r\n"));
    }
    // Each connection says once when its reply waits for the client: from then on it holds
    // what it holds, and nothing more is read from the file.
    QTRY_COMPARE_WITH_TIMEOUT(server.log().count("the client takes the reply slower"), Clients,
                              Patience);
    const qint64 loadedKb = processStatusKb(server.pid(), "VmRSS");
    // Holding the reply whole would be more than 64 MB a client; about 1 MB at most is allowed.
    QVERIFY2(loadedKb - startKb < Clients * 1024,
             qPrintable(QStringLiteral("%1 kB at start, %2 kB with %3 clients that never read")
                            .arg(startKb)
                            .arg(loadedKb)
                            .arg(Clients)));
    clients.clear();
    QCOMPARE(server.stop(), 0);
}

void DemoServerLoadTest::thousandsConnectingAtOnceAreAllGreeted()
{
    constexpr int Connections = 3000;
    QVERIFY2(allowDescriptors(Connections + 100), "this test needs 3,100 descriptors");
    DemoServerProcess server;
    QVERIFY(server.ready());

    // Descriptors closed whatever the test's outcome.
    struct Clients {
        ~Clients()
        {
            for (const pollfd& p : fds)
                ::close(p.fd);
        }
        std::vector<pollfd> fds;
    } clients;
    const sockaddr_in address = PosixClient::loopback(server.port());
    for (int i = 0; i < Connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        clients.fds.push_back({fd, POLLIN, 0});
        const int connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        QVERIFY2(connected == 0 || errno == EINPROGRESS, std::strerror(errno));
    }
    // Every one of them waits for its greeting line at the same time.
    std::vector<QByteArray> received(Connections);
    int greeted = 0;
    int lost = 0;
    const QDeadlineTimer deadline(3 * Patience);
    while (greeted + lost < Connections && !deadline.hasExpired()) {
        if (::poll(clients.fds.data(), clients.fds.size(), 100) <= 0)
            continue;
        for (int i = 0; i < Connections; ++i) {
            pollfd& p = clients.fds[i];
            if (p.events == 0 || p.revents == 0)
                continue;
            char piece[512];
            const ssize_t n = ::recv(p.fd, piece, sizeof piece, 0);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n > 0)
                received[i].append(piece, n);
            if (n <= 0 || received[i].endsWith("\r\n")) {
                p.events = 0; // done with this one
                received[i].startsWith("+OK Quillon demo POP3 server ready <") ? ++greeted : ++lost;
            }
        }
    }
    QCOMPARE(lost, 0);
    QCOMPARE(greeted, Connections);
    QVERIFY(!server.log().contains("cannot accept"));
    QCOMPARE(server.stop(), 0);
}

// A classroom larger than the descriptors the server may have: the clients beyond them wait
// in the queue, the server neither spins nor fills its log, and greets them as soon as
// others leave.
void DemoServerLoadTest::outOfDescriptorsWaitsForOneToBeFreed()
{
    constexpr rlim_t Descriptors = 64;
    constexpr int Clients = 100;
    DemoServerProcess server({QStringLiteral("--tls-listen"), QStringLiteral("none")}, {},
                             Descriptors);
    QVERIFY(server.ready());
    std::vector<std::unique_ptr<PosixClient>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<PosixClient>(server.port()));
        QVERIFY(clients.back()->connected());
    }
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("cannot accept a connection now"), Patience);

    // Waiting costs nothing: a server that watched its socket all the while would use the
    // two seconds whole.
    const double before = processorSeconds(server.pid());
    QTest::qWait(2000);
    const double used = processorSeconds(server.pid()) - before;
    QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of processor time").arg(used)));

    // The first half leave; every one of the others is greeted.
    clients.erase(clients.begin(), clients.begin() + Clients / 2);
    for (auto& client : clients)
        QVERIFY(greetingOf(*client).startsWith("+OK Quillon demo POP3 server ready <"));
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("accepting connections again"), Patience);
    QCOMPARE(server.log().count("cannot accept a connection now"), 1);
    clients.clear();
    QCOMPARE(server.stop(), 0);
}

void DemoServerLoadTest::softDescriptorLimitIsRaisedToTheHardOne()
{
    rlimit own{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
    const rlim_t hard = std::min<rlim_t>(own.rlim_max, 4096);
    QVERIFY2(hard > 64, "this test needs a hard limit above 64 descriptors");
    DemoServerProcess server({QStringLiteral("--tls-listen"), QStringLiteral("none")}, {}, 64,
                             hard);
    QVERIFY(server.ready());
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.pid()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QByteArray line;
    for (const QByteArray& l : limits.readAll().split('\n')) {
        if (l.startsWith("Max open files"))
            line = l.simplified();
    }
    QCOMPARE(line, "Max open files " + QByteArray::number(hard) + ' ' + QByteArray::number(hard) +
                       " files");
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(DemoServerLoadTest)
#include "DemoServerLoadTest.moc"
