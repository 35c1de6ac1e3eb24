// quillon-transcript-bench: the transcript pane of the real main window, offscreen, as a
// long reply fills it: one line per append, each followed by the scroll to the end, and the
// event loop (with its repaint) every hundred lines, as between socket reads. Prints the time
// per appended line and the memory per line held; exits with 1 when a target is missed.
#include "BenchMemory.h"
#include "support/LiveWindow.h"
#include "ui/TranscriptView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <algorithm>

namespace {

using bench::PeakMemory;
using bench::say;
using bench::statusKb;

constexpr double TargetMicrosecondsPerLine = 5;
constexpr double TargetBytesPerLine = 100;

struct Result {
    double microsecondsPerLine = 0;
    double bytesPerLine = 0; // resident memory taken, over the lines held
    qsizetype linesHeld = 0;
};

QString benchLine(int number)
{
    return QStringLiteral("X-Bench-Line: %1 the quick brown fox jumps over the lazy dog\r\n")
        .arg(number);
}

Result appendLines(int lines, int eventsEvery)
{
    LiveWindow window;
    QCoreApplication::processEvents();
    SessionView& view = window.form->sessionView();
    TranscriptView* pane = window.form->TextMain;
    // Memory is judged on the lines the pane holds, sampled until the scrollback first drops
    // the oldest of them.
    qint64 rssKb = 0;
    qsizetype held = 0;
    PeakMemory memory;
    memory.start();
    QElapsedTimer clock;
    clock.start();
    for (int line = 1; line <= lines; ++line) {
        view.appendTranscript(benchLine(line));
        view.scrollTranscriptToEnd();
        if (line % eventsEvery == 0)
            QCoreApplication::processEvents();
        if (line % 10000 == 0 && pane->droppedLines() == 0) {
            rssKb = statusKb("VmRSS");
            held = pane->lineCount();
        }
    }
    const double ns = double(clock.nsecsElapsed());
    memory.stop();
    Result r;
    r.microsecondsPerLine = ns / 1000 / lines;
    if (held == 0) {
        rssKb = statusKb("VmRSS");
        held = pane->lineCount();
    }
    r.linesHeld = held;
    r.bytesPerLine = double(rssKb - memory.idleKb()) * 1024 / double(held);
    return r;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("The transcript pane's cost per line."));
    args.addHelpOption();
    args.addOption({QStringLiteral("lines"), QStringLiteral("Lines per run (1000000)."),
                    QStringLiteral("n"), QStringLiteral("1000000")});
    args.addOption({QStringLiteral("reps"), QStringLiteral("Runs (5)."), QStringLiteral("n"),
                    QStringLiteral("5")});
    args.addOption({QStringLiteral("events-every"),
                    QStringLiteral("Lines between two runs of the event loop (100)."),
                    QStringLiteral("n"), QStringLiteral("100")});
    args.process(app);
    const int eventsEvery = std::max(1, args.value(QStringLiteral("events-every")).toInt());
    const int lines = std::max(1, args.value(QStringLiteral("lines")).toInt());
    const int reps = std::max(1, args.value(QStringLiteral("reps")).toInt());

    QList<double> times;
    QList<double> bytes;
    for (int r = 0; r < reps; ++r) {
        const Result result = appendLines(lines, eventsEvery);
        say(QStringLiteral("run %1: %2 µs per line, %3 bytes per line held (%4 lines)")
                .arg(r + 1)
                .arg(result.microsecondsPerLine, 0, 'f', 2)
                .arg(result.bytesPerLine, 0, 'f', 1)
                .arg(result.linesHeld));
        times.append(result.microsecondsPerLine);
        bytes.append(result.bytesPerLine);
    }
    const double time = median(times);
    const double memory = median(bytes);
    say(QStringLiteral("median of %1: %2 µs per line (target %3), %4 bytes per line (target %5)")
            .arg(reps)
            .arg(time, 0, 'f', 2)
            .arg(TargetMicrosecondsPerLine)
            .arg(memory, 0, 'f', 1)
            .arg(TargetBytesPerLine));
    return time <= TargetMicrosecondsPerLine && memory <= TargetBytesPerLine ? 0 : 1;
}
