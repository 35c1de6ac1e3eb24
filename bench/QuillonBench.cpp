// quillon-bench: the real client (the main window offscreen, the real socket, the list
// parser and the retrieval writer) against a Dovecot of its own on loopback, and curl's
// pop3:// support on the same server and mailbox, in one run.
//
// The process that starts Dovecot also runs curl; the client runs in a child process of its
// own, so that its memory figures hold nothing but the client.
#include "BenchMemory.h"
#include "support/DovecotServer.h"
#include "support/LiveWindow.h"
#include "ui/TranscriptView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using bench::PeakMemory;
using bench::say;
using bench::statusKb;

constexpr qint64 MiB = 1024 * 1024;
constexpr int ListMessages = 30000;
constexpr int TranscriptLines = 200000;
constexpr int WaitMs = 120000;

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- The mailbox ---------------------------------------------------------------------

// A message of exactly the given size, with CR LF line ends (so that Dovecot sends the file
// unchanged) and a line beginning with "." now and then, which travels byte-stuffed.
QByteArray makeMessage(qint64 size, int number)
{
    QByteArray message = "From: bench@example.invalid\r\nTo: learner@example.invalid\r\n"
                         "Subject: benchmark message " +
                         QByteArray::number(number) + "\r\n\r\n";
    const QByteArray line = QByteArray(72, 'x') + "\r\n";
    const QByteArray dotLine = "." + QByteArray(71, 'y') + "\r\n";
    message.reserve(size);
    for (qint64 i = 0; message.size() + line.size() + 2 <= size; ++i)
        message += i % 64 == 63 ? dotLine : line;
    message += QByteArray(size - message.size() - 2, 'z') + "\r\n";
    return message;
}

// The messages to retrieve: 1 MB, 64 MB and 256 MB, in a mailbox of their own, so that a
// session of curl's starts as fast as Dovecot allows.
const QList<qint64> retrSizes = {1 * MiB, 64 * MiB, 256 * MiB};

QList<QByteArray> retrMailbox()
{
    QList<QByteArray> out;
    for (int i = 0; i < retrSizes.size(); ++i)
        out.append(makeMessage(retrSizes[i], i + 1));
    return out;
}

int runsFor(qint64 size, int reps)
{
    return size > 128 * MiB ? qMax(3, reps - 2) : reps; // the largest take seconds each
}

// The long listing: small messages of a few hundred octets.
QList<QByteArray> listMailbox()
{
    QList<QByteArray> out;
    for (int i = 0; i < ListMessages; ++i)
        out.append(makeMessage(200 + i % 300, i + 1));
    return out;
}

QString sizeText(qint64 octets)
{
    return octets % MiB == 0 ? QStringLiteral("%1 MB").arg(octets / MiB)
                             : QStringLiteral("%1 octets").arg(octets);
}

// ---- Our client, in the child process ----------------------------------------------------

class Client {
public:
    Client(const QString& server, const QString& user, const QString& password)
    {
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

    // Pressing LIST until the list is filled and the per-message buttons are enabled: checked
    // each time the event loop runs out of work, which it does once the last chunk is
    // handled.
    double list(int* entries, int expected = ListMessages)
    {
        form_->ComboML->clear();
        for (QPushButton* b :
             {form_->ComRetr, form_->ComList2, form_->ComUidl, form_->ComTop, form_->ComDele})
            b->setEnabled(false);
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = -1;
        const auto done = [&] {
            return form_->ComboML->count() >= expected && form_->ComList2->isEnabled() &&
                   form_->ComRetr->isEnabled() &&
                   form_->transcript().text().endsWith(QStringLiteral("\r\n.\r\n"));
        };
        const QMetaObject::Connection check =
            QObject::connect(QAbstractEventDispatcher::instance(),
                             &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
                                 if (ms < 0 && done()) {
                                     ms = double(clock.nsecsElapsed()) / 1e6;
                                     loop.quit();
                                 }
                             });
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        clock.start();
        form_->ComList->click();
        loop.exec();
        QObject::disconnect(check);
        *entries = form_->ComboML->count();
        return ms;
    }

    // Pressing RETR on message n until the file is complete and handed to the opener.
    double retr(int number, qint64* fileSize, PeakMemory& memory)
    {
        form_->ComboML->setCurrentIndex(number - 1);
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = -1;
        window_.opener.whenOpened = [&] {
            ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        };
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        const qsizetype openedBefore = window_.opener.opened.size();
        memory.start();
        clock.start();
        form_->ComRetr->click();
        if (window_.opener.opened.size() == openedBefore)
            loop.exec();
        memory.stop();
        window_.opener.whenOpened = nullptr;
        *fileSize =
            window_.opener.opened.isEmpty() ? -1 : QFileInfo(window_.opener.opened.last()).size();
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

// The transcript as a long TOP reply fills it: one line per chunk, each appended and then
// scrolled to, with the event loop running between chunks as it does between socket reads.
// Gives the milliseconds at each line count of `marks`.
QMap<int, double> appendLines(const QList<int>& marks, PeakMemory& memory)
{
    LiveWindow window;
    QCoreApplication::processEvents();
    SessionView& view = window.form->sessionView();

    QMap<int, double> at;
    QElapsedTimer clock;
    memory.start();
    clock.start();
    const int last = *std::max_element(marks.begin(), marks.end());
    for (int line = 1; line <= last; ++line) {
        view.appendTranscript(QStringLiteral("X-Bench-Line: %1 the quick brown fox jumps over "
                                             "the lazy dog\r\n")
                                  .arg(line));
        view.scrollTranscriptToEnd();
        if (line % 100 == 0)
            QCoreApplication::processEvents();
        if (marks.contains(line))
            at[line] = double(clock.nsecsElapsed()) / 1e6;
    }
    memory.stop();
    return at;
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

// The floor: a blocking loop on a bare QTcpSocket that sends the command and reads until
// the final "." line, appending each read to a file as it comes (no unstuffing, no window).
class BareClient {
public:
    bool logIn(const QString& address, const QString& user, const QString& password)
    {
        const qsizetype colon = address.lastIndexOf(u':');
        socket_.connectToHost(address.left(colon), address.mid(colon + 1).toUShort());
        return socket_.waitForConnected(WaitMs) && line().startsWith("+OK") &&
               command("USER " + user.toUtf8()).startsWith("+OK") &&
               command("PASS " + password.toUtf8()).startsWith("+OK");
    }
    double timed(const QByteArray& text, const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        QElapsedTimer clock;
        clock.start();
        socket_.write(text + "\r\n");
        QByteArray tail;
        for (;;) {
            if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(WaitMs))
                return -1;
            const QByteArray piece = socket_.readAll();
            file.write(piece);
            tail = (tail + piece).right(5);
            if (tail.endsWith("\r\n.\r\n"))
                return double(clock.nsecsElapsed()) / 1e6;
        }
    }
    void quit() { command("QUIT"); }

private:
    QByteArray command(const QByteArray& text)
    {
        socket_.write(text + "\r\n");
        return line();
    }
    QByteArray line()
    {
        QByteArray reply;
        while (!reply.endsWith("\r\n") &&
               (socket_.canReadLine() || socket_.waitForReadyRead(WaitMs)))
            reply += socket_.readLine();
        return reply;
    }
    QTcpSocket socket_;
};

// The bare loop's runs of one command, as "bare <n> <ms>" lines.
void timeBare(const QCommandLineParser& args, const QList<int>& numbers, int reps)
{
    QTemporaryDir dir;
    BareClient bare;
    if (!bare.logIn(args.value(QStringLiteral("server")), args.value(QStringLiteral("user")),
                    args.value(QStringLiteral("password"))))
        return;
    for (int n : numbers) {
        const QByteArray command = n == 0 ? QByteArray("LIST") : "RETR " + QByteArray::number(n);
        bare.timed(command, dir.filePath(QStringLiteral("bare.out"))); // untimed first run
        const int runs = n == 0 ? reps : runsFor(retrSizes[n - 1], reps);
        for (int r = 0; r < runs; ++r)
            say(QStringLiteral("bare %1 %2")
                    .arg(n)
                    .arg(bare.timed(command, dir.filePath(QStringLiteral("bare.out")))));
    }
    bare.quit();
}

// The child process: one kind of operation, results as lines on standard output.
int runClient(const QCommandLineParser& args)
{
    const int reps = args.value(QStringLiteral("reps")).toInt();
    const QString mode = args.value(QStringLiteral("client"));
    if (mode == QLatin1String("transcript")) {
        const QList<int> marks = {18000, 20000, 180000, TranscriptLines};
        for (int r = 0; r < qMax(3, reps - 2); ++r) {
            PeakMemory memory;
            const QMap<int, double> at = appendLines(marks, memory);
            QStringList fields = {QStringLiteral("transcript")};
            for (int mark : marks)
                fields.append(QString::number(at.value(mark)));
            fields.append(QString::number(memory.idleKb()));
            fields.append(QString::number(memory.peakKb()));
            say(fields.join(u' '));
        }
        return 0;
    }
    if (mode == QLatin1String("scrollback")) {
        // Four times the limit in text alone: listing lines, then bare line breaks, whose
        // index costs more than their text.
        const qint64 characters = 2 * TranscriptView::DefaultScrollbackBytes;
        QString lines;
        while (lines.size() < 64 * 1024)
            lines += QStringLiteral("%1 %2\r\n").arg(lines.size()).arg(lines.size() * 7);
        const QList<std::pair<const char*, QString>> floods = {
            {"lines", lines}, {"breaks", QString(64 * 1024, u'\n')}};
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

    if (mode == QLatin1String("list"))
        timeBare(args, {0}, reps);
    else
        timeBare(args, {1, 2, 3}, reps);

    Client client(args.value(QStringLiteral("server")), args.value(QStringLiteral("user")),
                  args.value(QStringLiteral("password")));
    QString error;
    if (!client.logIn(&error)) {
        std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
        return 1;
    }
    if (mode == QLatin1String("list")) {
        int entries = 0;
        client.list(&entries); // Dovecot syncs the maildir the first time; not timed
        for (int r = 0; r < reps; ++r) {
            const double ms = client.list(&entries);
            say(QStringLiteral("list %1 %2").arg(ms).arg(entries));
        }
    } else {
        int entries = 0;
        client.list(&entries, int(retrSizes.size()));
        // The window as it stands before the first retrieval, logged in, list filled.
        QCoreApplication::processEvents();
        say(QStringLiteral("idle %1").arg(statusKb("VmRSS")));
        for (int n = 1; n <= retrSizes.size(); ++n) {
            for (int r = 0; r < runsFor(retrSizes[n - 1], reps); ++r) {
                PeakMemory memory;
                qint64 fileSize = 0;
                const double ms = client.retr(n, &fileSize, memory);
                say(QStringLiteral("retr %1 %2 %3 %4")
                        .arg(n)
                        .arg(ms)
                        .arg(fileSize)
                        .arg(memory.peakKb()));
            }
        }
    }
    client.quit();
    return 0;
}

// ---- curl, in the parent process ---------------------------------------------------------

struct CurlRun {
    double firstMs = -1;  // the first transfer: connection, login and the command
    double secondMs = -1; // the same command again on the open connection
    qint64 outputSize = -1;
};

// One curl run that asks for the URL twice: curl keeps the connection, so the second
// transfer is the command alone in an open session, as our client is timed.
CurlRun runCurl(const QString& url, const QString& user, const QString& password,
                const QString& output)
{
    const QString first = output + QStringLiteral(".first");
    QFile::remove(first);
    QFile::remove(output);
    QProcess curl;
    curl.setProcessChannelMode(QProcess::SeparateChannels);
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                QStringLiteral("--user"), user + u':' + password, QStringLiteral("--write-out"),
                QStringLiteral("%{num_connects} %{time_total}\\n"), QStringLiteral("--output"),
                first, url, QStringLiteral("--output"), output, url});
    CurlRun run;
    if (!curl.waitForFinished(WaitMs) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0) {
        std::fprintf(stderr, "quillon-bench: curl %s failed: %s\n", qPrintable(url),
                     curl.readAllStandardError().constData());
        return run;
    }
    const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
    const QList<QByteArray> one = lines.value(0).split(' ');
    const QList<QByteArray> two = lines.value(1).split(' ');
    if (two.value(0) != "0") {
        std::fprintf(stderr, "quillon-bench: curl did not keep the connection\n");
        return run;
    }
    run.firstMs = one.value(1).toDouble() * 1000;
    run.secondMs = two.value(1).toDouble() * 1000;
    run.outputSize = QFileInfo(output).size();
    return run;
}

// Several runs of one curl command, after one untimed run that brings Dovecot's index and
// the message files into memory.
struct CurlTimes {
    QList<double> withLogin;
    QList<double> open;
    qint64 outputSize = -1;
};

CurlTimes timeCurl(const QString& url, const DovecotServer& dovecot, const QString& output,
                   int runs)
{
    CurlTimes times;
    runCurl(url, dovecot.user(), dovecot.password(), output);
    for (int r = 0; r < runs; ++r) {
        const CurlRun run = runCurl(url, dovecot.user(), dovecot.password(), output);
        times.withLogin.append(run.firstMs);
        times.open.append(run.secondMs);
        times.outputSize = run.outputSize;
    }
    return times;
}

// Runs our client in a child process and gives its result lines, split into fields.
QList<QList<QByteArray>> timeOurs(const QString& mode, const DovecotServer* dovecot, int reps)
{
    QStringList arguments = {QStringLiteral("--client"), mode, QStringLiteral("--reps"),
                             QString::number(reps)};
    if (dovecot)
        arguments += {QStringLiteral("--server"),   dovecot->address(),
                      QStringLiteral("--user"),     dovecot->user(),
                      QStringLiteral("--password"), dovecot->password()};
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QList<QList<QByteArray>> lines;
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "quillon-bench: the client run (%s) failed\n", qPrintable(mode));
        return lines;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed().split(' '));
    }
    return lines;
}

QString ms(double value)
{
    if (value < 0)
        return QStringLiteral("failed");
    return value < 10 ? QString::number(value, 'f', 2) + QStringLiteral(" ms")
                      : QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

QString mb(qint64 kb)
{
    return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral(" MB");
}

struct Row {
    QString operation;
    QString ours;
    QString curl;
    QString ratio;
    QString memory;
    QString bare;
    QString curlWhole;
    QString target;
};

void printTable(const QList<Row>& rows)
{
    const QStringList head = {QStringLiteral("operation"),
                              QStringLiteral("ours"),
                              QStringLiteral("curl"),
                              QStringLiteral("ratio"),
                              QStringLiteral("our peak memory"),
                              QStringLiteral("bare loop"),
                              QStringLiteral("curl with login"),
                              QStringLiteral("target")};
    QList<QStringList> cells = {head};
    for (const Row& r : rows)
        cells.append(
            {r.operation, r.ours, r.curl, r.ratio, r.memory, r.bare, r.curlWhole, r.target});
    QList<qsizetype> width(head.size(), 0);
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

int runBench(const QCommandLineParser& args)
{
    if (!DovecotServer::available()) {
        std::fprintf(stderr, "quillon-bench: Dovecot cannot run here: it needs root and "
                             "dovecot-pop3d\n");
        return 1;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "quillon-bench: curl is missing\n");
        return 1;
    }
    const int reps = qMax(1, args.value(QStringLiteral("reps")).toInt());
    QTemporaryDir scratch;
    const QString curlOut = scratch.filePath(QStringLiteral("curl.out"));
    QList<Row> rows;
    bool allMet = true;
    const auto verdict = [&](bool met, const QString& what) {
        allMet = allMet && met;
        return what + (met ? QStringLiteral(": met") : QStringLiteral(": MISSED"));
    };

    // LIST, on a mailbox of 30,000 messages.
    {
        say(QStringLiteral("LIST: writing %1 messages and starting Dovecot...").arg(ListMessages));
        DovecotServer dovecot(listMailbox());
        QString error;
        if (!dovecot.start(&error)) {
            std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
            return 1;
        }
        const QString url = QStringLiteral("pop3://127.0.0.1:%1/").arg(dovecot.port());
        say(QStringLiteral("LIST: curl, then Quillon, %1 runs each...").arg(reps));
        const CurlTimes curl = timeCurl(url, dovecot, curlOut, reps);
        QList<double> ours;
        QList<double> bare;
        int entries = 0;
        for (const QList<QByteArray>& f : timeOurs(QStringLiteral("list"), &dovecot, reps)) {
            if (f.value(0) == "list") {
                ours.append(f.value(1).toDouble());
                entries = f.value(2).toInt();
            } else if (f.value(0) == "bare") {
                bare.append(f.value(2).toDouble());
            }
        }
        const double a = median(ours);
        const double b = median(curl.open);
        QString target = verdict(a >= 0 && a <= 2 * b, QStringLiteral("<= 2 x curl"));
        if (entries != ListMessages)
            target += QStringLiteral("; %1 ENTRIES, NOT %2").arg(entries).arg(ListMessages);
        rows.append(
            {QStringLiteral("LIST, %1 messages (press LIST to list filled)").arg(ListMessages),
             ms(a), ms(b), QString::number(a / b, 'f', 2), QString(), ms(median(bare)),
             ms(median(curl.withLogin)), target});
    }

    // RETR, on a mailbox of the three large messages.
    {
        say(QStringLiteral("RETR: writing messages of 1, 64 and 256 MB and starting Dovecot..."));
        DovecotServer dovecot(retrMailbox());
        QString error;
        if (!dovecot.start(&error)) {
            std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
            return 1;
        }
        say(QStringLiteral("RETR: curl, then Quillon, %1 runs each (3 for 256 MB)...").arg(reps));
        QList<CurlTimes> curl;
        for (int n = 1; n <= retrSizes.size(); ++n)
            curl.append(
                timeCurl(QStringLiteral("pop3://127.0.0.1:%1/%2").arg(dovecot.port()).arg(n),
                         dovecot, curlOut, runsFor(retrSizes[n - 1], reps)));
        qint64 idleKb = 0;
        QMap<int, QList<double>> ours;
        QMap<int, QList<double>> bare;
        QMap<int, qint64> fileSize;
        QMap<int, qint64> peakKb;
        for (const QList<QByteArray>& f : timeOurs(QStringLiteral("retr"), &dovecot, reps)) {
            if (f.value(0) == "bare") {
                bare[f.value(1).toInt()].append(f.value(2).toDouble());
            } else if (f.value(0) == "idle") {
                idleKb = f.value(1).toLongLong();
            } else if (f.value(0) == "retr") {
                const int n = f.value(1).toInt();
                ours[n].append(f.value(2).toDouble());
                fileSize[n] = f.value(3).toLongLong();
                peakKb[n] = qMax(peakKb.value(n), f.value(4).toLongLong());
            }
        }
        for (int n = 1; n <= retrSizes.size(); ++n) {
            const qint64 size = retrSizes[n - 1];
            const double a = median(ours.value(n));
            const double b = median(curl[n - 1].open);
            QStringList targets;
            if (size >= 64 * MiB)
                targets.append(verdict(a >= 0 && a <= 1.1 * b, QStringLiteral("<= 1.1 x curl")));
            if (size == 256 * MiB)
                targets.append(verdict(peakKb.value(n) - idleKb <= 64 * 1024,
                                       QStringLiteral("<= 64 MB over the idle window")));
            if (fileSize.value(n) != size || curl[n - 1].outputSize != size) {
                allMet = false;
                targets.append(QStringLiteral("FILE SIZE WRONG (ours %1, curl %2, message %3)")
                                   .arg(fileSize.value(n))
                                   .arg(curl[n - 1].outputSize)
                                   .arg(size));
            }
            rows.append(
                {QStringLiteral("RETR %1 (press RETR to file handed to opener)")
                     .arg(sizeText(size)),
                 ms(a), ms(b), QString::number(a / b, 'f', 2),
                 QStringLiteral("%1 (+%2 over idle %3)")
                     .arg(mb(peakKb.value(n)), mb(peakKb.value(n) - idleKb), mb(idleKb)),
                 ms(median(bare.value(n))), ms(median(curl[n - 1].withLogin)),
                 targets.isEmpty() ? QStringLiteral("-") : targets.join(QStringLiteral("; "))});
        }
    }

    // The transcript, without a server.
    {
        say(QStringLiteral("Transcript: %1 lines, 3 runs...").arg(TranscriptLines));
        QList<double> near20k;
        QList<double> near200k;
        QList<double> whole20k;
        QList<double> whole200k;
        qint64 peak = 0;
        qint64 idle = 0;
        for (const QList<QByteArray>& f : timeOurs(QStringLiteral("transcript"), nullptr, reps)) {
            if (f.value(0) != "transcript")
                continue;
            const double t18k = f.value(1).toDouble();
            const double t20k = f.value(2).toDouble();
            const double t180k = f.value(3).toDouble();
            const double t200k = f.value(4).toDouble();
            // The time per line near each mark: over the last tenth of the lines before it.
            near20k.append((t20k - t18k) * 1000 / 2000);
            near200k.append((t200k - t180k) * 1000 / 20000);
            whole20k.append(t20k * 1000 / 20000);
            whole200k.append(t200k * 1000 / TranscriptLines);
            if (idle == 0)
                idle = f.value(5).toLongLong(); // the first run starts from a fresh process
            peak = qMax(peak, f.value(6).toLongLong());
        }
        const double a = median(near20k);
        const double b = median(near200k);
        const auto us = [](double v) { return QString::number(v, 'f', 1) + QStringLiteral(" us"); };
        rows.append({QStringLiteral("transcript: time per line at 20,000 lines"), us(a), QString(),
                     QString(), QString(), QString(), QString(),
                     QStringLiteral("mean of lines 1-20,000: %1").arg(us(median(whole20k)))});
        rows.append(
            {QStringLiteral("transcript: time per line at 200,000 lines"), us(b), QString(),
             QString::number(b / a, 'f', 2),
             QStringLiteral("%1 (+%2 over idle)").arg(mb(peak), mb(peak - idle)), QString(),
             QString(),
             verdict(a > 0 && b / a < 1.5, QStringLiteral("ratio < 1.5")) +
                 QStringLiteral("; mean of lines 1-200,000: %1").arg(us(median(whole200k)))});
    }

    // The transcript's bound, without a server.
    {
        say(QStringLiteral("Transcript: a flood of four times its limit..."));
        const qint64 limitKb = TranscriptView::DefaultScrollbackBytes / 1024;
        QStringList over;
        bool met = true;
        for (const QList<QByteArray>& f : timeOurs(QStringLiteral("scrollback"), nullptr, 1)) {
            if (f.value(0) != "scrollback")
                continue;
            const qint64 grown = f.value(3).toLongLong() - f.value(2).toLongLong();
            met = met && grown <= 2 * limitKb;
            over.append(QStringLiteral("%1: +%2").arg(QString::fromLatin1(f.value(1)), mb(grown)));
        }
        rows.append({QStringLiteral("transcript: %1 of text past its %2 limit")
                         .arg(mb(4 * limitKb), mb(limitKb)),
                     QString(), QString(), QString(),
                     over.join(QStringLiteral(", ")) + QStringLiteral(" over idle"), QString(),
                     QString(),
                     verdict(met && over.size() == 2, QStringLiteral("<= twice the limit"))});
    }

    say(QString());
    printTable(rows);
    say(QString());
    say(QStringLiteral(
            "Medians of %1 runs (3 for 256 MB and the transcript). Both clients are timed in "
            "a session already logged in: ours from pressing the button; curl's as the second "
            "of two transfers of the same URL in one run, on the connection it keeps (the "
            "first, with connection and login, is the \"curl with login\" column). Ratio: "
            "ours / curl; for the transcript, per line at 200,000 over per line at 20,000. "
            "Bare loop: a blocking read loop on a plain socket in an open session, writing "
            "each read to a file: the floor that the server and the network set.")
            .arg(reps));
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("Times Quillon against curl on a Dovecot of its own (needs root)."));
    args.addHelpOption();
    args.addOption({QStringLiteral("reps"), QStringLiteral("Repetitions of each operation."),
                    QStringLiteral("n"), QStringLiteral("5")});
    // The child process that runs our client: --client list|retr|transcript.
    QCommandLineOption client(QStringLiteral("client"), QString(), QStringLiteral("mode"));
    client.setFlags(QCommandLineOption::HiddenFromHelp);
    args.addOption(client);
    for (const char* name : {"server", "user", "password"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("v"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        args.addOption(option);
    }
    args.process(app);
    return args.isSet(client) ? runClient(args) : runBench(args);
}
