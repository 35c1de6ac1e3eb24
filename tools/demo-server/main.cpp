// quillon-demo-server: a practice POP3 server for Quillon's learners.
#include "Accounts.h"
#include "DemoServer.h"
#include "MailStore.h"
#include "ServerCertificate.h"
#include "ServerOptions.h"
#include "SignalWatcher.h"
#include "TlsContext.h"
#include "common/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

enum ExitCode { Stopped = 0, Failed = 1, BadUsage = 2, AddressInUse = 3 };

void printLine(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The accounts of --users, or the one of --user and --password; nullopt when the file
// cannot be used.
std::optional<QList<Credentials>> loadCredentials(const ServerOptions& options, QString* error)
{
    if (options.usersFile.isEmpty())
        return QList<Credentials>{{options.user, options.password}};
    QFile file(options.usersFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    QString why;
    auto credentials = Accounts::parseUsers(file.readAll(), &why);
    if (!credentials || credentials->isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(
            file.fileName(), credentials ? QStringLiteral("no account in it") : why);
        return std::nullopt;
    }
    return credentials;
}

// The certificate of --cert and --key, or the server's own in its data folder (the program
// folder's rule: QUILLON_DIR, ...); nullptr when it cannot be used.
std::unique_ptr<TlsContext> loadTls(const ServerOptions& options, QString* error)
{
    if (!options.certificateFile.isEmpty())
        return TlsContext::fromFiles(options.certificateFile, options.keyFile, error);
    const QString folder = programDirectory();
    const std::optional<CertificateFiles> files =
        demoCertificate(folder, options.certificateNames, error);
    if (!files)
        return nullptr;
    if (files->made) {
        QStringList names = demoCertificateNames(options.certificateNames);
        const QString last = names.takeLast();
        printLine(stderr,
                  QStringLiteral("quillon-demo-server: made a certificate for %1 and %2: "
                                 "%3 (key %4)")
                      .arg(names.join(QStringLiteral(", ")), last, files->certificate, files->key));
    }
    return TlsContext::fromFiles(files->certificate, files->key, error);
}

QString hostAndPort(const QHostAddress& address, quint16 port)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(address.toString())
        .arg(port);
}

// Thousands of clients at once need as many descriptors; the usual soft limit is 1,024.
// The soft limit goes up to the hard one (a hard limit of "unlimited" to what the kernel
// allows a process, tried from the largest down).
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    const rlim_t hard = limit.rlim_max;
    for (rlim_t wanted = hard == RLIM_INFINITY ? rlim_t{1} << 20 : hard; wanted > limit.rlim_cur;
         wanted /= 2) {
        rlimit raised{wanted, hard};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // A client that goes away in the middle of a reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-demo-server"));

    const ParsedOptions parsed = parseServerOptions(QCoreApplication::arguments());
    if (parsed.outcome == ParsedOptions::Outcome::ShowHelp) {
        printLine(stdout, parsed.text);
        return Stopped;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Error) {
        printLine(stderr, QStringLiteral("quillon-demo-server: %1 (see --help)").arg(parsed.text));
        return BadUsage;
    }
    const ServerOptions& options = parsed.options;

    MailStore store;
    if (options.mailboxDir.isEmpty()) {
        store = MailStore::builtIn();
    } else {
        QString error;
        auto loaded = MailStore::fromDirectory(options.mailboxDir, &error);
        if (!loaded) {
            printLine(stderr, QStringLiteral("quillon-demo-server: %1").arg(error));
            return BadUsage;
        }
        store = std::move(*loaded);
    }
    QString error;
    const auto credentials = loadCredentials(options, &error);
    if (!credentials) {
        printLine(stderr, QStringLiteral("quillon-demo-server: %1").arg(error));
        return BadUsage;
    }
    Accounts accounts(&store, *credentials);
    const std::unique_ptr<TlsContext> tls = loadTls(options, &error);
    if (!tls) {
        printLine(stderr, QStringLiteral("quillon-demo-server: %1").arg(error));
        return Failed;
    }

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [](int number) {
        printLine(stderr, QStringLiteral("quillon-demo-server: signal %1, stopping").arg(number));
        QCoreApplication::quit();
    });

    DemoServer server(&accounts, options, tls.get(),
                      [](const QString& line) { printLine(stderr, line); });
    bool inUse = false;
    if (!server.listen(&error, &inUse)) {
        printLine(stderr, QStringLiteral("quillon-demo-server: cannot listen on %1 port %2: %3")
                              .arg(options.address.toString())
                              .arg(options.port)
                              .arg(error));
        return inUse ? AddressInUse : Failed;
    }
    bool pop3s = options.tlsListen;
    if (pop3s && !server.listenTls(&error, &inUse)) {
        const QString where = hostAndPort(options.tlsAddress, options.tlsPort);
        // Another demo server of this machine has the default port, most likely; the lessons
        // in the clear, and STLS, need not stop for it.
        if (options.tlsListenGiven || !inUse) {
            printLine(stderr, QStringLiteral("quillon-demo-server: cannot listen for POP3S on "
                                             "%1: %2")
                                  .arg(where, error));
            return inUse ? AddressInUse : Failed;
        }
        printLine(stderr, QStringLiteral("quillon-demo-server: %1 is taken, so no POP3S this time "
                                         "(--tls-listen chooses another port); STLS works")
                              .arg(where));
        pop3s = false;
    }

    qint64 octets = 0;
    for (qsizetype i = 0; i < store.count(); ++i)
        octets += store.at(i).size;
    const QString who =
        options.usersFile.isEmpty()
            ? QStringLiteral("user %1").arg(QString::fromUtf8(options.user))
            : QStringLiteral("%1 accounts from %2").arg(accounts.count()).arg(options.usersFile);
    const QString plain = hostAndPort(options.address, server.port());
    printLine(stdout, QStringLiteral("quillon-demo-server listening on %1, %2, "
                                     "%3 messages (%4 octets)")
                          .arg(plain, who)
                          .arg(store.count())
                          .arg(octets));
    const QString passwordsOnlyUnderTls =
        options.requireTls
            ? QStringLiteral("; USER, PASS, APOP, AUTH PLAIN and LOGIN only under TLS")
            : QString();
    printLine(stdout,
              QStringLiteral("quillon-demo-server: STLS on %1%2, certificate %3 (%4, %5)%6")
                  .arg(plain,
                       pop3s ? QStringLiteral(" and POP3S on %1")
                                   .arg(hostAndPort(options.tlsAddress, server.tlsPort()))
                             : QString(),
                       options.certificateFile.isEmpty()
                           ? QDir(programDirectory()).filePath(QLatin1String(DemoCertificateName))
                           : options.certificateFile,
                       QString::fromLatin1(tls->fingerprint()),
                       QString::fromLatin1(tls->md5Fingerprint()), passwordsOnlyUnderTls));
    if (const QStringList quirks = options.quirks.enabled(); !quirks.isEmpty())
        printLine(stderr, QStringLiteral("quillon-demo-server: misbehaving on purpose: %1")
                              .arg(quirks.join(QStringLiteral(", "))));
    if (options.chunkDelayMs > 0 && options.chunkSize == 0)
        printLine(stderr, QStringLiteral("quillon-demo-server: --chunk-delay has no effect "
                                         "without --chunk-size"));

    const int code = app.exec();
    printLine(stderr, QStringLiteral("quillon-demo-server stopped"));
    return code == 0 ? Stopped : Failed;
}
