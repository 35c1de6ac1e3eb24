// quillon-demo-server: a practice POP3 server for Quillon's learners.
#include "DemoServer.h"
#include "MailStore.h"
#include "ServerOptions.h"
#include "SignalWatcher.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

enum ExitCode { Stopped = 0, Failed = 1, BadUsage = 2, AddressInUse = 3 };

void printLine(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char* argv[])
{
    // A client that goes away in the middle of a reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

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

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [](int number) {
        printLine(stderr, QStringLiteral("quillon-demo-server: signal %1, stopping").arg(number));
        QCoreApplication::quit();
    });

    DemoServer server(&store, options, [](const QString& line) { printLine(stderr, line); });
    QString error;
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
        octets += store.at(i).octets.size();
    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(options.address.toString())
                             : options.address.toString();
    printLine(stdout, QStringLiteral("quillon-demo-server listening on %1:%2, user %3, "
                                     "%4 messages (%5 octets)")
                          .arg(host)
                          .arg(server.port())
                          .arg(QString::fromUtf8(options.user))
                          .arg(store.count())
                          .arg(octets));
    if (options.chunkDelayMs > 0 && options.chunkSize == 0)
        printLine(stderr, QStringLiteral("quillon-demo-server: --chunk-delay has no effect "
                                         "without --chunk-size"));

    const int code = app.exec();
    printLine(stderr, QStringLiteral("quillon-demo-server stopped"));
    return code == 0 ? Stopped : Failed;
}
