#pragma once

// The programs the bench starts around the client it times: any child process, stopped by its
// pid; an Xvfb of its own; and a desktop's accessibility (a session bus, the AT-SPI bus and
// a screen reader listening on it).
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace bench {

// Long enough for anything the bench waits for: a RETR of a gigabyte on a slow machine.
constexpr int WaitMs = 300000;

// A program of ours or of the system as a child, stopped (by its pid) when this goes. One
// that starts helpers of its own runs in a process group of its own, stopped whole.
class ChildProcess {
public:
    explicit ChildProcess(bool ownGroup = false);
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    QProcess& process() { return process_; }
    // Starts it and waits for its first line of output.
    QByteArray start(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    QByteArray readLine();
    void stop();

private:
    QProcess process_;
    bool ownGroup_;
};

// An Xvfb of our own, its display number read from the pipe it writes it to.
class Xvfb {
public:
    bool start();
    QString display() const { return display_; }

private:
    ChildProcess child_;
    QString display_;
};

// What a screen reader user's desktop runs: a session bus of its own, the AT-SPI bus
// launcher on it (which starts the accessibility bus and its registry), and bench/
// AtSpiListener.py, which subscribes to the events a screen reader does and reads what
// each is about. A program started with environment() is heard by it.
class AtSpiDesktop {
public:
    // display: the X display the launcher is told of.
    bool start(const QString& display, QString* error);
    // What a program needs to be heard: the bus, and Qt's accessibility on.
    QProcessEnvironment environment(QProcessEnvironment env) const;
    // Presses the push button `name` of process pid through its AT-SPI action; the
    // CLOCK_MONOTONIC milliseconds just before, -1 on failure.
    double press(qint64 pid, const QString& name);
    // The events heard so far, -1 when the listener does not answer.
    qint64 events();

private:
    QByteArray ask(const QByteArray& request);

    QTemporaryDir dir_; // the bus's socket, and the runtime folder
    QProcessEnvironment env_;
    ChildProcess bus_{true};
    ChildProcess launcher_{true};
    ChildProcess listener_;
};

} // namespace bench
