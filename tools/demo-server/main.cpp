// quillon-demo-server: a practice POP3 server for Quillon's learners.
#include "Accounts.h"
#include "DemoServer.h"
#include "MailStore.h"
#include "ServerOptions.h"
#include "SignalWatcher.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdio>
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

// Thousands of clients at once need as many descriptors; the usual soft limit is 1,024.
void raiseDescriptorLimit()
{
    constexpr rlim_t Wanted = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < Wanted) {
        limit.rlim_cur = std::min(Wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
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

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [](int number) {
        printLine(stderr, QStringLiteral("quillon-demo-server: signal %1, stopping").arg(number));
        QCoreApplication::quit();
    });

    DemoServer server(&accounts, options, [](const QString& line) { printLine(stderr, line); });
    bool inUse = false;
    if (!server.listen(&error, &inUse)) {
        printLine(stderr, QStringLiteral("quillon-demo-server: cannot listen on %1 port %2: %3")
                              .arg(options.address.toString())
                              .arg(options.port)
                              .arg(error));
        return inUse ? AddressInUse : Failed;
    }

    qint64 octets = 0;
    for (qsizetype i = 0; i < store.count(); ++i)
        octets += store.at(i).size;
    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(options.address.toString())
                             : options.address.toString();
    const QString who =
        options.usersFile.isEmpty()
            ? QStringLiteral("user %1").arg(QString::fromUtf8(options.user))
            : QStringLiteral("%1 accounts from %2").arg(accounts.count()).arg(options.usersFile);
    printLine(stdout, QStringLiteral("quillon-demo-server listening on %1:%2, %3, "
                                     "%4 messages (%5 octets)")
                          .arg(host)
                          .arg(server.port())
                          .arg(who)
                          .arg(store.count())
                          .arg(octets));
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
