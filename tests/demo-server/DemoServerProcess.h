#pragma once

// The real quillon-demo-server executable, run by a test on a free loopback port.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

constexpr int Patience = 20000; // ms; only an upper bound for a wait that should succeed

// One run of the server executable on loopback, and its POP3S port too unless the arguments
// say --tls-listen. It chooses free ports itself and says which, so that no test that runs
// alongside can take a port between a probe and the server's listen. Its log goes to a file,
// so that a server that logs much never waits for a test that is busy elsewhere. Its data
// folder (QUILLON_DIR), where it keeps its certificate, is `dataDir`, or a folder of this
// run's own. A `descriptors` limit above 0 starts it with RLIMIT_NOFILE at that soft limit
// and `hardDescriptors` (the same when 0) as its hard one.
class DemoServerProcess {
public:
    explicit DemoServerProcess(QStringList arguments = {}, const QString& dataDir = QString(),
                               rlim_t descriptors = 0, rlim_t hardDescriptors = 0)
        : dataDir_(dataDir.isEmpty() ? logDir_.path() : dataDir)
    {
        if (descriptors > 0) {
            const rlimit limit{descriptors, hardDescriptors > 0 ? hardDescriptors : descriptors};
            process_.setChildProcessModifier([limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
        }
        const bool pop3s = !arguments.contains(QStringLiteral("--tls-listen"));
        // A classroom's page and mail submission only where a test asks for them: on their
        // default ports they would meet those of the other tests.
        for (const QString& service :
             {QStringLiteral("--teacher"), QStringLiteral("--smtp-listen")}) {
            if (!arguments.contains(service))
                arguments << service << QStringLiteral("none");
        }
        // A --listen of the caller's gives the host; the port is still the server's to say.
        const qsizetype listen = arguments.indexOf(QStringLiteral("--listen"));
        const QByteArray host = listen < 0
                                    ? QByteArray("127.0.0.1")
                                    : arguments.value(listen + 1).section(u':', 0, 0).toLatin1();
        if (listen < 0)
            arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
        if (pop3s)
            arguments << QStringLiteral("--tls-listen") << QStringLiteral("127.0.0.1:0");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLON_DIR"), dataDir_);
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(logDir_.filePath(QStringLiteral("server.log")));
        process_.start(QStringLiteral(QUILLON_DEMO_SERVER_PATH), arguments);
        QByteArray out;
        // The line about TLS comes last.
        while (!out.contains("STLS on") && process_.waitForReadyRead(Patience))
            out += process_.readAllStandardOutput();
        port_ = portAfter(out, "listening on " + host + ':');
        if (pop3s)
            tlsPort_ = portAfter(out, "POP3S on 127.0.0.1:");
        ready_ = port_ != 0 && out.contains("STLS on");
        output_ = out;
    }
    ~DemoServerProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool ready() const { return ready_; }
    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; }
    // What it printed on its standard output at start.
    QByteArray output() const { return output_; }
    // Standard output up to and including `marker`, read on past the start lines; empty when
    // it does not come.
    QByteArray outputUntil(const QByteArray& marker)
    {
        while (!output_.contains(marker) && process_.waitForReadyRead(Patience))
            output_ += process_.readAllStandardOutput();
        return output_.contains(marker) ? output_ : QByteArray();
    }
    // The certificate it made for itself (without --cert).
    QString certificateFile() const
    {
        return QDir(dataDir_).filePath(QStringLiteral("demo-server-cert.pem"));
    }
    qint64 pid() const { return process_.processId(); }
    // What the server logged so far.
    QByteArray log()
    {
        QFile file(logDir_.filePath(QStringLiteral("server.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // SIGTERM, then the exit code (-1 when it did not end by itself).
    int stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(Patience))
                return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    bool waitForExit() { return process_.waitForFinished(Patience); }

private:
    static quint16 portAfter(const QByteArray& out, const QByteArray& label)
    {
        const qsizetype at = out.indexOf(label);
        if (at < 0)
            return 0;
        qsizetype end = at + label.size();
        while (end < out.size() && out.at(end) >= '0' && out.at(end) <= '9')
            ++end;
        return quint16(out.mid(at + label.size(), end - at - label.size()).toUInt());
    }

    QTemporaryDir logDir_;
    QString dataDir_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    QByteArray output_;
    bool ready_ = false;
};
