#include "SmtpServer.h"

#include "Accounts.h"
#include "ClientSocket.h"
#include "TlsContext.h"

#include <unistd.h>

namespace {

constexpr qsizetype ReadPiece = 16 * 1024;
constexpr qsizetype OutputLimit = 64 * 1024;

} // namespace

SmtpConnection::SmtpConnection(int id, qintptr descriptor, SmtpSession::Settings settings,
                               const TlsContext* tls, LogSink sink, QObject* parent)
    : QObject(parent), id_(id), socket_(new ClientSocket(descriptor, this)),
      session_(std::move(settings)), tls_(tls), log_(std::move(sink))
{
    idle_.setSingleShot(true);
    idle_.setInterval(IdleMs);
    connect(&idle_, &QTimer::timeout, this, [this] {
        if (socket_->handshaking()) {
            socket_->abort(QStringLiteral("no TLS handshake in time: connection dropped"));
            return;
        }
        closing_ = true;
        socket_->write("421 4.4.2 idle for too long, closing the connection\r\n");
        socket_->closeWhenSent();
    });
    const auto active = [this] {
        idle_.start();
        pump();
    };
    connect(socket_, &ClientSocket::readable, this, active);
    connect(socket_, &ClientSocket::written, this, &SmtpConnection::pump);
    connect(socket_, &ClientSocket::encrypted, this, [this] {
        log(QStringLiteral("TLS established: %1").arg(socket_->tlsDescription()));
        session_.setEncrypted();
        pump();
    });
    connect(socket_, &ClientSocket::closed, this, [this](const QString& why) {
        idle_.stop();
        log(why);
        emit closed();
    });
    log(QStringLiteral("connected from %1 port %2")
            .arg(socket_->peerAddress().toString())
            .arg(socket_->peerPort()));
    socket_->write(session_.greeting());
    idle_.start();
    pump();
}

void SmtpConnection::pump()
{
    if (closing_)
        return;
    while (!session_.startingTls() && !session_.finished() &&
           socket_->bytesToWrite() < OutputLimit) {
        const QByteArray bytes = socket_->read(ReadPiece);
        if (bytes.isEmpty())
            break;
        socket_->write(session_.receive(bytes));
    }
    if (session_.startingTls()) {
        socket_->setReading(false);
        // The 220 goes in the clear, to its last octet, before the handshake begins.
        if (!socket_->usesTls() && socket_->bytesToWrite() == 0)
            socket_->startTls(tls_->context());
        return;
    }
    if (session_.finished() || socket_->inputEnded()) {
        closing_ = true;
        socket_->closeWhenSent();
        return;
    }
    socket_->setReading(socket_->bytesToWrite() < OutputLimit);
}

void SmtpConnection::log(const QString& text) const
{
    if (log_)
        log_(QStringLiteral("[smtp %1] %2").arg(id_).arg(text));
}

SmtpServer::SmtpServer(Accounts* accounts, const TlsContext* tls, LogSink log, QObject* parent)
    : QObject(parent), accounts_(accounts), tls_(tls), log_(std::move(log))
{
    listener_.accepted = [this](int descriptor) { accept(descriptor); };
    listener_.log = log_;
}

bool SmtpServer::listen(const QHostAddress& address, quint16 port, QString* error, bool* inUse)
{
    return listener_.listen(address, port, error, inUse);
}

void SmtpServer::accept(int descriptor)
{
    if (connections_ >= MaxConnections) {
        ::close(descriptor);
        return;
    }
    SmtpSession::Settings settings;
    settings.maxMessage = Accounts::MaxMessageOctets;
    settings.tlsAvailable = tls_ != nullptr;
    settings.isLearner = [this](const QByteArray& name) {
        return accounts_->find(name) != nullptr;
    };
    settings.deliver = [this](const QList<QByteArray>& names, const QByteArray& message,
                              QString* why) { return deliver(names, message, why); };
    ++connections_;
    auto* connection =
        new SmtpConnection(nextId_++, descriptor, std::move(settings), tls_, log_, this);
    connect(connection, &SmtpConnection::closed, this, [this, connection] {
        --connections_;
        connection->deleteLater();
        listener_.resume();
    });
}

bool SmtpServer::deliver(const QList<QByteArray>& names, const QByteArray& message, QString* why)
{
    QList<QByteArray> full;
    for (const QByteArray& name : names) {
        QString reason;
        if (!accounts_->deliver(accounts_->find(name), QStringLiteral("smtp"), message, &reason))
            full.append(name);
    }
    if (full.isEmpty()) {
        if (log_)
            log_(QStringLiteral("[smtp] a message of %1 octets for %2")
                     .arg(message.size())
                     .arg(QString::fromUtf8(names.join(", "))));
        return true;
    }
    *why = QStringLiteral("the maildrop of %1 is full; the others got the message")
               .arg(QString::fromUtf8(full.join(", ")));
    return false;
}
