// quillon-demo-bench: the demo server against a Dovecot of its own on loopback, with the same
// 256 MB message: the time of one RETR on each, read by the same bare client, and the demo
// server's resident memory at start and under 100 clients that ask for the message and never
// read a byte of it; then a classroom of 200 learners at work with the teacher's page open:
// the server's memory, and how soon each command shows on the page.
#include "ClassroomLoad.h"
#include "demo-server/DemoServerProcess.h"
#include "demo-server/PosixClient.h"
#include "support/DovecotServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 MessageSize = 256 * MiB;
constexpr int Stalled = 100;
constexpr int WaitMs = 120000;

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

// CR LF line ends, so that neither server changes a line end, and a line beginning with "."
// now and then, which both byte-stuff.
QByteArray makeMessage()
{
    QByteArray message = "From: bench@example.invalid\r\nSubject: 256 MB\r\n\r\n";
    const QByteArray line = QByteArray(72, 'x') + "\r\n";
    const QByteArray dotLine = "." + QByteArray(71, 'y') + "\r\n";
    message.reserve(MessageSize);
    for (qint64 i = 0; message.size() + line.size() <= MessageSize; ++i)
        message += i % 64 == 63 ? dotLine : line;
    return message;
}

// One logged-in connection that reads each reply with large reads and no unstuffing.
class BareClient {
public:
    BareClient(quint16 port, const QByteArray& user, const QByteArray& password) : socket_(port)
    {
        ok_ = socket_.connected() && line().startsWith("+OK") &&
              command("USER " + user).startsWith("+OK") &&
              command("PASS " + password).startsWith("+OK");
    }
    bool ok() const { return ok_; }
    // Milliseconds from sending RETR to the final "." line, and the octets that came.
    double retr(qint64* octets)
    {
        QElapsedTimer clock;
        clock.start();
        socket_.send("RETR 1\r\n");
        QByteArray tail;
        *octets = 0;
        for (;;) {
            const QByteArrayView piece = socket_.receive(WaitMs);
            if (piece.isEmpty())
                return -1;
            *octets += piece.size();
            tail.append(piece.last(qMin<qsizetype>(5, piece.size())));
            tail = tail.right(5);
            if (tail == "\r\n.\r\n")
                return double(clock.nsecsElapsed()) / 1e6;
        }
    }

private:
    QByteArray command(const QByteArray& text)
    {
        socket_.send(text + "\r\n");
        return line();
    }
    QByteArray line()
    {
        QByteArray reply;
        while (!reply.endsWith("\r\n")) {
            const QByteArrayView piece = socket_.receive(WaitMs, 1);
            if (piece.isEmpty())
                break;
            reply += piece;
        }
        return reply;
    }
    PosixClient socket_;
    bool ok_ = false;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of `reps` RETR after one untimed run that warms the caches.
double timeRetr(quint16 port, const QByteArray& user, const QByteArray& password, int reps)
{
    BareClient client(port, user, password);
    if (!client.ok())
        return -1;
    qint64 octets = 0;
    if (client.retr(&octets) < 0 || octets < MessageSize)
        return -1;
    QList<double> runs;
    for (int r = 0; r < reps; ++r)
        runs.append(client.retr(&octets));
    return runs.contains(-1) ? -1 : median(runs);
}

QString mb(qint64 kb)
{
    return kb < 0 ? QStringLiteral("?") : QStringLiteral("%1 MB").arg(double(kb) / 1024, 0, 'f', 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("The demo server against Dovecot."));
    args.addHelpOption();
    args.addOption({QStringLiteral("reps"), QStringLiteral("Timed runs (default 5)."),
                    QStringLiteral("N"), QStringLiteral("5")});
    args.addOption({QStringLiteral("classroom"),
                    QStringLiteral("Only the classroom with the teacher's page open.")});
    args.process(app);
    const int reps = qMax(1, args.value(QStringLiteral("reps")).toInt());
    constexpr int Learners = 200;
    constexpr int Commands = 25;
    if (args.isSet(QStringLiteral("classroom"))) {
        say(QStringLiteral("%1 learners with the teacher's page open...").arg(Learners));
        say(QStringLiteral("| | demo server | target |\n|---|---|---|"));
        for (const QString& row : classroomLoad(Learners, Commands))
            say(row);
        return 0;
    }

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("mailbox"))) {
        std::fprintf(stderr, "quillon-demo-bench: no temporary folder\n");
        return 1;
    }
    say(QStringLiteral("Writing a 256 MB message..."));
    const QByteArray message = makeMessage();
    {
        QFile file(dir.filePath(QStringLiteral("mailbox/1.eml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size()) {
            std::fprintf(stderr, "quillon-demo-bench: cannot write the message\n");
            return 1;
        }
        QFile users(dir.filePath(QStringLiteral("users.txt")));
        if (!users.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i <= Stalled; ++i)
            users.write("learner" + QByteArray::number(i) + " pw\n");
    }

    DemoServerProcess demo({QStringLiteral("--mailbox"), dir.filePath(QStringLiteral("mailbox")),
                            QStringLiteral("--users"), dir.filePath(QStringLiteral("users.txt"))});
    if (!demo.ready()) {
        std::fprintf(stderr, "quillon-demo-bench: the demo server did not start\n");
        return 1;
    }
    const qint64 startKb = processStatusKb(demo.pid(), "VmRSS");

    say(QStringLiteral("RETR on the demo server..."));
    const double ours = timeRetr(demo.port(), "learner0", "pw", reps);
    double dovecotMs = -1;
    if (DovecotServer::available()) {
        say(QStringLiteral("RETR on Dovecot..."));
        DovecotServer dovecot({message});
        QString error;
        if (dovecot.start(&error))
            dovecotMs = timeRetr(dovecot.port(), dovecot.user().toUtf8(),
                                 dovecot.password().toUtf8(), reps);
        else
            std::fprintf(stderr, "quillon-demo-bench: %s\n", qPrintable(error));
    } else {
        std::fprintf(stderr, "quillon-demo-bench: Dovecot cannot run here (it needs root and "
                             "dovecot-pop3d); the demo server alone\n");
    }

    say(QStringLiteral("%1 clients that never read...").arg(Stalled));
    std::vector<std::unique_ptr<PosixClient>> stalled;
    for (int i = 1; i <= Stalled; ++i) {
        // A small receive buffer, so that the system does not hold the replies instead.
        auto client = std::make_unique<PosixClient>(demo.port(), 64 * 1024);
        client->send("USER learner" + QByteArray::number(i) + "\r\nPASS pw\r\nRETR 1\r\n");
        stalled.push_back(std::move(client));
    }
    QElapsedTimer waited;
    waited.start();
    while (demo.log().count("the client takes the reply slower") < Stalled &&
           waited.elapsed() < WaitMs)
        QThread::msleep(50);
    const qint64 stalledKb = processStatusKb(demo.pid(), "VmRSS");
    const qint64 peakKb = processStatusKb(demo.pid(), "VmHWM");
    stalled.clear();
    demo.stop();

    auto ms = [](double v) {
        return v < 0 ? QStringLiteral("failed") : QStringLiteral("%1 ms").arg(v, 0, 'f', 0);
    };
    say(QString());
    say(QStringLiteral("| | demo server | Dovecot | ratio | target |"));
    say(QStringLiteral("|---|---|---|---|---|"));
    say(QStringLiteral("| RETR of 256 MB, median of %1 | %2 | %3 | %4 | at most 1.2 |")
            .arg(reps)
            .arg(ms(ours), ms(dovecotMs),
                 ours > 0 && dovecotMs > 0 ? QString::number(ours / dovecotMs, 'f', 2)
                                           : QStringLiteral("-")));
    say(QStringLiteral("| resident at start, the message counted | %1 | | | |").arg(mb(startKb)));
    say(QStringLiteral("| resident with %1 clients that never read | %2 | | | under 200 MB |")
            .arg(Stalled)
            .arg(mb(stalledKb)));
    say(QStringLiteral("| peak resident over the whole run | %1 | | | under 200 MB |")
            .arg(mb(peakKb)));

    say(QString());
    say(QStringLiteral("%1 learners with the teacher's page open...").arg(Learners));
    say(QStringLiteral("| | demo server | target |\n|---|---|---|"));
    for (const QString& row : classroomLoad(Learners, Commands))
        say(row);
    return 0;
}
