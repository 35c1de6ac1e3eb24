// quillon-bench: the real client (the main window offscreen, the real socket, the list
// parser and the retrieval writer) against a Dovecot of its own on loopback, and curl's
// pop3:// support on the same server and mailbox, in one run.
//
// The process that starts Dovecot also runs curl; the client runs in a child process of its
// own, so that its memory figures hold nothing but the client.
#include "common/EventGate.h"
#include "session/TcpWinsock.h"
#include "support/DovecotServer.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "ui/FormMain.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int ListMessages = 30000;
constexpr int TranscriptLines = 200000;
constexpr int WaitMs = 120000;

// ---- Measuring -----------------------------------------------------------------------

// A field of /proc/self/status in kB, 0 when it cannot be read.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The peak resident memory of one operation: the kernel's high-water mark, reset before the
// operation, and a sampling thread as a second opinion where the reset is not allowed.
class PeakMemory {
public:
    void start()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        resetWorked_ = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        idleKb_ = statusKb("VmRSS");
        sampledKb_ = idleKb_;
        running_ = true;
        sampler_ = std::thread([this] {
            while (running_) {
                sampledKb_ = std::max<qint64>(sampledKb_, statusKb("VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void stop()
    {
        running_ = false;
        sampler_.join();
        peakKb_ = std::max<qint64>(sampledKb_, resetWorked_ ? statusKb("VmHWM") : 0);
    }
    qint64 idleKb() const { return idleKb_; }
    qint64 peakKb() const { return peakKb_; }

private:
    bool resetWorked_ = false;
    qint64 idleKb_ = 0;
    qint64 peakKb_ = 0;
    std::atomic<qint64> sampledKb_{0};
    std::atomic<bool> running_{false};
    std::thread sampler_;
};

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

struct Mailbox {
    QList<qint64> retrSizes = {1 * MiB, 64 * MiB, 256 * MiB}; // messages 1, 2 and 3
    QList<QByteArray> messages() const
    {
        QList<QByteArray> out;
        for (int i = 0; i < retrSizes.size(); ++i)
            out.append(makeMessage(retrSizes[i], i + 1));
        // The rest make up the long listing: small messages.
        for (int i = int(retrSizes.size()); i < ListMessages; ++i)
            out.append(makeMessage(200 + i % 300, i + 1));
        return out;
    }
};

QString sizeText(qint64 octets)
{
    return octets % MiB == 0 ? QStringLiteral("%1 MB").arg(octets / MiB)
                             : QStringLiteral("%1 octets").arg(octets);
}

// ---- Our client, in the child process ----------------------------------------------------

// Records the opener's call, as the tests do, and tells the waiting loop.
class SignallingOpener : public RecordingShellOpener {
public:
    void open(const QString& path) override
    {
        RecordingShellOpener::open(path);
        if (opened_)
            opened_();
    }
    std::function<void()> opened_;
};

class Client {
public:
    Client(const QString& server, const QString& user, const QString& password) : winsock_(gate_)
    {
        app_.IniPath = dir_.filePath(QStringLiteral("POP3.INI"));
        boxes_.answerOk = true; // the question before a message above 100 kB
        form_ = std::make_unique<FormMain>(app_, winsock_, boxes_, opener_, gate_, dir_.path());
        form_->show();
        form_->TextUser->setText(user);
        form_->TextPassword->setText(password);
        form_->TextServer->setText(server);
    }

    bool logIn(QString* error)
    {
        const auto step = [&](QPushButton* press, QPushButton* next, const char* what) {
            press->click();
            if (QTest::qWaitFor([&] { return next->isEnabled(); }, WaitMs))
                return true;
            *error = QStringLiteral("no reply to %1:\n%2")
                         .arg(QLatin1String(what), form_->transcript().text().right(2000));
            return false;
        };
        return step(form_->ComConnect, form_->ComUser, "the start button") &&
               step(form_->ComUser, form_->ComPass, "USER") &&
               step(form_->ComPass, form_->ComStat, "PASS") &&
               step(form_->ComStat, form_->ComList, "STAT");
    }

    // Pressing LIST until the list is filled and the per-message buttons are enabled: checked
    // each time the event loop runs out of work, which it does once the last chunk is
    // handled.
    double list(int* entries)
    {
        form_->ComboML->clear();
        for (QPushButton* b :
             {form_->ComRetr, form_->ComList2, form_->ComUidl, form_->ComTop, form_->ComDele})
            b->setEnabled(false);
        QEventLoop loop;
        QElapsedTimer clock;
        double ms = -1;
        const auto done = [&] {
            return form_->ComboML->count() >= ListMessages && form_->ComList2->isEnabled() &&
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
        opener_.opened_ = [&] {
            ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        };
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        const qsizetype openedBefore = opener_.opened.size();
        memory.start();
        clock.start();
        form_->ComRetr->click();
        if (opener_.opened.size() == openedBefore)
            loop.exec();
        memory.stop();
        opener_.opened_ = nullptr;
        *fileSize = opener_.opened.isEmpty() ? -1 : QFileInfo(opener_.opened.last()).size();
        return ms;
    }

    void quit()
    {
        form_->ComQuit->click();
        QTest::qWait(200);
    }

private:
    QTemporaryDir dir_;
    Application app_;
    EventGate gate_;
    TcpWinsock winsock_;
    RecordingMessageBoxes boxes_;
    SignallingOpener opener_;
    std::unique_ptr<FormMain> form_;
};

// The transcript as a long TOP reply fills it: one line per chunk, each appended and then
// scrolled to, with the event loop running between chunks as it does between socket reads.
// Gives the milliseconds at each line count of `marks`.
QMap<int, double> appendLines(const QList<int>& marks, PeakMemory& memory)
{
    QTemporaryDir dir;
    Application app;
    EventGate gate;
    TcpWinsock winsock(gate);
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    FormMain form(app, winsock, boxes, opener, gate, dir.path());
    form.show();
    QCoreApplication::processEvents();
    SessionView& view = form.sessionView();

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

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

int runClient(const QCommandLineParser& args)
{
    const int reps = args.value(QStringLiteral("reps")).toInt();
    Client client(args.value(QStringLiteral("server")), args.value(QStringLiteral("user")),
                  args.value(QStringLiteral("password")));
    QString error;
    if (!client.logIn(&error)) {
        std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
        return 1;
    }
    int entries = 0;
    client.list(&entries); // Dovecot reads the whole maildir the first time; not timed
    for (int r = 0; r < reps; ++r) {
        const double ms = client.list(&entries);
        say(QStringLiteral("list %1 %2").arg(ms).arg(entries));
    }
    const QStringList sizes = args.value(QStringLiteral("sizes")).split(u',');
    for (int n = 1; n <= sizes.size(); ++n) {
        const int runs = sizes[n - 1].toLongLong() > 128 * MiB ? qMax(3, reps - 2) : reps;
        for (int r = 0; r < runs; ++r) {
            PeakMemory memory;
            qint64 fileSize = 0;
            const double ms = client.retr(n, &fileSize, memory);
            say(QStringLiteral("retr %1 %2 %3 %4 %5")
                    .arg(n)
                    .arg(ms)
                    .arg(fileSize)
                    .arg(memory.idleKb())
                    .arg(memory.peakKb()));
        }
    }
    client.quit();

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

// ---- curl, in the parent process ---------------------------------------------------------

struct CurlRun {
    double ms = -1;
    qint64 outputSize = -1;
};

CurlRun runCurl(const QString& url, const QString& user, const QString& password,
                const QString& output, const QStringList& extra = {})
{
    QFile::remove(output);
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("--silent"), QStringLiteral("--show-error"),
                           QStringLiteral("--user"), user + u':' + password,
                           QStringLiteral("--output"), output} +
                   extra + QStringList{url});
    CurlRun run;
    if (!curl.waitForFinished(WaitMs) || curl.exitStatus() != QProcess::NormalExit ||
        curl.exitCode() != 0)
        return run;
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    run.outputSize = QFileInfo(output).size();
    return run;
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
    QString target;
};

void printTable(const QList<Row>& rows)
{
    const QStringList head = {QStringLiteral("operation"),       QStringLiteral("ours (median)"),
                              QStringLiteral("curl (median)"),   QStringLiteral("ratio"),
                              QStringLiteral("our peak memory"), QStringLiteral("target")};
    QList<QStringList> cells = {head};
    for (const Row& r : rows)
        cells.append({r.operation, r.ours, r.curl, r.ratio, r.memory, r.target});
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
    Mailbox mailbox;
    say(QStringLiteral("Writing a mailbox of %1 messages (%2, %3 and %4 to retrieve) and "
                       "starting Dovecot...")
            .arg(ListMessages)
            .arg(sizeText(mailbox.retrSizes[0]), sizeText(mailbox.retrSizes[1]),
                 sizeText(mailbox.retrSizes[2])));
    DovecotServer dovecot(mailbox.messages());
    QString error;
    if (!dovecot.start(&error)) {
        std::fprintf(stderr, "quillon-bench: %s\n", qPrintable(error));
        return 1;
    }
    const QString base = QStringLiteral("pop3://127.0.0.1:%1/").arg(dovecot.port());
    QTemporaryDir scratch;
    const QString curlOut = scratch.filePath(QStringLiteral("curl.out"));
    const QString user = dovecot.user();
    const QString password = dovecot.password();

    // curl first, once untimed for every operation: Dovecot indexes the maildir and the
    // files come into the page cache before either client is timed.
    say(QStringLiteral("Timing curl (%1 repetitions)...").arg(reps));
    runCurl(base, user, password, curlOut);
    for (int n = 1; n <= mailbox.retrSizes.size(); ++n)
        runCurl(base + QString::number(n), user, password, curlOut);
    QList<double> curlBaseline;
    for (int r = 0; r < reps; ++r)
        curlBaseline.append(
            runCurl(base, user, password, curlOut,
                    {QStringLiteral("--request"), QStringLiteral("NOOP"), QStringLiteral("--head")})
                .ms);
    QList<double> curlList;
    qint64 curlListSize = 0;
    for (int r = 0; r < reps; ++r) {
        const CurlRun run = runCurl(base, user, password, curlOut);
        curlList.append(run.ms);
        curlListSize = run.outputSize;
    }
    QList<QList<double>> curlRetr;
    QList<qint64> curlRetrSize;
    for (int n = 1; n <= mailbox.retrSizes.size(); ++n) {
        const int runs = mailbox.retrSizes[n - 1] > 128 * MiB ? qMax(3, reps - 2) : reps;
        QList<double> times;
        qint64 size = 0;
        for (int r = 0; r < runs; ++r) {
            const CurlRun run = runCurl(base + QString::number(n), user, password, curlOut);
            times.append(run.ms);
            size = run.outputSize;
        }
        curlRetr.append(times);
        curlRetrSize.append(size);
    }

    say(QStringLiteral("Timing Quillon (%1 repetitions)...").arg(reps));
    QStringList sizes;
    for (qint64 s : mailbox.retrSizes)
        sizes.append(QString::number(s));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--client"), QStringLiteral("--server"), dovecot.address(),
                 QStringLiteral("--user"), user, QStringLiteral("--password"), password,
                 QStringLiteral("--reps"), QString::number(reps), QStringLiteral("--sizes"),
                 sizes.join(u',')});
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitCode() != 0) {
        std::fprintf(stderr, "quillon-bench: the client run failed\n");
        return 1;
    }

    QList<double> ourList;
    int listEntries = 0;
    QMap<int, QList<double>> ourRetr;
    QMap<int, qint64> ourRetrFile;
    QMap<int, qint64> retrOverIdleKb;
    QMap<int, qint64> retrPeakKb;
    QMap<int, QList<double>> transcriptAt;
    qint64 transcriptPeakKb = 0;
    for (const QByteArray& raw : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = raw.trimmed().split(' ');
        if (f.value(0) == "list") {
            ourList.append(f.value(1).toDouble());
            listEntries = f.value(2).toInt();
        } else if (f.value(0) == "retr") {
            const int n = f.value(1).toInt();
            ourRetr[n].append(f.value(2).toDouble());
            ourRetrFile[n] = f.value(3).toLongLong();
            const qint64 idle = f.value(4).toLongLong();
            const qint64 peak = f.value(5).toLongLong();
            retrOverIdleKb[n] = qMax(retrOverIdleKb.value(n), peak - idle);
            retrPeakKb[n] = qMax(retrPeakKb.value(n), peak);
        } else if (f.value(0) == "transcript") {
            for (int i = 1; i <= 4; ++i)
                transcriptAt[i].append(f.value(i).toDouble());
            transcriptPeakKb = qMax(transcriptPeakKb, f.value(6).toLongLong());
        }
    }

    QList<Row> rows;
    const double baseline = median(curlBaseline);
    rows.append({QStringLiteral("curl: connect, log in, NOOP, QUIT"), QString(), ms(baseline),
                 QString(), QString(), QStringLiteral("(included in curl's times below)")});
    for (int n = 1; n <= mailbox.retrSizes.size(); ++n) {
        const qint64 size = mailbox.retrSizes[n - 1];
        const double ours = median(ourRetr.value(n));
        const double theirs = median(curlRetr[n - 1]);
        const bool complete = ourRetrFile.value(n) == size && curlRetrSize[n - 1] == size;
        QString target = QStringLiteral("-");
        if (size >= 64 * MiB) {
            target = ours <= 1.1 * theirs ? QStringLiteral("<= 1.1 x curl: met")
                                          : QStringLiteral("<= 1.1 x curl: MISSED");
        }
        if (size == 256 * MiB)
            target += retrOverIdleKb.value(n) <= 64 * 1024
                          ? QStringLiteral("; <= 64 MB over idle: met")
                          : QStringLiteral("; <= 64 MB over idle: MISSED");
        if (!complete)
            target += QStringLiteral("; FILE SIZE WRONG (ours %1, curl %2, message %3)")
                          .arg(ourRetrFile.value(n))
                          .arg(curlRetrSize[n - 1])
                          .arg(size);
        rows.append({QStringLiteral("RETR %1 (press to opener)").arg(sizeText(size)), ms(ours),
                     ms(theirs), QString::number(ours / theirs, 'f', 2),
                     QStringLiteral("+%1 over idle (peak %2)")
                         .arg(mb(retrOverIdleKb.value(n)), mb(retrPeakKb.value(n))),
                     target});
    }
    {
        const double ours = median(ourList);
        const double theirs = median(curlList);
        QString target = ours <= 2 * theirs ? QStringLiteral("<= 2 x curl: met")
                                            : QStringLiteral("<= 2 x curl: MISSED");
        if (listEntries != ListMessages)
            target += QStringLiteral("; %1 ENTRIES, NOT %2").arg(listEntries).arg(ListMessages);
        rows.append({QStringLiteral("LIST of %1 messages (press to list filled)").arg(ListMessages),
                     ms(ours), ms(theirs), QString::number(ours / theirs, 'f', 2), QString(),
                     target + QStringLiteral(" (curl's listing: %1 octets)").arg(curlListSize)});
    }
    {
        // The time per line near each mark: over the last tenth of the lines before it.
        QList<double> near20k;
        QList<double> near200k;
        QList<double> whole20k;
        QList<double> whole200k;
        for (int r = 0; r < transcriptAt.value(1).size(); ++r) {
            near20k.append((transcriptAt[2][r] - transcriptAt[1][r]) * 1000 / 2000);
            near200k.append((transcriptAt[4][r] - transcriptAt[3][r]) * 1000 / 20000);
            whole20k.append(transcriptAt[2][r] * 1000 / 20000);
            whole200k.append(transcriptAt[4][r] * 1000 / TranscriptLines);
        }
        const double a = median(near20k);
        const double b = median(near200k);
        const auto us = [](double v) { return QString::number(v, 'f', 2) + QStringLiteral(" us"); };
        rows.append({QStringLiteral("transcript: time per line at 20,000 lines"), us(a), QString(),
                     QString(), QString(),
                     QStringLiteral("(mean over the first 20,000: %1)").arg(us(median(whole20k)))});
        rows.append(
            {QStringLiteral("transcript: time per line at 200,000 lines"), us(b), QString(),
             QString::number(b / a, 'f', 2), QStringLiteral("peak %1").arg(mb(transcriptPeakKb)),
             (b / a < 1.5 ? QStringLiteral("ratio < 1.5: met")
                          : QStringLiteral("ratio < 1.5: MISSED")) +
                 QStringLiteral(" (mean over all 200,000: %1)").arg(us(median(whole200k)))});
    }
    say(QString());
    printTable(rows);
    say(QString());
    say(QStringLiteral("Medians of %1 runs (3 for 256 MB and for the transcript). \"ratio\" is "
                       "ours / curl, or for the transcript the time per line at 200,000 over "
                       "that at 20,000. curl's times include its start, connection and login.")
            .arg(reps));
    return 0;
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
    // The child process that runs our client.
    for (const char* name : {"server", "user", "password", "sizes"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("v"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        args.addOption(option);
    }
    QCommandLineOption client(QStringLiteral("client"));
    client.setFlags(QCommandLineOption::HiddenFromHelp);
    args.addOption(client);
    args.process(app);
    return args.isSet(client) ? runClient(args) : runBench(args);
}
