// quillon-bench: the real client (the main window, the real socket, the list parser and the
// retrieval writer) against the limits this machine sets, in one run: a fast POP3 server of
// our own (quillon-fast-server, plain and POP3S) and a Dovecot of its own on loopback as the
// peers, a bare receive loop (plain and over OpenSSL) as the floor, curl's pop3:// and
// pop3s:// as the established client, a Qt Widgets hello-world for start-up; offscreen,
// under an Xvfb of its own, and there with a screen reader listening on an AT-SPI bus of its
// own.
//
// The parent process starts the servers, Xvfb and the AT-SPI desktop and runs the bare loop
// and curl; our client runs in a child process of its own, one per session, so that its
// memory figures hold nothing but the client. The child takes one request at a time on its
// standard input, so that the clients' runs interleave while each stays logged in.
#include "BareLoop.h"
#include "BenchMemory.h"
#include "BenchProcesses.h"
#include "common/BufferReuse.h"
#include "session/Comments.h"
#include "support/DovecotServer.h"
#include "support/LiveWindow.h"
#include "support/TestCertificates.h"
#include "ui/DesktopShellOpener.h"
#include "ui/TranscriptView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/magic.h>
#include <memory>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using bench::AtSpiDesktop;
using bench::BareLoop;
using bench::ChildProcess;
using bench::PeakMemory;
using bench::say;
using bench::statusKb;
using bench::WaitMs;
using bench::Xvfb;

constexpr qint64 MiB = 1024 * 1024;

// The targets of the yardstick.
constexpr double RetrTarget = 1.2; // x the bare loop, 256 MB and more
constexpr qint64 RetrTargetSize = 256 * MiB;
constexpr qint64 RetrMemoryKb = 16 * 1024; // over the idle window
constexpr double FixedCostMs = 5;          // over the bare loop, for a message of:
constexpr qint64 FixedCostSize = 1024;
constexpr double TlsTarget = 1.2;     // x the bare OpenSSL loop, 256 MB
constexpr double TlsCurlTarget = 1.0; // x curl's pop3s://
constexpr qint64 TlsMaxSize = 256 * MiB;
constexpr double ListTarget = 1.2; // x curl
constexpr double LineTargetUs = 5; // per appended line
constexpr double LineTargetBytes = 100;
constexpr double StartupTarget = 1.3;          // x the hello-world, where the window is shown
constexpr double StartupOffscreenTarget = 1.5; // the same offscreen
// A start-up takes a tenth of a second, and one under Xvfb varies with the X server's own
// pace: it gets at least this many rounds, for a steadier median.
constexpr int StartupReps = 21;
constexpr int DovecotMaxListing = 300000;
constexpr qint64 DovecotMaxSize = 256 * MiB;

double median(QList<double> values)
{
    if (values.isEmpty() || values.contains(-1))
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of each repetition's own comparison, ours against the reference's run next to
// it: the machine's speed drifts over a measure, and comparing two medians would take in the
// drift.
double paired(const QList<double>& ours, const QList<double>& reference,
              const std::function<double(double, double)>& compare)
{
    if (ours.size() != reference.size() || ours.isEmpty())
        return -1;
    QList<double> values;
    for (qsizetype i = 0; i < ours.size(); ++i) {
        if (ours[i] < 0 || reference[i] < 0)
            return -1;
        values.append(compare(ours[i], reference[i]));
    }
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double pairedRatio(const QList<double>& ours, const QList<double>& reference)
{
    const double ratio =
        paired(ours, reference, [](double a, double b) { return b > 0 ? a / b : -1; });
    return ratio > 0 ? ratio : -1;
}

// Ours over the reference, in milliseconds; NaN when a run failed.
double pairedExcess(const QList<double>& ours, const QList<double>& reference)
{
    if (ours.size() != reference.size() || ours.isEmpty() || ours.contains(-1) ||
        reference.contains(-1))
        return std::numeric_limits<double>::quiet_NaN();
    return paired(ours, reference, [](double a, double b) { return a - b; });
}

double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// What the file system of a folder holds back is written out, so that no client's run pays
// for the writeback of the gigabyte that the run before it wrote.
void flushFileSystem(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

bool inMemory(const QString& dir)
{
    struct statfs info {};
    return ::statfs(QFile::encodeName(dir).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

QString placeName(const QString& dir)
{
    return inMemory(dir) ? QStringLiteral("tmpfs") : QStringLiteral("disk");
}

// ---- The mailbox ---------------------------------------------------------------------

// A message of exactly the given size, with CR LF line ends and a line beginning with "."
// now and then, which travels byte-stuffed. Made in blocks, so that a file of 1 GB never
// has to be in memory whole; stuffed: as it travels.
void makeMessage(qint64 size, int number, bool stuffed,
                 const std::function<void(const QByteArray&)>& write)
{
    const QByteArray head = "From: bench@example.invalid\r\nTo: learner@example.invalid\r\n"
                            "Subject: benchmark message " +
                            QByteArray::number(number) + "\r\n\r\n";
    QByteArray block;
    for (int i = 0; i < 64; ++i)
        block += i == 63 ? "." + QByteArray(71, 'y') + "\r\n" : QByteArray(72, 'x') + "\r\n";
    const QByteArray sent = stuffed ? QByteArray(block).insert(63 * 74, '.') : block;
    write(head);
    qint64 left = size - head.size();
    for (; left >= block.size() + 2; left -= block.size())
        write(sent);
    for (; left >= 74 + 2; left -= 74)
        write(QByteArray(72, 'x') + "\r\n");
    write(QByteArray(left - 2, 'z') + "\r\n");
}

QByteArray messageBytes(qint64 size, int number)
{
    QByteArray out;
    out.reserve(size);
    makeMessage(size, number, false, [&](const QByteArray& part) { out += part; });
    return out;
}

bool writeStuffedFile(const QString& path, qint64 size, int number)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    bool ok = true;
    QByteArray pending;
    makeMessage(size, number, true, [&](const QByteArray& part) {
        pending += part;
        if (pending.size() >= 4 * MiB) {
            ok = ok && file.write(pending) == pending.size();
            pending.clear();
        }
    });
    return ok && file.write(pending) == pending.size();
}

QString sizeText(qint64 octets)
{
    if (octets < MiB)
        return QStringLiteral("%1 KB").arg(octets / 1024);
    return octets >= 1024 * MiB && octets % (1024 * MiB) == 0
               ? QStringLiteral("%1 GB").arg(octets / (1024 * MiB))
               : QStringLiteral("%1 MB").arg(octets / MiB);
}

QString countText(qint64 n)
{
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return digits;
}

// ---- Our client, in the child process ----------------------------------------------------

// Calls check before every event the application delivers, and each time the event loop
// runs out of work.
class StateWatch : public QObject {
public:
    explicit StateWatch(std::function<void()> check) : check_(std::move(check))
    {
        qApp->installEventFilter(this);
        idle_ = QObject::connect(QAbstractEventDispatcher::instance(),
                                 &QAbstractEventDispatcher::aboutToBlock, this, check_);
    }
    ~StateWatch() override { qApp->removeEventFilter(this); }
    StateWatch(const StateWatch&) = delete;
    StateWatch& operator=(const StateWatch&) = delete;

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        check_();
        return false;
    }

private:
    std::function<void()> check_;
    QMetaObject::Connection idle_;
};

// Runs what is posted and due (a repaint among it) until nothing is left, without waiting:
// an idle wait would let the machine fall asleep before the press.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// How a RETR is set off: the button's click in code, a mouse click as the window system
// delivers it, or the press of a screen reader over AT-SPI, which comes from outside.
enum class Press { Click, Mouse, AtSpi };

class Client {
public:
    Client(const QString& server, const QString& user, const QString& password,
           const QString& caFile)
    {
        if (!caFile.isEmpty()) { // the fast server's certificate, as if the system trusted it
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(QSslCertificate::fromPath(caFile));
            QSslConfiguration::setDefaultConfiguration(configuration);
        }
        window_.waitMs = WaitMs;
        window_.boxes.answerOk = true; // the question before a message above 100 kB
        window_.fill(user, password, server);
    }

    bool logIn(QString* error)
    {
        if (window_.logIn() && window_.pressAndWaitFor(form_->ComStat, form_->ComList))
            return true;
        *error = window_.failure;
        return false;
    }

    // LIST twice in a row, the second timed, as curl's second transfer on its connection
    // is: below a millisecond, a first run pays for waking an idle machine.
    double list(int expected, int* entries)
    {
        return listOnce(expected, entries) < 0 ? -1 : listOnce(expected, entries);
    }

    // Pressing LIST until the list is filled and the per-message buttons are enabled. The
    // state is checked before each event is delivered, so the clock stops as soon as the
    // handler of the last chunk has reached it, not after the repaint that shows it; the
    // reset of the previous listing is painted before the clock starts.
    double listOnce(int expected, int* entries)
    {
        form_->ComboML->clear();
        for (QPushButton* b :
             {form_->ComRetr, form_->ComList2, form_->ComUidl, form_->ComTop, form_->ComDele})
            b->setEnabled(false);
        settle();
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = -1;
        // The listing's last line is shown, and with comments on the comment that follows it.
        const QString shownEnd =
            u"\r\n.\r\n"_s +
            (form_->CheckHelp->isChecked() ? comment::listing() + u"\r\n"_s : QString());
        StateWatch watch([&] {
            if (ms >= 0 || !(form_->ComboML->count() >= expected && form_->ComList2->isEnabled() &&
                             form_->ComRetr->isEnabled() && form_->TextMain->endsWith(shownEnd)))
                return;
            ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        clock.start();
        form_->ComList->click();
        if (ms < 0)
            loop.exec();
        *entries = form_->ComboML->count();
        return ms;
    }

    // RETR of message n, set off as `press` says, until the file is complete and handed to
    // the opener: milliseconds from the press, or for a press from outside the
    // CLOCK_MONOTONIC time of the hand-over (`ready` is told when the window waits for it).
    // The file of the RETR before goes first, outside the clock, as the bare loop empties
    // its file and curl's is removed before theirs: each is timed receiving, not disposing.
    // The repaints the RETR before left, and the selection's, are done before the press too.
    double retr(int number, Press press, qint64* fileSize, PeakMemory& memory,
                const std::function<void()>& ready = {})
    {
        if (!window_.opener.opened.isEmpty()) {
            QFile::remove(window_.opener.opened.last());
            flushFileSystem(window_.dir.path()); // as the parent does for the others
        }
        form_->ComboML->setCurrentIndex(number - 1);
        settle();
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = -1;
        window_.opener.whenOpened = [&] {
            ms = press == Press::AtSpi ? monotonicMs() : double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        };
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        const qsizetype openedBefore = window_.opener.opened.size();
        memory.start();
        clock.start();
        if (press == Press::Click)
            form_->ComRetr->click();
        else if (press == Press::Mouse)
            QTest::mouseClick(form_->ComRetr, Qt::LeftButton);
        else
            ready();
        if (window_.opener.opened.size() == openedBefore)
            loop.exec();
        memory.stop();
        window_.opener.whenOpened = nullptr;
        *fileSize =
            window_.opener.opened.isEmpty() ? -1 : QFileInfo(window_.opener.opened.last()).size();
        return ms;
    }

    // What the desktop's opener (a program that does nothing, behind the shell that waits
    // for it) takes of this process to start, in milliseconds.
    double openerStart()
    {
        DesktopShellOpener opener(window_.gate, QStringLiteral("true"));
        QElapsedTimer clock;
        clock.start();
        opener.open(window_.opener.opened.value(0), {});
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QTest::qWait(50); // ended, and its end read
        return ms;
    }

    void quit()
    {
        form_->ComQuit->click();
        QTest::qWait(200);
    }

private:
    LiveWindow window_;
    FormMain* form_ = window_.form.get();
};

// One logged-in session that answers requests from standard input, one line each:
// "list N" (N entries expected) gives "list MS ENTRIES"; "retr N" (the button clicked in
// code) gives "retr MS FILESIZE PEAKKB"; "press N" (a mouse click) gives "retr MS FILESIZE
// PEAKKB OPENERMS"; "arm N" says "armed PID", waits for a press from outside, and gives
// "retr T FILESIZE PEAKKB" with T the CLOCK_MONOTONIC milliseconds of the hand-over. It first
// lists the mailbox (untimed) and says "ready IDLEKB".
int runSession(const QCommandLineParser& args)
{
    Client client(args.value(QStringLiteral("server")), args.value(QStringLiteral("user")),
                  args.value(QStringLiteral("password")), args.value(QStringLiteral("ca")));
    QString error;
    int entries = 0;
    if (!client.logIn(&error) ||
        client.list(args.value(QStringLiteral("listed")).toInt(), &entries) < 0) {
        std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
        return 1;
    }
    QCoreApplication::processEvents();
    say(QStringLiteral("ready %1").arg(statusKb("VmRSS")));
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        const QList<QByteArray> request = QByteArray(line).trimmed().split(' ');
        const QByteArray& verb = request.value(0);
        const int n = request.value(1).toInt();
        if (verb == "list") {
            const double ms = client.list(n, &entries);
            say(QStringLiteral("list %1 %2").arg(ms).arg(entries));
        } else if (verb == "retr" || verb == "press" || verb == "arm") {
            const Press press = verb == "retr"    ? Press::Click
                                : verb == "press" ? Press::Mouse
                                                  : Press::AtSpi;
            PeakMemory memory;
            qint64 fileSize = 0;
            const double ms = client.retr(n, press, &fileSize, memory, [] {
                say(QStringLiteral("armed %1").arg(QCoreApplication::applicationPid()));
            });
            QString reply = QStringLiteral("retr %1 %2 %3")
                                .arg(QString::number(ms, 'f', 4))
                                .arg(fileSize)
                                .arg(memory.peakKb());
            if (press == Press::Mouse)
                reply += u' ' + QString::number(client.openerStart());
            say(reply);
        } else {
            break;
        }
    }
    client.quit();
    return 0;
}

// The transcript as a long TOP reply fills it: one line per piece the socket delivered,
// each appended as server text with its piece and then scrolled to, with the event loop
// running after each as it does between socket reads. Says "transcript MS LASTTENTHMS
// LINESHELD IDLEKB RSSKB".
int runTranscript(int lines)
{
    LiveWindow window;
    QCoreApplication::processEvents();
    SessionView& view = window.form->sessionView();
    const TranscriptView* pane = window.form->transcript().widget();
    const qint64 idleKb = statusKb("VmRSS");
    // Memory counts the lines the pane holds, sampled until the scrollback first drops the
    // oldest: past that the containers keep their size while lines go.
    qint64 rssKb = 0;
    qsizetype held = 0;
    QElapsedTimer clock;
    clock.start();
    double tenthMs = 0;
    for (int line = 1; line <= lines; ++line) {
        const QString text =
            QStringLiteral("X-Bench-Line: %1 the quick brown fox jumps over the lazy dog\r\n")
                .arg(line, 7, 10, QLatin1Char('0'));
        const qint64 atUs = clock.nsecsElapsed() / 1000;
        view.appendReceived(text, ReceivedPiece{0, text.size(), line, atUs, line > 1 ? 1 : -1});
        view.scrollTranscriptToEnd();
        QCoreApplication::processEvents();
        if (line == lines - lines / 10)
            tenthMs = double(clock.nsecsElapsed()) / 1e6;
        if (line % 10000 == 0 && pane->droppedLines() == 0) {
            rssKb = statusKb("VmRSS");
            held = pane->lineCount();
        }
    }
    QCoreApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (held == 0) {
        rssKb = statusKb("VmRSS");
        held = pane->lineCount();
    }
    say(QStringLiteral("transcript %1 %2 %3 %4 %5")
            .arg(ms)
            .arg(ms - tenthMs)
            .arg(held)
            .arg(idleKb)
            .arg(rssKb));
    return 0;
}

// The transcript under a flood far beyond its scrollback limit, in chunks as a server that
// never stops sending delivers them, each appended and scrolled to.
void floodTranscript(const QString& chunk, qint64 characters, PeakMemory& memory)
{
    LiveWindow window;
    QCoreApplication::processEvents();
    SessionView& view = window.form->sessionView();
    memory.start();
    for (qint64 sent = 0; sent < characters; sent += chunk.size()) {
        view.appendTranscript(chunk);
        view.scrollTranscriptToEnd();
        QCoreApplication::processEvents();
    }
    memory.stop();
}

// Four times the limit in text alone: listing lines, then bare line breaks, whose index
// costs more than their text. Says "scrollback KIND IDLEKB PEAKKB" for each.
int runScrollback()
{
    const qint64 characters = 2 * TranscriptView::DefaultScrollbackBytes;
    QString lines;
    while (lines.size() < 64 * 1024)
        lines += QStringLiteral("%1 %2\r\n").arg(lines.size()).arg(lines.size() * 7);
    const QList<std::pair<const char*, QString>> floods = {{"lines", lines},
                                                           {"breaks", QString(64 * 1024, u'\n')}};
    for (const auto& [kind, chunk] : floods) {
        PeakMemory memory;
        floodTranscript(chunk, characters, memory);
        say(QStringLiteral("scrollback %1 %2 %3")
                .arg(QLatin1String(kind))
                .arg(memory.idleKb())
                .arg(memory.peakKb()));
    }
    return 0;
}

int runClient(const QCommandLineParser& args)
{
    const QString mode = args.value(QStringLiteral("client"));
    if (mode == QLatin1String("transcript"))
        return runTranscript(args.value(QStringLiteral("listed")).toInt());
    if (mode == QLatin1String("scrollback"))
        return runScrollback();
    return runSession(args);
}

// ---- The peers and the other clients, in the parent process ------------------------------

// A POP3 server to time against: where it listens, who logs in, and for POP3S the CA that
// signed its certificate.
struct Peer {
    QString name;
    quint16 port = 0;
    QString user = QStringLiteral("bench");
    QString password = QStringLiteral("bench");
    QString caFile; // empty: plain POP3
    bool tls() const { return !caFile.isEmpty(); }
    QString url(const QString& path = {}) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/%3")
            .arg(tls() ? QStringLiteral("pop3s") : QStringLiteral("pop3"))
            .arg(port)
            .arg(path);
    }
};

// The fast server with these messages (pre-stuffed files) and a listing of that many more;
// POP3S with a certificate and its key.
bool startFastServer(ChildProcess& server, Peer* peer, const QStringList& files, int listing,
                     const TestCertificates::Issued* tls = nullptr)
{
    QStringList arguments{QStringLiteral("--listing"), QString::number(listing)};
    if (tls)
        arguments << QStringLiteral("--tls") << tls->certificateFile << tls->keyFile;
    const QByteArray line =
        server.start(QStringLiteral(QUILLON_FAST_SERVER_PATH), arguments + files);
    peer->name = tls ? QStringLiteral("fast TLS server") : QStringLiteral("fast server");
    peer->port = line.startsWith("port ") ? line.mid(5).toUShort() : 0;
    return peer->port != 0;
}

// Our client's session with a peer, in a child process: requests in, result lines out.
class OurClient {
public:
    explicit OurClient(AtSpiDesktop* desktop) : desktop_(desktop) {}
    bool start(const Peer& peer, int listed, const QProcessEnvironment& env)
    {
        const QString server =
            peer.tls() ? peer.url().chopped(1) : QStringLiteral("127.0.0.1:%1").arg(peer.port);
        const QByteArray ready =
            child_.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--client"), QStringLiteral("session"),
                          QStringLiteral("--server"), server, QStringLiteral("--user"), peer.user,
                          QStringLiteral("--password"), peer.password, QStringLiteral("--listed"),
                          QString::number(listed), QStringLiteral("--ca"), peer.caFile},
                         env);
        idleKb_ = ready.startsWith("ready ") ? ready.mid(6).toLongLong() : -1;
        return idleKb_ > 0;
    }
    ~OurClient()
    {
        child_.process().write("quit\n");
        child_.process().waitForFinished(10000);
    }
    // A request's result fields. "arm N" is pressed over AT-SPI here once the window waits
    // for it, and answered with the milliseconds from that press.
    QList<QByteArray> ask(const QByteArray& request)
    {
        child_.process().write(request + '\n');
        QList<QByteArray> fields = child_.readLine().split(' ');
        if (fields.value(0) != "armed")
            return fields;
        const double pressed =
            desktop_ ? desktop_->press(fields.value(1).toLongLong(), QStringLiteral("RETR")) : -1;
        fields = child_.readLine().split(' ');
        const double opened = fields.value(1).toDouble();
        fields[1] = pressed < 0 || opened <= 0 ? "-1" : QByteArray::number(opened - pressed);
        return fields;
    }
    qint64 idleKb() const { return idleKb_; }

private:
    AtSpiDesktop* desktop_;
    ChildProcess child_;
    qint64 idleKb_ = -1;
};

// One curl run that asks for the URL twice: curl keeps the connection, so the second
// transfer is the command alone in an open session, as the other clients are timed.
// Milliseconds of the second transfer, -1 on failure; *outputSize: what it wrote.
double runCurl(const QString& url, const Peer& peer, const QString& output, qint64* outputSize)
{
    const QString first = output + QStringLiteral(".first");
    QFile::remove(first);
    QFile::remove(output);
    QProcess curl;
    curl.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments{
        QStringLiteral("--silent"),    QStringLiteral("--show-error"),
        QStringLiteral("--user"),      peer.user + u':' + peer.password,
        QStringLiteral("--write-out"), QStringLiteral("%{num_connects} %{time_total}\\n")};
    if (peer.tls())
        arguments << QStringLiteral("--cacert") << peer.caFile;
    curl.start(QStringLiteral("curl"),
               arguments + QStringList{QStringLiteral("--output"), first, url,
                                       QStringLiteral("--output"), output, url});
    if (!curl.waitForFinished(WaitMs) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0) {
        std::fprintf(stderr, "quillon-bench: curl %s failed: %s\n", qPrintable(url),
                     curl.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> two = lines.value(1).split(' ');
    if (two.value(0) != "0") {
        std::fprintf(stderr, "quillon-bench: curl did not keep the connection\n");
        return -1;
    }
    *outputSize = QFileInfo(output).size();
    return two.value(1).toDouble() * 1000;
}

// ---- Timing, interleaved ----------------------------------------------------------------

// The times of one operation by each client, and what each brought.
struct Times {
    QList<double> ours, bare, curl;
    QList<double> opener; // ours, a mouse click's RETR: the desktop opener's start
    qint64 peakKb = 0;    // ours, the highest of the runs
    bool complete = true; // every client brought the whole reply
};

// One operation as each client does it: our request, the bare loop's command, curl's URL,
// and what makes a run complete.
struct Operation {
    QByteArray ours;
    std::string bare;
    QString curlUrl;
    qint64 messageSize = -1; // RETR: the size of the file ours and curl write
    int entries = -1;        // LIST: the entries ours shows
    bool twice = false;      // the bare loop timed on the second of two runs, as curl is
};

// Each client's runs, the order rotated each round after one untimed run of each; what the
// last run wrote is written out to the disk before each.
Times interleave(OurClient& ours, BareLoop& bare, const Peer& peer, const Operation& op, int reps,
                 const QString& scratch)
{
    Times t;
    const QString bareOut = scratch + QStringLiteral("/bare.out");
    const QString curlOut = scratch + QStringLiteral("/curl.out");
    const std::function<double()> clients[] = {
        [&] {
            const QList<QByteArray> f = ours.ask(op.ours);
            const qint64 got = f.value(2).toLongLong();
            if (f.value(0) == "retr") {
                t.peakKb = qMax(t.peakKb, f.value(3).toLongLong());
                t.complete = t.complete && got == op.messageSize;
                if (f.size() > 4)
                    t.opener.append(f.value(4).toDouble());
            } else {
                t.complete = t.complete && got == op.entries;
            }
            return f.value(1).toDouble();
        },
        [&] {
            int64_t octets = 0;
            double ms = bare.timed(op.bare, bareOut.toStdString(), &octets);
            if (op.twice && ms >= 0)
                ms = bare.timed(op.bare, bareOut.toStdString(), &octets);
            t.complete = t.complete && octets >= qMax<qint64>(op.messageSize, 5);
            return ms;
        },
        [&] {
            qint64 size = -1;
            const double ms = runCurl(op.curlUrl, peer, curlOut, &size);
            t.complete = t.complete && (op.messageSize < 0 || size == op.messageSize);
            return ms;
        }};
    // What each client's run before wrote goes before the file system is written out: ours
    // does both in its process.
    const std::function<void()> dispose[] = {[] {}, [&] { QFile::resize(bareOut, 0); },
                                             [&] {
                                                 QFile::remove(curlOut);
                                                 QFile::remove(curlOut + QStringLiteral(".first"));
                                             }};
    QList<double>* series[] = {&t.ours, &t.bare, &t.curl};
    const auto runOne = [&](int c) {
        dispose[c]();
        flushFileSystem(scratch);
        return clients[c]();
    };
    for (int c = 0; c < 3; ++c) // untimed: the caches filled, the server's index made
        runOne(c);
    t.peakKb = 0;
    t.opener.clear();
    for (int r = 0; r < reps; ++r)
        for (int k = 0; k < 3; ++k) {
            const int c = (r + k) % 3;
            series[c]->append(runOne(c));
        }
    return t;
}

// From starting a program to its first paint, as libquillon-first-paint inside it tells it;
// -1 when it did not paint.
double timeStartup(const QString& program, QProcessEnvironment env)
{
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLON_FIRST_PAINT_PATH));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double start = monotonicMs();
    child.start(program, QStringList());
    if (!child.waitForFinished(WaitMs)) {
        child.kill();
        child.waitForFinished(10000);
        return -1;
    }
    const QByteArray line = child.readAllStandardOutput().trimmed();
    return line.startsWith("painted ") ? line.mid(8).toDouble() - start : -1;
}

// ---- The table ------------------------------------------------------------------------

struct Row {
    QString measure, platform, ours, reference, ratio, target, result, also;
};

QString ms(double value)
{
    if (value < 0)
        return QStringLiteral("failed");
    return value < 10 ? QString::number(value, 'f', 2) + QStringLiteral(" ms")
                      : QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

QString ratioText(double ratio)
{
    return ratio < 0 ? QStringLiteral("failed") : QString::number(ratio, 'f', 2);
}

QString mb(qint64 kb)
{
    return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral(" MB");
}

void printTable(const QList<Row>& rows)
{
    QList<QStringList> cells = {{QStringLiteral("measure"), QStringLiteral("platform"),
                                 QStringLiteral("ours"), QStringLiteral("reference"),
                                 QStringLiteral("ratio"), QStringLiteral("target"),
                                 QStringLiteral("result"), QStringLiteral("also")}};
    for (const Row& r : rows)
        cells.append(
            {r.measure, r.platform, r.ours, r.reference, r.ratio, r.target, r.result, r.also});
    QList<qsizetype> width(cells[0].size(), 0);
    for (const QStringList& line : cells)
        for (qsizetype i = 0; i < line.size(); ++i)
            width[i] = qMax(width[i], line[i].size());
    for (qsizetype n = 0; n < cells.size(); ++n) {
        QString text;
        for (qsizetype i = 0; i < cells[n].size(); ++i)
            text += cells[n][i].leftJustified(width[i] + 2);
        say(text.trimmed());
        if (n == 0) {
            QString rule;
            for (qsizetype w : width)
                rule += QString(w, u'-') + QStringLiteral("  ");
            say(rule.trimmed());
        }
    }
}

QString machine()
{
    QString cpu = QStringLiteral("unknown CPU");
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("model name")) {
                cpu = QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : -1;
    utsname host{};
    uname(&host);
    return QStringLiteral("%1, %2 of its %3 cores, %4 %5, Qt %6")
        .arg(cpu)
        .arg(usable)
        .arg(sysconf(_SC_NPROCESSORS_ONLN))
        .arg(QString::fromLatin1(host.sysname), QString::fromLatin1(host.release),
             QString::fromLatin1(qVersion()));
}

// ---- The run ----------------------------------------------------------------------------

// Where our client runs: a platform, and whether a screen reader listens.
struct Condition {
    QString name;     // in the table
    QString platform; // QT_QPA_PLATFORM
    bool reader = false;
    bool shown() const { return platform == QLatin1String("xcb"); }
};

const Condition Offscreen{QStringLiteral("offscreen"), QStringLiteral("offscreen"), false};
const Condition Xcb{QStringLiteral("xcb"), QStringLiteral("xcb"), false};
const Condition AtSpi{QStringLiteral("xcb+at-spi"), QStringLiteral("xcb"), true};

struct Settings {
    int reps = 5;
    QList<qint64> sizes;
    QList<int> listings;
    int transcriptLines = 0;
    QList<Condition> conditions;
    bool dovecot = true;
    QStringList scratch; // where what every client receives goes: RETR goes to each
};

class Bench {
public:
    explicit Bench(Settings settings) : s_(std::move(settings)) {}
    int run();

private:
    QString verdict(bool met)
    {
        allMet_ = allMet_ && met;
        return met ? QStringLiteral("pass") : QStringLiteral("FAIL");
    }
    bool makePlaces();
    bool retrOn(const Peer& peer, int listed, const QList<qint64>& sizes, bool targets,
                const QString& place, bool fixedCost);
    void fixedCost(OurClient& ours, BareLoop& bare, const Peer& peer, int number,
                   const QString& place, const QByteArray& press, const QString& how);
    bool listOn(const Peer& peer, int entries, bool target);
    bool fastServer(const QStringList& files, bool listTargets);
    bool tlsServer(const QStringList& files);
    bool dovecot(bool listTargets);
    void transcript();
    void scrollback();
    void startup();
    // Our client's: the platform under test, its files where the place is.
    void useEnvironment(const Condition& condition, const QString& display = {})
    {
        condition_ = condition;
        env_ = QProcessEnvironment::systemEnvironment();
        for (const QString& name : env_.keys())
            if (name.startsWith(QLatin1String("AT_SPI_")) || name == QLatin1String("DISPLAY") ||
                name == QLatin1String("DBUS_SESSION_BUS_ADDRESS") ||
                name == QLatin1String("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
                env_.remove(name);
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), condition.platform);
        env_.insert(QStringLiteral("TMPDIR"), places_.front()->path());
        if (!display.isEmpty())
            env_.insert(QStringLiteral("DISPLAY"), display);
        if (desktop_)
            env_ = desktop_->environment(env_);
    }
    QProcessEnvironment envAt(const QString& place) const
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("TMPDIR"), place);
        return env;
    }
    QList<QList<QByteArray>> runChild(const QStringList& arguments);

    Settings s_;
    QProcessEnvironment env_; // of our client: the condition under test
    Condition condition_;
    AtSpiDesktop* desktop_ = nullptr;                    // while a screen reader listens
    std::vector<std::unique_ptr<QTemporaryDir>> places_; // one in each scratch folder
    std::unique_ptr<QTemporaryDir> messages_;            // the fast server's files
    TestCertificates certificates_;
    std::optional<TestCertificates::Issued> tls_; // the fast TLS server's, for 127.0.0.1
    QString caFile_;
    QList<Row> rows_;
    bool allMet_ = true;
};

// RETR of each message in turn on a peer whose first messages are these sizes, into one
// place; then, when asked, the fixed cost of the small message after them.
bool Bench::retrOn(const Peer& peer, int listed, const QList<qint64>& sizes, bool targets,
                   const QString& place, bool withFixedCost)
{
    OurClient ours(desktop_);
    BareLoop bare;
    if (!ours.start(peer, listed, envAt(place)) ||
        !bare.logIn(peer.port, peer.user.toStdString(), peer.password.toStdString(),
                    peer.caFile.toStdString())) {
        std::fprintf(stderr, "quillon-bench: no session with the %s\n", qPrintable(peer.name));
        return false;
    }
    const QString where = placeName(place);
    const QString over = peer.tls() ? QStringLiteral(" over TLS") : QString();
    const QString floor =
        peer.tls() ? QStringLiteral("bare TLS loop") : QStringLiteral("bare loop");
    for (int n = 1; n <= sizes.size(); ++n) {
        const qint64 size = sizes[n - 1];
        if (peer.tls() && size > TlsMaxSize)
            continue;
        say(QStringLiteral("  RETR %1%2 from the %3 to %4, %5...")
                .arg(sizeText(size), over, peer.name, where, condition_.name));
        const Operation op = {"retr " + QByteArray::number(n), "RETR " + std::to_string(n),
                              peer.url(QString::number(n)), size, -1};
        const Times t = interleave(ours, bare, peer, op, s_.reps, place);
        const double ratio = pairedRatio(t.ours, t.bare);
        const bool aimed = targets && size >= RetrTargetSize;
        const double target = peer.tls() ? TlsTarget : RetrTarget;
        const QString measure =
            QStringLiteral("RETR %1%2, %3, to %4").arg(sizeText(size), over, peer.name, where);
        Row time = {measure,
                    condition_.name,
                    ms(median(t.ours)),
                    QStringLiteral("%1 %2").arg(floor, ms(median(t.bare))),
                    ratioText(ratio),
                    aimed ? QStringLiteral("<= %1 x %2").arg(target).arg(floor) : QString(),
                    aimed ? verdict(ratio > 0 && ratio <= target) : QString(),
                    QStringLiteral("curl %1").arg(ms(median(t.curl)))};
        if (!t.complete) {
            time.result = verdict(false);
            time.also += QStringLiteral("; A REPLY CAME SHORT");
        }
        rows_.append(time);
        if (peer.tls()) {
            const double againstCurl = pairedRatio(t.ours, t.curl);
            const bool aimedAtCurl = targets && size == TlsMaxSize;
            rows_.append(
                {measure + QStringLiteral(": against curl"), condition_.name, ms(median(t.ours)),
                 QStringLiteral("curl %1").arg(ms(median(t.curl))), ratioText(againstCurl),
                 aimedAtCurl ? QStringLiteral("<= %1 x curl").arg(TlsCurlTarget) : QString(),
                 aimedAtCurl ? verdict(againstCurl > 0 && againstCurl <= TlsCurlTarget) : QString(),
                 QString()});
        }
        const qint64 grown = t.peakKb - ours.idleKb();
        const bool memoryAimed = aimed && !peer.tls();
        rows_.append(
            {measure + QStringLiteral(": peak memory"), condition_.name,
             QStringLiteral("+%1").arg(mb(grown)), QStringLiteral("idle %1").arg(mb(ours.idleKb())),
             QString(),
             memoryAimed ? QStringLiteral("<= idle + %1").arg(mb(RetrMemoryKb)) : QString(),
             memoryAimed ? verdict(grown <= RetrMemoryKb) : QString(), QString()});
    }
    if (withFixedCost) {
        const int number = int(sizes.size()) + 1;
        fixedCost(ours, bare, peer, number, place, "press", QStringLiteral("a mouse click"));
        if (desktop_)
            fixedCost(ours, bare, peer, number, place, "arm", QStringLiteral("an AT-SPI press"));
    }
    bare.quit();
    return true;
}

// The small message's RETR from the press to the file handed to the opener, over the bare
// loop's time for it.
void Bench::fixedCost(OurClient& ours, BareLoop& bare, const Peer& peer, int number,
                      const QString& place, const QByteArray& press, const QString& how)
{
    say(QStringLiteral("  RETR %1 from the %2 by %3, %4...")
            .arg(sizeText(FixedCostSize), peer.name, how, condition_.name));
    const Operation op = {press + ' ' + QByteArray::number(number),
                          "RETR " + std::to_string(number), peer.url(QString::number(number)),
                          FixedCostSize, -1};
    const Times t = interleave(ours, bare, peer, op, s_.reps, place);
    const double excess = pairedExcess(t.ours, t.bare);
    const bool known = !std::isnan(excess);
    QString also = QStringLiteral("curl %1").arg(ms(median(t.curl)));
    if (!t.opener.isEmpty())
        also += QStringLiteral("; the desktop opener's start %1").arg(ms(median(t.opener)));
    Row row = {QStringLiteral("RETR %1, %2: from %3 to the opener")
                   .arg(sizeText(FixedCostSize), peer.name, how),
               condition_.name,
               ms(median(t.ours)),
               QStringLiteral("bare loop %1").arg(ms(median(t.bare))),
               known ? QStringLiteral("%1%2 ms")
                           .arg(excess < 0 ? QString() : QStringLiteral("+"))
                           .arg(QString::number(excess, 'f', 2))
                     : QStringLiteral("failed"),
               QStringLiteral("<= bare loop + %1 ms").arg(FixedCostMs),
               verdict(known && excess <= FixedCostMs),
               also};
    if (!t.complete) {
        row.result = verdict(false);
        row.also += QStringLiteral("; A REPLY CAME SHORT");
    }
    rows_.append(row);
}

bool Bench::listOn(const Peer& peer, int entries, bool target)
{
    OurClient ours(desktop_);
    BareLoop bare;
    if (!ours.start(peer, entries, env_) ||
        !bare.logIn(peer.port, peer.user.toStdString(), peer.password.toStdString())) {
        std::fprintf(stderr, "quillon-bench: no session with the %s\n", qPrintable(peer.name));
        return false;
    }
    say(QStringLiteral("  LIST of %1 from the %2, %3...")
            .arg(countText(entries), peer.name, condition_.name));
    const Operation op = {
        "list " + QByteArray::number(entries), "LIST", peer.url(), -1, entries, true};
    const Times t = interleave(ours, bare, peer, op, s_.reps, places_.front()->path());
    const double ratio = pairedRatio(t.ours, t.curl);
    Row row = {QStringLiteral("LIST of %1, %2").arg(countText(entries), peer.name),
               condition_.name,
               ms(median(t.ours)),
               QStringLiteral("curl %1").arg(ms(median(t.curl))),
               ratioText(ratio),
               target ? QStringLiteral("<= %1 x curl").arg(ListTarget) : QString(),
               target ? verdict(ratio > 0 && ratio <= ListTarget) : QString(),
               QStringLiteral("bare loop %1").arg(ms(median(t.bare)))};
    if (!t.complete) {
        row.result = verdict(false);
        row.also += QStringLiteral("; A LISTING CAME SHORT");
    }
    rows_.append(row);
    bare.quit();
    return true;
}

// Our client in a child process for one run, its result lines split into fields.
QList<QList<QByteArray>> Bench::runChild(const QStringList& arguments)
{
    QProcess child;
    child.setProcessEnvironment(env_);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QList<QList<QByteArray>> lines;
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "quillon-bench: the client run (%s) failed\n",
                     qPrintable(arguments.join(u' ')));
        return lines;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed().split(' '));
    return lines;
}

// Quillon and the hello-world, each started afresh, interleaved; Quillon in a data
// directory and a home of its own with no account yet.
void Bench::startup()
{
    say(QStringLiteral("  Start-up, %1...").arg(condition_.name));
    QProcessEnvironment env = env_;
    const QString home = QDir(places_.front()->path()).filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/quillon"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QUILLON_DIR"), home + QStringLiteral("/quillon"));
    const QString programs[] = {QStringLiteral(QUILLON_PATH), QStringLiteral(QUILLON_HELLO_PATH)};
    QList<double> times[2];
    for (const QString& program : programs) // untimed: the libraries and fonts into memory
        timeStartup(program, env);
    for (int r = 0; r < qMax(s_.reps, StartupReps); ++r)
        for (int k = 0; k < 2; ++k) {
            const int c = (r + k) % 2;
            times[c].append(timeStartup(programs[c], env));
        }
    const double ratio = pairedRatio(times[0], times[1]);
    // Where the window is shown; a screen reader's registry is a cost of the desktop's.
    const double target = condition_.reader    ? -1
                          : condition_.shown() ? StartupTarget
                                               : StartupOffscreenTarget;
    rows_.append({QStringLiteral("start-up to the first paint"), condition_.name,
                  ms(median(times[0])), QStringLiteral("hello-world %1").arg(ms(median(times[1]))),
                  ratioText(ratio),
                  target > 0 ? QStringLiteral("<= %1 x hello-world").arg(target) : QString(),
                  target > 0 ? verdict(ratio > 0 && ratio <= target) : QString(), QString()});
}

bool Bench::fastServer(const QStringList& files, bool listTargets)
{
    if (!files.isEmpty()) {
        ChildProcess server;
        Peer peer;
        if (!startFastServer(server, &peer, files, 0))
            return false;
        for (const auto& place : places_)
            if (!retrOn(peer, int(files.size()), s_.sizes, true, place->path(),
                        place == places_.front()))
                return false;
    }
    for (int entries : s_.listings) {
        ChildProcess server;
        Peer peer;
        if (!startFastServer(server, &peer, {}, entries) || !listOn(peer, entries, listTargets))
            return false;
    }
    return true;
}

// RETR over POP3S from the fast server, up to 256 MB, into the first place.
bool Bench::tlsServer(const QStringList& files)
{
    if (!tls_ || std::none_of(s_.sizes.begin(), s_.sizes.end(),
                              [](qint64 size) { return size <= TlsMaxSize; }))
        return true;
    ChildProcess server;
    Peer peer;
    peer.caFile = caFile_;
    return startFastServer(server, &peer, files, 0, &*tls_) &&
           retrOn(peer, int(files.size()), s_.sizes, true, places_.front()->path(), false);
}

// Dovecot as the established server it is: RETR up to 256 MB without a target (there it is
// Dovecot that sets the pace), LIST up to 300,000 with the target where the window is shown.
bool Bench::dovecot(bool listTargets)
{
    const auto serving = [](const QList<QByteArray>& messages,
                            const std::function<bool(const Peer&)>& use) {
        DovecotServer server(messages);
        QString error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
            return false;
        }
        Peer peer;
        peer.name = QStringLiteral("Dovecot");
        peer.port = server.port();
        peer.user = server.user();
        peer.password = server.password();
        return use(peer);
    };
    QList<qint64> sizes;
    for (qint64 size : s_.sizes)
        if (size <= DovecotMaxSize)
            sizes.append(size);
    if (!sizes.isEmpty()) {
        QList<QByteArray> messages;
        for (qint64 size : sizes)
            messages.append(messageBytes(size, int(messages.size()) + 1));
        if (!serving(messages, [&](const Peer& peer) {
                return retrOn(peer, int(sizes.size()), sizes, false, places_.front()->path(),
                              false);
            }))
            return false;
    }
    for (int entries : s_.listings) {
        if (entries > DovecotMaxListing)
            continue;
        QList<QByteArray> messages;
        for (int i = 0; i < entries; ++i)
            messages.append(messageBytes(200 + i % 300, i + 1));
        if (!serving(messages,
                     [&](const Peer& peer) { return listOn(peer, entries, listTargets); }))
            return false;
    }
    return true;
}

void Bench::transcript()
{
    say(QStringLiteral("  The transcript, %1 lines, %2...")
            .arg(countText(s_.transcriptLines), condition_.name));
    QList<double> perLine, lastTenth, bytes;
    const int tenth = s_.transcriptLines / 10; // the child's last tenth
    qint64 held = 0;
    for (int r = 0; r < s_.reps; ++r)
        for (const QList<QByteArray>& f :
             runChild({QStringLiteral("--client"), QStringLiteral("transcript"),
                       QStringLiteral("--listed"), QString::number(s_.transcriptLines)})) {
            if (f.value(0) != "transcript")
                continue;
            perLine.append(f.value(1).toDouble() * 1000 / s_.transcriptLines);
            lastTenth.append(f.value(2).toDouble() * 1000 / double(tenth));
            held = f.value(3).toLongLong();
            bytes.append(double(f.value(5).toLongLong() - f.value(4).toLongLong()) * 1024 /
                         double(qMax<qint64>(1, held)));
        }
    const double us = median(perLine);
    const double perLineBytes = median(bytes);
    // A line a piece is a text insert and a caret move told to a screen reader for each line,
    // which Qt's AT-SPI bridge takes longer to send than the target allows: shown without.
    const bool timed = !condition_.reader;
    rows_.append(
        {QStringLiteral("transcript: time per line, %1 lines").arg(countText(s_.transcriptLines)),
         condition_.name, QString::number(us, 'f', 2) + QStringLiteral(" us"), QString(), QString(),
         timed ? QStringLiteral("<= %1 us").arg(LineTargetUs) : QString(),
         timed ? verdict(us > 0 && us <= LineTargetUs) : QString(),
         QStringLiteral("last tenth %1 us").arg(QString::number(median(lastTenth), 'f', 2))});
    rows_.append({QStringLiteral("transcript: memory per line of ASCII text"), condition_.name,
                  QString::number(perLineBytes, 'f', 0) + QStringLiteral(" bytes"), QString(),
                  QString(), QStringLiteral("<= %1 bytes").arg(LineTargetBytes),
                  verdict(perLineBytes > 0 && perLineBytes <= LineTargetBytes),
                  QStringLiteral("%1 lines held").arg(countText(held))});
}

// The transcript's bound, which does not depend on the display.
void Bench::scrollback()
{
    useEnvironment(Offscreen);
    say(QStringLiteral("The transcript: a flood of four times its limit..."));
    const qint64 limitKb = TranscriptView::DefaultScrollbackBytes / 1024;
    QStringList over;
    bool met = true;
    for (const QList<QByteArray>& f :
         runChild({QStringLiteral("--client"), QStringLiteral("scrollback")})) {
        if (f.value(0) != "scrollback")
            continue;
        const qint64 grown = f.value(3).toLongLong() - f.value(2).toLongLong();
        met = met && grown <= 2 * limitKb;
        over.append(QStringLiteral("%1 +%2").arg(QString::fromLatin1(f.value(1)), mb(grown)));
    }
    rows_.append(
        {QStringLiteral("transcript: %1 past its %2 limit").arg(mb(4 * limitKb), mb(limitKb)),
         QStringLiteral("offscreen"), over.join(QStringLiteral(", ")), QString(), QString(),
         QStringLiteral("<= idle + twice the limit"), verdict(met && over.size() == 2), QString()});
}

// A folder of the run's own in each scratch folder, and one for the fast server's messages:
// in memory where there is a tmpfs, since the server is the limit, not what is measured.
bool Bench::makePlaces()
{
    for (const QString& dir : s_.scratch) {
        QDir().mkpath(dir);
        places_.push_back(
            std::make_unique<QTemporaryDir>(dir + QStringLiteral("/quillon-bench-XXXXXX")));
        if (!places_.back()->isValid()) {
            std::fprintf(stderr, "quillon-bench: cannot write in %s\n", qPrintable(dir));
            return false;
        }
    }
    const QString shm = QStringLiteral("/dev/shm");
    messages_ =
        std::make_unique<QTemporaryDir>((QFileInfo(shm).isWritable() ? shm : s_.scratch.first()) +
                                        QStringLiteral("/quillon-bench-messages-XXXXXX"));
    return messages_->isValid();
}

int Bench::run()
{
    say(QStringLiteral("Machine: %1").arg(machine()));
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "quillon-bench: curl is missing\n");
        return 1;
    }
    const bool withDovecot = s_.dovecot && DovecotServer::available();
    if (s_.dovecot && !withDovecot)
        say(QStringLiteral("Dovecot cannot run here (it needs root and dovecot-pop3d): the "
                           "fast server only."));
    if (!makePlaces())
        return 1;
    QString error;
    if (TestCertificates::available() && certificates_.create(&error))
        tls_ =
            certificates_.issue(TestCertificates::Kind::Valid, QStringLiteral("127.0.0.1"), &error);
    caFile_ = messages_->filePath(QStringLiteral("ca.pem"));
    QFile ca(caFile_);
    if (!tls_ || !ca.open(QIODevice::WriteOnly) ||
        ca.write(certificates_.authority().toPem()) < 0) {
        say(QStringLiteral("No certificate for the fast TLS server (%1): RETR over TLS is left "
                           "out.")
                .arg(error));
        tls_.reset();
    }
    ca.close();

    say(QStringLiteral("Writing the messages..."));
    QStringList files;
    for (qint64 size : s_.sizes + QList<qint64>{FixedCostSize}) {
        const int number = int(files.size()) + 1;
        files.append(messages_->filePath(QStringLiteral("message%1.txt").arg(number)));
        if (!writeStuffedFile(files.last(), size, number)) {
            std::fprintf(stderr, "quillon-bench: cannot write %s\n", qPrintable(files.last()));
            return 1;
        }
    }

    const bool anyShown = std::any_of(s_.conditions.begin(), s_.conditions.end(),
                                      [](const Condition& c) { return c.shown(); });
    for (const Condition& condition : s_.conditions) {
        Xvfb xvfb;
        AtSpiDesktop desktop;
        if (condition.shown() && !xvfb.start()) {
            std::fprintf(stderr, "quillon-bench: Xvfb did not start\n");
            return 1;
        }
        if (condition.reader && !desktop.start(xvfb.display(), &error)) {
            std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
            return 1;
        }
        desktop_ = condition.reader ? &desktop : nullptr;
        useEnvironment(condition, xvfb.display());
        say(QStringLiteral("%1:").arg(condition.name));
        // LIST counts where the window is shown: under Xvfb when that is measured. With a
        // screen reader listening it is shown without a target: each change the window tells
        // it costs Qt's AT-SPI bridge 6 to 12 us of D-Bus on our main thread, and a first
        // listing enables five buttons, each told twice, in less time than that takes.
        const bool listTargets = (condition.shown() && !condition.reader) || !anyShown;
        const bool done = fastServer(files, listTargets) && tlsServer(files) &&
                          (!withDovecot || dovecot(listTargets));
        if (done && s_.transcriptLines > 0)
            transcript();
        if (done)
            startup();
        if (desktop_)
            say(QStringLiteral("  The screen reader heard %1 events.").arg(desktop.events()));
        desktop_ = nullptr;
        if (!done)
            return 1;
    }
    if (s_.transcriptLines > 0)
        scrollback();

    QStringList places;
    for (const QString& dir : s_.scratch)
        places.append(QStringLiteral("%1 (%2)").arg(dir, placeName(dir)));
    say(QString());
    printTable(rows_);
    say(QString());
    say(QStringLiteral(
            "Machine: %1. Medians of %2 runs (start-up: %4), the clients interleaved (the "
            "order rotated each time) after one untimed run each, the file system written out "
            "before each run; each ratio is the median of the runs' own (ours over the "
            "reference's in the same round). Every client is timed in a session already "
            "logged in: ours from pressing the button to the list filled with its buttons "
            "enabled or the file handed to the opener (the file of the RETR before removed "
            "first, outside the clock, as the others' are); curl as the second of two "
            "transfers on the connection it keeps; the bare loop from sending the command to "
            "the reply's last octet written to its file (one reused 1 MB buffer, nothing "
            "unstuffed). The fast server sends pre-stuffed files with sendfile, or over TLS "
            "1.3 in writes of a megabyte. What RETR received went to %3; the rest to the "
            "first. xcb+at-spi: under Xvfb with a session bus, the AT-SPI bus and a listener "
            "subscribed as a screen reader is.")
            .arg(machine())
            .arg(s_.reps)
            .arg(places.join(QStringLiteral(" and ")))
            .arg(qMax(s_.reps, StartupReps)));
    return allMet_ ? 0 : 2;
}

QList<qint64> megabytes(const QString& list)
{
    QList<qint64> out;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts))
        out.append(qint64(item.trimmed().toDouble() * double(MiB)));
    return out;
}

QList<int> counts(const QString& list)
{
    QList<int> out;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts))
        out.append(item.trimmed().toInt());
    return out;
}

// Beside the program's data folder, on the disk it is on.
QString dataFolderDisk()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

int main(int argc, char* argv[])
{
    // The parent shows nothing; each child is told its platform, and runs our client as the
    // program itself does.
    const bool child =
        std::any_of(argv, argv + argc, [](const char* a) { return std::string(a) == "--client"; });
    if (child)
        reuseFreedBuffers();
    // Qt would take --platform for the parent's own display: it is ours, taken out first.
    QString platforms;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--platform" && i + 1 < argc)
            platforms = QString::fromLocal8Bit(argv[++i]);
        else if (a.rfind("--platform=", 0) == 0)
            platforms = QString::fromLocal8Bit(argv[i] + 11);
        else
            kept.push_back(argv[i]);
    }
    int keptCount = int(kept.size());
    kept.push_back(nullptr);
    if (!child)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime directory for Qt, which asks for one, in the parent and the children.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(keptCount, kept.data());
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral(
        "Times Quillon against a fast POP3 server of its own (plain and POP3S), a bare "
        "receive loop, curl and a Dovecot of its own (when run as root), offscreen, under "
        "Xvfb, and there with a screen reader listening."));
    args.addHelpOption();
    const QCommandLineOption reps(QStringLiteral("reps"),
                                  QStringLiteral("Runs of each measure, at least 5 for the "
                                                 "targets (default 5)."),
                                  QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption sizes(QStringLiteral("sizes"),
                                   QStringLiteral("RETR sizes in MB (default 1,256)."),
                                   QStringLiteral("list"), QStringLiteral("1,256"));
    const QCommandLineOption listings(QStringLiteral("lists"),
                                      QStringLiteral("LIST sizes (default 1000,30000)."),
                                      QStringLiteral("list"), QStringLiteral("1000,30000"));
    const QCommandLineOption lines(QStringLiteral("lines"),
                                   QStringLiteral("Transcript lines, 0 for none (default "
                                                  "100000)."),
                                   QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption platform(
        QStringLiteral("platform"),
        QStringLiteral("offscreen, xcb (under an Xvfb of its own), at-spi (there with a screen "
                       "reader listening) or both (offscreen and xcb), comma-separated "
                       "(default both; with --full all three)."),
        QStringLiteral("name"), QStringLiteral("both"));
    const QCommandLineOption accessibility(
        QStringLiteral("accessibility"),
        QStringLiteral("Also under Xvfb with a screen reader listening: a session bus, the "
                       "AT-SPI bus and a listener of the bench's own."));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Every target: RETR 1, 16, 256 and 1024 MB, LIST "
                                                 "1000, 30000 and 300000, 1000000 lines, with a "
                                                 "screen reader too, to disk and to /dev/shm."));
    const QString disk = dataFolderDisk();
    const QCommandLineOption scratch(
        QStringLiteral("scratch"),
        QStringLiteral("Where the files every client receives go: folders, comma-separated, "
                       "each RETR from the fast server timed into each (default %1, beside "
                       "the program's data folder on its disk; with --full that and /dev/shm, "
                       "a tmpfs).")
            .arg(disk),
        QStringLiteral("dirs"), disk);
    const QCommandLineOption noDovecot(QStringLiteral("no-dovecot"),
                                       QStringLiteral("Leave Dovecot out."));
    args.addOptions(
        {reps, sizes, listings, lines, platform, accessibility, full, scratch, noDovecot});
    // The child process that runs our client: --client session|transcript|scrollback.
    for (const char* name : {"client", "server", "user", "password", "listed", "ca"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("v"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        args.addOption(option);
    }
    args.process(app);
    if (child)
        return runClient(args);

    Settings s;
    s.reps = qMax(1, args.value(reps).toInt());
    const bool all = args.isSet(full);
    s.sizes =
        megabytes(all && !args.isSet(sizes) ? QStringLiteral("1,16,256,1024") : args.value(sizes));
    s.listings = counts(all && !args.isSet(listings) ? QStringLiteral("1000,30000,300000")
                                                     : args.value(listings));
    s.transcriptLines = all && !args.isSet(lines) ? 1000000 : args.value(lines).toInt();
    if (platforms.isEmpty())
        platforms = all ? QStringLiteral("offscreen,xcb,at-spi") : QStringLiteral("both");
    for (const QString& name : platforms.split(u',', Qt::SkipEmptyParts)) {
        if (name == QLatin1String("both") || name == QLatin1String("offscreen"))
            s.conditions.append(Offscreen);
        if (name == QLatin1String("both") || name == QLatin1String("xcb"))
            s.conditions.append(Xcb);
        if (name == QLatin1String("at-spi"))
            s.conditions.append(AtSpi);
    }
    if (args.isSet(accessibility) && std::none_of(s.conditions.begin(), s.conditions.end(),
                                                  [](const Condition& c) { return c.reader; }))
        s.conditions.append(AtSpi);
    s.dovecot = !args.isSet(noDovecot);
    s.scratch = args.value(scratch).split(u',', Qt::SkipEmptyParts);
    const QString shm = QStringLiteral("/dev/shm");
    if (all && !args.isSet(scratch) && QFileInfo(shm).isWritable())
        s.scratch.append(shm);
    return Bench(s).run();
}
