#pragma once

// What the benches measure of their own process, and how they report it.

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

// A field of /proc/self/status in kB, 0 when it cannot be read.
inline qint64 statusKb(const char* field)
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

// One line of results on standard output, at once: a parent process reads it.
inline void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace bench
