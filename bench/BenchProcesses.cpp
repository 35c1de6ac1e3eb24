#include "BenchProcesses.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

ChildProcess::ChildProcess(bool ownGroup) : ownGroup_(ownGroup)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (ownGroup_)
        process_.setChildProcessModifier([] { ::setsid(); });
}

QByteArray ChildProcess::start(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& env)
{
    process_.setProcessEnvironment(env);
    process_.start(program, arguments);
    return readLine();
}

QByteArray ChildProcess::readLine()
{
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(WaitMs))
            return {};
    return process_.readLine().trimmed();
}

void ChildProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    const qint64 pid = process_.processId();
    if (ownGroup_ && pid > 0)
        ::kill(-pid_t(pid), SIGTERM); // with the helpers it started
    else
        process_.terminate();
    if (!process_.waitForFinished(10000)) {
        if (ownGroup_ && pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool Xvfb::start()
{
    child_.process().setProcessChannelMode(QProcess::SeparateChannels);
    child_.process().setStandardErrorFile(QProcess::nullDevice()); // its chatter at start
    const QByteArray display =
        child_.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      // An X server resets when its last client leaves; one that connects
                      // meanwhile is turned away.
                      QStringLiteral("-noreset")});
    display_ = display.isEmpty() ? QString() : u':' + QString::fromLatin1(display);
    return !display_.isEmpty();
}

bool AtSpiDesktop::start(const QString& display, QString* error)
{
    // Their chatter at start (no higher limit of descriptors, the registry activated) goes to
    // a log of their own.
    for (ChildProcess* child : {&bus_, &launcher_}) {
        child->process().setProcessChannelMode(QProcess::SeparateChannels);
        child->process().setStandardErrorFile(dir_.filePath(QStringLiteral("bus.log")),
                                              QIODevice::Append);
    }
    const QByteArray address = bus_.start(QStringLiteral("dbus-daemon"),
                                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                           QStringLiteral("--print-address=1"),
                                           QStringLiteral("--address=unix:dir=") + dir_.path()});
    if (address.isEmpty()) {
        *error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    const QString runtime = dir_.filePath(QStringLiteral("run"));
    if (::mkdir(QFile::encodeName(runtime).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make %1").arg(runtime);
        return false;
    }
    env_ = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env_.keys())
        if (name.startsWith(QLatin1String("AT_SPI_")) || name.startsWith(QLatin1String("QT_")))
            env_.remove(name);
    env_.insert(QStringLiteral("DISPLAY"), display);
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env_.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    launcher_.process().setProcessEnvironment(env_);
    launcher_.process().start(QStringLiteral(QUILLON_ATSPI_LAUNCHER),
                              {QStringLiteral("--launch-immediately")});
    // Asked without starting it: the launcher is ready once it holds its name.
    const QDeadlineTimer deadline(30000);
    for (;;) {
        QProcess ask;
        ask.setProcessEnvironment(env_);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"),
                   QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.a11y.Bus")});
        if (ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true"))
            break;
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the AT-SPI bus did not start");
            return false;
        }
        QThread::msleep(50);
    }
    listener_.process().setProcessChannelMode(QProcess::SeparateChannels);
    listener_.process().setStandardErrorFile(dir_.filePath(QStringLiteral("listener.log")));
    const QByteArray ready = listener_.start(QStringLiteral(QUILLON_DEBIAN_PYTHON),
                                             {QStringLiteral(QUILLON_ATSPI_LISTENER_PATH)}, env_);
    if (ready != "listening") {
        QFile log(dir_.filePath(QStringLiteral("listener.log")));
        *error = QStringLiteral("the AT-SPI listener did not start: %1")
                     .arg(log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll())
                                                        : QString::fromLatin1(ready));
        return false;
    }
    return true;
}

QProcessEnvironment AtSpiDesktop::environment(QProcessEnvironment env) const
{
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        env.insert(QString::fromLatin1(name), env_.value(QString::fromLatin1(name)));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

QByteArray AtSpiDesktop::ask(const QByteArray& request)
{
    listener_.process().write(request + '\n');
    return listener_.readLine();
}

double AtSpiDesktop::press(qint64 pid, const QString& name)
{
    const QByteArray reply = ask("press " + QByteArray::number(pid) + ' ' + name.toUtf8());
    return reply.startsWith("pressed ") ? reply.mid(8).toDouble() : -1;
}

qint64 AtSpiDesktop::events()
{
    const QByteArray reply = ask("count");
    return reply.startsWith("events ") ? reply.mid(7).toLongLong() : -1;
}

} // namespace bench
