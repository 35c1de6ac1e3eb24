// quillon-hostile-bench: what a hostile server can make the real client (the main window
// offscreen, the real socket) use: memory while a line of 2 GB without CR LF arrives, as the
// greeting and as one listing line, and disk under a message listed as 1 MB that goes on
// for 1 GB. The server is a scripted one in this process, on loopback; the client runs in a
// child process of its own, so that its memory figures hold nothing but the client.
#include "BareLoop.h"
#include "BenchMemory.h"
#include "common/BufferReuse.h"
#include "support/LiveWindow.h"
#include "support/ScriptedPop3Server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace {

using bench::PeakMemory;
using bench::say;
using namespace Qt::StringLiterals;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 LineOctets = 2048 * MiB;    // the line without end
constexpr qint64 ListedSize = MiB;           // the overlong message, as LIST gives it
constexpr qint64 SentSize = 1024 * MiB;      // ... and as the server sends it
constexpr qint64 MemoryBoundKb = 256 * 1024; // over the idle window
constexpr qint64 ListingBoundKb = 64 * 1024; // ... for the listing line
constexpr double RateBound = 2;              // the listing line's time over the bare loop's
constexpr qint64 DiskBound = 2 * ListedSize + MiB;
constexpr int CaseWaitMs = 10 * 60 * 1000; // a case that takes longer is given up

const QStringList cases = {u"greeting"_s, u"listing"_s, u"message"_s};

// ---- The server, in this process -------------------------------------------------------

// The case's script; floods go out 64 KiB a write, made of one block sent over and over.
void script(ScriptedPop3Server& server, const QString& kind)
{
    const QByteArray block(64 * 1024, '7');
    const ScriptedPop3Server::Part line{block, 0, LineOctets / block.size()};
    if (kind == u"greeting")
        server.greet({{"+OK "}, line, {"\r\n"}});
    server.answer("STAT", "+OK 1 " + QByteArray::number(ListedSize) + "\r\n");
    if (kind == u"listing")
        server.answer("LIST", {{"+OK 1 message\r\n1 "}, line, {"\r\n.\r\n"}});
    else
        server.answer("LIST", "+OK 1 message\r\n1 " + QByteArray::number(ListedSize) + "\r\n.\r\n");
    // Well-formed lines of 1 KiB, nothing a client could take for the end of the message.
    QByteArray lines;
    while (lines.size() < block.size())
        lines += QByteArray(1022, 'x') + "\r\n";
    server.answer("RETR 1", {{"+OK " + QByteArray::number(ListedSize) + " octets\r\n"},
                             {lines, 0, SentSize / lines.size()},
                             {".\r\n"}});
}

// ---- The client, in the child process --------------------------------------------------

// Runs the event loop until done() holds, or CaseWaitMs have passed.
bool waitUntil(const std::function<bool()>& done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(CaseWaitMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// One case as the user meets it: the flood from pressing the button to the end of the
// reply, then one more command to see that the session goes on. One "result" line.
int runClient(const QString& kind, const QString& server)
{
    LiveWindow c;
    c.waitMs = CaseWaitMs;
    c.fill(u"bench"_s, u"secret"_s, server);
    FormMain& f = *c.form;
    bool ready = kind == u"greeting" || (c.logIn() && c.pressAndWaitFor(f.ComStat, f.ComList));
    if (kind == u"message")
        ready = ready && c.pressAndWaitFor(f.ComList, f.ComRetr);
    if (!ready) {
        std::fprintf(stderr, "quillon-hostile-bench: %s\n", qPrintable(c.failure));
        return 1;
    }
    QCoreApplication::processEvents();

    const auto shown = [&](const QString& end) { return c.transcript().endsWith(end); };
    PeakMemory memory;
    QElapsedTimer clock;
    memory.start();
    clock.start();
    bool ended = false;
    if (kind == u"greeting")
        ended = c.press(f.ComConnect) && waitUntil([&] { return f.ComUser->isEnabled(); });
    else if (kind == u"listing")
        ended = c.press(f.ComList) && waitUntil([&] { return shown(u"\r\n.\r\n"_s); });
    else // the question before a large message, then the box that it is not stored
        ended = c.press(f.ComRetr) &&
                waitUntil([&] { return c.boxes.texts().value(1).startsWith(u"一覧では"_s); });
    // Pressed while a message still arrives, NOOP waits for its end.
    QPushButton* next = kind == u"greeting" ? f.ComUser : f.ComNoop;
    const QString answered =
        kind == u"greeting" ? u"USER bench\r\n+OK\r\n"_s : u"NOOP\r\n+OK\r\n"_s;
    const bool goesOn = ended && c.press(next) && waitUntil([&] { return shown(answered); });
    const double seconds = double(clock.elapsed()) / 1000;
    memory.stop();

    const QRegularExpressionMatch note =
        QRegularExpression(u"途中の(\\d+)バイトを省略"_s).match(c.transcript());
    say(u"result %1 %2 %3 %4 %5 %6 %7 %8 %9"_s.arg(kind)
            .arg(int(ended))
            .arg(int(goesOn))
            .arg(memory.idleKb())
            .arg(memory.peakKb())
            .arg(seconds)
            .arg(QFileInfo(c.path("tmp.txt")).size())
            .arg(note.hasMatch() ? note.captured(1) : u"0"_s)
            .arg(c.opener.opened.size()));
    return 0;
}

// ---- The parent ------------------------------------------------------------------------

struct Result {
    bool ended = false;  // the reply was read to its end
    bool goesOn = false; // the next command was answered
    qint64 idleKb = 0;
    qint64 peakKb = 0;
    double seconds = 0;
    qint64 fileSize = 0; // of tmp.txt
    qint64 leftOut = 0;  // as the transcript's note counts it
    int opened = 0;      // files handed to the opener
    qint64 sent = 0;     // octets the server wrote
};

// Starts the server and the client for one case and waits for the client to end.
std::optional<Result> runCase(const QString& kind)
{
    ScriptedPop3Server server;
    if (!server.listen())
        return std::nullopt;
    script(server, kind);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, [&] { loop.quit(); });
    QTimer::singleShot(CaseWaitMs + 60 * 1000, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--client"_s, kind, u"--server"_s, server.address()});
    if (!child.waitForStarted())
        return std::nullopt;
    loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.value(0) != "result" || f.size() < 10)
            continue;
        return Result{f[2] == "1",       f[3] == "1",     f[4].toLongLong(),
                      f[5].toLongLong(), f[6].toDouble(), f[7].toLongLong(),
                      f[8].toLongLong(), f[9].toInt(),    server.written()};
    }
    return std::nullopt;
}

// The bare receive loop (bench/BareLoop.h) on the same listing, on a thread of its own while
// the server runs on this one: milliseconds from LIST to the reply's end, or nullopt.
std::optional<double> bareListingMs()
{
    ScriptedPop3Server server;
    if (!server.listen())
        return std::nullopt;
    script(server, u"listing"_s);
    std::atomic<bool> done{false};
    double ms = -1;
    std::thread loop([&] {
        bench::BareLoop bare;
        int64_t octets = 0;
        if (bare.logIn(server.port(), "bench", "secret")) {
            ms = bare.timed("LIST", "/dev/null", &octets);
            bare.quit();
        }
        done = true;
    });
    waitUntil([&] { return done.load(); });
    loop.join();
    return ms < 0 ? std::nullopt : std::optional<double>(ms);
}

QString mb(qint64 kb)
{
    return QString::number(double(kb) / 1024, 'f', 1) + u" MB"_s;
}

int runBench(const QStringList& chosen)
{
    bool allMet = true;
    const auto verdict = [&](bool met, const QString& what) {
        allMet = allMet && met;
        return what + (met ? u": met"_s : u": MISSED"_s);
    };
    for (const QString& kind : chosen) {
        say(u"%1: running..."_s.arg(kind));
        const std::optional<Result> r = runCase(kind);
        if (!r) {
            allMet = false;
            say(u"%1: FAILED (no result within %2 minutes)"_s.arg(kind).arg(CaseWaitMs / 60000));
            continue;
        }
        const QString run = u"%1 MB sent, the reply read to its end: %2, the next command "
                            u"answered: %3, %4 s from the press to that answer"_s.arg(r->sent / MiB)
                                .arg(r->ended ? u"yes"_s : u"NO"_s)
                                .arg(r->goesOn ? u"yes"_s : u"NO"_s)
                                .arg(r->seconds, 0, 'f', 1);
        allMet = allMet && r->ended && r->goesOn;
        if (kind == u"message") {
            say(u"Message listed as %1 MB, sent as %2 MB: %3"_s.arg(ListedSize / MiB)
                    .arg(SentSize / MiB)
                    .arg(run));
            say(u"  tmp.txt at the end: %1 octets (%2); %3; handed to the opener: %4"_s
                    .arg(r->fileSize)
                    .arg(mb(r->fileSize / 1024))
                    .arg(verdict(r->fileSize <= DiskBound,
                                 u"<= 2 x %1 MB + 1 MB"_s.arg(ListedSize / MiB)))
                    .arg(verdict(r->opened == 0, u"never"_s)));
            say(u"  peak RSS %1 (idle %2, +%3)"_s.arg(mb(r->peakKb), mb(r->idleKb),
                                                      mb(r->peakKb - r->idleKb)));
            continue;
        }
        say(u"%1 MB in one line without CR LF, as the %2: %3"_s.arg(LineOctets / MiB)
                .arg(kind == u"greeting" ? u"greeting"_s : u"first listing line"_s)
                .arg(run));
        const qint64 boundKb = kind == u"listing" ? ListingBoundKb : MemoryBoundKb;
        say(u"  RSS idle %1, peak (VmHWM) %2, +%3; %4"_s
                .arg(mb(r->idleKb), mb(r->peakKb), mb(r->peakKb - r->idleKb))
                .arg(verdict(r->peakKb - r->idleKb <= boundKb,
                             u"under idle + %1 MB"_s.arg(boundKb / 1024))));
        if (kind == u"listing") {
            const std::optional<double> bareMs = bareListingMs();
            if (!bareMs) {
                allMet = false;
                say(u"  the bare receive loop: FAILED"_s);
            } else {
                const double ratio = r->seconds * 1000 / *bareMs;
                say(u"  the bare receive loop: %1 s; ours %2 times that; %3"_s
                        .arg(*bareMs / 1000, 0, 'f', 1)
                        .arg(ratio, 0, 'f', 2)
                        .arg(verdict(ratio <= RateBound,
                                     u"<= %1 x the bare loop"_s.arg(RateBound))));
            }
        }
        if (kind == u"greeting")
            say(u"  the transcript's note: %1 octets left out"_s.arg(r->leftOut));
    }
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    reuseFreedBuffers(); // our client's child allocates as the program itself does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(
        u"Memory and disk of Quillon under a hostile server on loopback."_s);
    args.addHelpOption();
    // The child process that runs our client: --client greeting|listing|message.
    QCommandLineOption client(u"client"_s, QString(), u"case"_s);
    QCommandLineOption server(u"server"_s, QString(), u"address"_s);
    QCommandLineOption only(u"case"_s, u"Run only this case: greeting, listing or message."_s,
                            u"case"_s);
    args.addOption(only);
    for (QCommandLineOption* option : {&client, &server}) {
        option->setFlags(QCommandLineOption::HiddenFromHelp);
        args.addOption(*option);
    }
    args.process(app);
    if (!args.isSet(client)) {
        const QStringList chosen = args.isSet(only) ? QStringList{args.value(only)} : cases;
        for (const QString& kind : chosen) {
            if (!cases.contains(kind))
                return 1;
        }
        return runBench(chosen);
    }
    if (!cases.contains(args.value(client)))
        return 1;
    return runClient(args.value(client), args.value(server));
}
