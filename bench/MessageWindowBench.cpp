// quillon-viewer-bench: the message window (offscreen) over mails made to be heavy in its
// views: two million short header fields, one folded Subject of 200 MB, and a Subject of
// encoded words of 13.6 MB. Each case runs in a child process of its own, so that its
// figures hold nothing but that case: the resident memory when idle (the window shown with
// a small mail) and its peak while the case's mail is loaded and shown, and the time from
// the load to the window shown. Bounds: idle + 256 MB, 2 s.
#include "BenchMemory.h"
#include "support/RecordingMessageBoxes.h"
#include "viewer/MessageWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MemoryBoundKb = 256 * 1024;
constexpr double TimeBoundMs = 2000;

const QStringList cases = {u"many fields"_s, u"folded subject"_s, u"encoded words"_s};

// The case's mail, written to path in pieces.
bool writeMail(const QString& kind, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray body = "\r\nThe body.\r\n";
    if (kind == u"many fields") {
        // 2,000,000 short fields, 29 MB.
        QByteArray block;
        for (int i = 0; i < 2000000; ++i) {
            block += "X-Field-" + QByteArray::number(i % 100) + ": v\r\n";
            if (block.size() > (1 << 20)) {
                file.write(block);
                block.clear();
            }
        }
        file.write(block);
    } else if (kind == u"folded subject") {
        // One Subject folded into 200 MB of continuation lines.
        file.write("Subject: start\r\n");
        QByteArray block;
        while (block.size() < (1 << 20))
            block += " folded folded folded folded folded folded folded folded folded\r\n";
        for (qint64 written = 0; written < 200ll * 1024 * 1024; written += block.size())
            file.write(block);
    } else {
        // A Subject of 13.6 MB of encoded words, each a few characters of Japanese.
        file.write("Subject:");
        const QByteArray word = " =?UTF-8?B?" + QByteArray("日本語").toBase64() + "?=";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += word;
        for (qint64 written = 0; written < 13600ll * 1024; written += block.size())
            file.write(block);
        file.write("\r\n");
    }
    file.write(body);
    return file.error() == QFileDevice::NoError;
}

// In the child: the window shown with a small mail, then the case's mail.
int runCase(const QString& path)
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    QTemporaryDir dir;
    const QString small = dir.filePath(u"small.eml"_s);
    {
        QFile file(small);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("Subject: small\r\n\r\nsmall\r\n");
    }
    window.load(small);
    window.show();
    QApplication::processEvents();
    bench::PeakMemory peak;
    peak.start();
    QElapsedTimer clock;
    clock.start();
    window.load(path);
    // Each tab shown, as a reader would look at each.
    for (int tab = 0; tab < window.Tabs->count(); ++tab) {
        window.Tabs->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    peak.stop();
    bench::say(u"result %1 %2 %3"_s.arg(peak.idleKb()).arg(peak.peakKb()).arg(ms, 0, 'f', 1));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--case") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return runCase(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool allHeld = true;
    std::printf("%-16s %12s %12s %10s  %s\n", "case", "idle", "peak", "shown in", "bounds");
    for (const QString& kind : cases) {
        const QString mail = dir.filePath(u"mail.eml"_s);
        if (!writeMail(kind, mail)) {
            std::fprintf(stderr, "quillon-viewer-bench: cannot write the mail\n");
            return 1;
        }
        const qint64 size = QFileInfo(mail).size();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--case"_s, mail});
        child.waitForFinished(10 * 60 * 1000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.value(0) != "result") {
            std::printf("%-16s did not finish\n", qPrintable(kind));
            allHeld = false;
            continue;
        }
        const qint64 idleKb = fields.value(1).toLongLong();
        const qint64 peakKb = fields.value(2).toLongLong();
        const double ms = fields.value(3).toDouble();
        const bool held = peakKb - idleKb <= MemoryBoundKb && ms <= TimeBoundMs;
        allHeld = allHeld && held;
        std::printf("%-16s %9.1f MB %9.1f MB %7.0f ms  %s (+%.1f MB over idle; mail %.1f MB)\n",
                    qPrintable(kind), double(idleKb) / 1024, double(peakKb) / 1024, ms,
                    held ? "pass" : "MISSED", double(peakKb - idleKb) / 1024,
                    double(size) / (1024 * 1024));
        QFile::remove(mail);
    }
    return allHeld ? 0 : 2;
}
