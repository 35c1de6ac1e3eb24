#include "DemoServer.h"

#include "ReplyPacer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTcpSocket>

#include <algorithm>

#include <utility>

namespace {

// Input read from a client but not yet answered, and replies not yet sent, are kept below
// these bounds: a client that floods the server or never reads only stalls itself.
constexpr qsizetype InputLimit = 64 * 1024;
constexpr qsizetype OutputLimit = 1024 * 1024;

} // namespace

Connection::Connection(int id, QTcpSocket* socket, Accounts* accounts,
                       Pop3Session::Settings settings, const ServerOptions& options, LogSink sink,
                       QObject* parent)
    : QObject(parent), id_(id), socket_(socket), session_(accounts, std::move(settings)),
      log_(std::move(sink)), traceWrites_(options.traceWrites)
{
    socket->setParent(this);
    socket->setReadBufferSize(InputLimit);
    pacer_ = new ReplyPacer(
        [this](const QByteArray& bytes) {
            if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
                return;
            socket_->write(bytes);
            if (traceWrites_)
                this->log(QStringLiteral("wrote %1 octets").arg(bytes.size()));
        },
        options.chunkSize, options.chunkDelayMs, this);

    idle_.setSingleShot(true);
    idle_.setInterval(options.idleTimeoutMs);
    connect(&idle_, &QTimer::timeout, this, &Connection::idleTimeout);
    connect(pacer_, &ReplyPacer::progressed, this, [this] {
        idle_.start();
        pump();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        idle_.start();
        pump();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        // A client still taking a long reply is not idle.
        idle_.start();
        pump();
    });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { finish(QStringLiteral("connection closed")); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            finish(QStringLiteral("client closed the connection"));
        else
            finish(QStringLiteral("connection error: %1").arg(socket_->errorString()));
    });

    log(QStringLiteral("connected from %1 port %2")
            .arg(socket->peerAddress().toString())
            .arg(socket->peerPort()));
    idle_.start();
    if (options.greetingDelayMs > 0)
        QTimer::singleShot(options.greetingDelayMs, this, &Connection::sendGreeting);
    else
        sendGreeting();
}

Connection::~Connection()
{
    done_ = true;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void Connection::sendGreeting()
{
    if (done_)
        return;
    // RFC 1939 section 4: the greeting opens the AUTHORIZATION state. Commands that came
    // earlier wait for it and are answered after it, in order.
    greeted_ = true;
    pacer_->send(session_.greeting());
    pump();
}

qsizetype Connection::backlog() const
{
    return pacer_->pending() + (socket_ ? socket_->bytesToWrite() : 0);
}

void Connection::pump()
{
    if (done_ || closing_ || !socket_)
        return;
    for (;;) {
        while (!session_.hasPendingCommands() && session_.pendingInput() < InputLimit &&
               socket_->bytesAvailable() > 0)
            session_.receive(socket_->read(InputLimit - session_.pendingInput()));
        if (!greeted_ || session_.finished() || !session_.hasPendingCommands() ||
            backlog() >= OutputLimit)
            break;
        const QByteArray reply = session_.takeReplies(1);
        log(QStringLiteral("C: %1").arg(QLatin1String(session_.lastCommandForLog())));
        const qsizetype statusEnd = reply.indexOf("\r\n");
        log(QStringLiteral("S: %1%2").arg(
            QLatin1String(reply.left(statusEnd)),
            statusEnd + 2 < reply.size()
                ? QStringLiteral(" (and %1 more octets)").arg(reply.size() - statusEnd - 2)
                : QString()));
        pacer_->send(reply);
    }
    if (session_.finished() && pacer_->pending() == 0) {
        // disconnectFromHost() still sends what the socket holds, then closes.
        closing_ = true;
        socket_->disconnectFromHost();
    }
}

void Connection::idleTimeout()
{
    if (done_ || !socket_)
        return;
    log(QStringLiteral("idle for too long: autologout"));
    // RFC 1939 section 3: the autologout closes without entering UPDATE, so DELE marks
    // are dropped.
    session_.end();
    closing_ = true;
    if (backlog() == 0) {
        socket_->write("-ERR autologout: no command for too long, closing the connection\r\n");
        socket_->disconnectFromHost();
    } else {
        socket_->abort();
    }
}

void Connection::finish(const QString& why)
{
    if (done_)
        return;
    done_ = true;
    session_.end();
    idle_.stop();
    log(why);
    emit closed();
}

void Connection::log(const QString& text) const
{
    if (log_)
        log_(QStringLiteral("[client %1] %2").arg(id_).arg(text));
}

DemoServer::DemoServer(Accounts* accounts, ServerOptions options, LogSink log, QObject* parent)
    : QObject(parent), accounts_(accounts), options_(std::move(options)), log_(std::move(log))
{
    connect(&server_, &QTcpServer::newConnection, this, &DemoServer::accept);
}

bool DemoServer::listen(QString* error, bool* inUse)
{
    if (server_.listen(options_.address, options_.port))
        return true;
    *inUse = server_.serverError() == QAbstractSocket::AddressInUseError;
    *error = server_.errorString();
    return false;
}

void DemoServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* connection =
            new Connection(nextId_++, socket, accounts_, {nextTimestamp()}, options_, log_, this);
        connect(connection, &Connection::closed, connection, &QObject::deleteLater);
    }
}

QByteArray DemoServer::nextTimestamp()
{
    // Microseconds, one more than the last when two connections come within one.
    lastClock_ = std::max(lastClock_ + 1, QDateTime::currentMSecsSinceEpoch() * 1000);
    static const QByteArray host = [] {
        QByteArray name;
        for (const QChar c : QSysInfo::machineHostName()) {
            if ((c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'.' || c == u'-')
                name += char(c.unicode());
        }
        return name.isEmpty() ? QByteArrayLiteral("localhost") : name;
    }();
    return '<' + QByteArray::number(QCoreApplication::applicationPid()) + '.' +
           QByteArray::number(lastClock_) + '@' + host + '>';
}
