#include "ScriptedPop3Server.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The command word of a line, as a script names it: "RETR 1" gives "RETR".
QByteArray verbOf(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    return (blank < 0 ? line : line.first(blank)).toUpper();
}

} // namespace

ScriptedPop3Server::ScriptedPop3Server(QObject* parent) : QObject(parent)
{
    greeting_ = {{"+OK scripted POP3 server ready\r\n"}};
    answer("USER", "+OK\r\n");
    answer("PASS", "+OK logged in\r\n");
    answer("NOOP", "+OK\r\n");
    answer("QUIT", "+OK bye\r\n");
    pump_.setInterval(0);
    connect(&pump_, &QTimer::timeout, this, &ScriptedPop3Server::sendPiece);
    connect(&listener_, &QTcpServer::newConnection, this, &ScriptedPop3Server::onConnection);
}

void ScriptedPop3Server::Listener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    addPendingConnection(socket);
}

ScriptedPop3Server::~ScriptedPop3Server()
{
    if (keptDescriptor_ >= 0)
        ::close(keptDescriptor_);
    // The socket goes with the listener; nothing of it may call back into a server half gone.
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }
}

bool ScriptedPop3Server::listen()
{
    return listener_.listen(QHostAddress::LocalHost);
}

QString ScriptedPop3Server::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void ScriptedPop3Server::send(const Reply& reply)
{
    queue(reply);
}

void ScriptedPop3Server::startTlsAfter(const QByteArray& verb, const QSslCertificate& certificate,
                                       const QSslKey& key)
{
    tlsVerb_ = verb;
    certificate_ = certificate;
    key_ = key;
}

bool ScriptedPop3Server::encrypted() const
{
    const auto* tls = qobject_cast<const QSslSocket*>(socket_);
    return tls && tls->isEncrypted();
}

void ScriptedPop3Server::startTls()
{
    auto* tls = qobject_cast<QSslSocket*>(socket_);
    if (!tls)
        return;
    input_.clear();
    tlsPending_ = false;
    tls->setLocalCertificate(certificate_);
    tls->setPrivateKey(key_);
    tls->startServerEncryption();
}

void ScriptedPop3Server::endTlsKeepingTcp()
{
    if (!socket_)
        return;
    // A second descriptor keeps TCP open: closing one of two sends no FIN.
    keptDescriptor_ = ::fcntl(int(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    socket_->disconnectFromHost(); // close_notify, then Qt closes its own descriptor
}

qint64 ScriptedPop3Server::unsent() const
{
    qint64 octets = socket_ ? socket_->bytesToWrite() : 0;
    for (const Pending& p : pending_)
        octets += p.timesLeft * p.part.bytes.size() - p.offset;
    return octets;
}

void ScriptedPop3Server::onConnection()
{
    while (QTcpSocket* next = listener_.nextPendingConnection()) {
        if (socket_) {
            QObject::disconnect(socket_, nullptr, this, nullptr);
            socket_->abort();
            socket_->deleteLater();
        }
        socket_ = next;
        input_.clear();
        tlsPending_ = false;
        pending_.clear();
        // Each piece its own segment: Nagle's algorithm would gather the small ones.
        next->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(next, &QTcpSocket::readyRead, this, [this, next] {
            if (next == socket_)
                onReadyRead();
        });
        connect(next, &QTcpSocket::disconnected, this, [this, next] {
            if (next == socket_)
                onDisconnected();
        });
        queue(greeting_);
    }
}

void ScriptedPop3Server::onReadyRead()
{
    input_ += socket_->readAll();
    qsizetype end = 0;
    while ((end = input_.indexOf("\r\n")) >= 0) {
        const QByteArray line = input_.left(end);
        input_.remove(0, end + 2);
        received.append({line, unsent(), encrypted()});
        // Between "+OK" to STLS and the handshake a client must send nothing (RFC 2595
        // section 4): what it sends anyway is noted, and not answered.
        if (tlsPending_)
            continue;
        const Reply& reply = replyTo(line);
        const bool tls = !tlsVerb_.isEmpty() && verbOf(line) == tlsVerb_ && !reply.isEmpty() &&
                         reply.first().bytes.startsWith("+OK");
        tlsPending_ = tls;
        // RFC 1939 section 6: the server answers QUIT and closes its side.
        queue(reply, verbOf(line) == "QUIT", tls);
    }
}

void ScriptedPop3Server::onDisconnected()
{
    unsentWhenClosed = unsent();
    socket_->deleteLater();
    socket_ = nullptr;
    pending_.clear();
    pump_.stop();
}

const ScriptedPop3Server::Reply& ScriptedPop3Server::replyTo(const QByteArray& line) const
{
    static const Reply unknown{{"-ERR unknown command\r\n"}};
    if (const auto whole = replies_.find(line); whole != replies_.end())
        return *whole;
    const auto verb = replies_.find(verbOf(line));
    return verb != replies_.end() ? *verb : unknown;
}

void ScriptedPop3Server::queue(const Reply& reply, bool closeAfter, bool tlsAfter)
{
    if (!socket_)
        return;
    for (const Part& part : reply) {
        if (!part.bytes.isEmpty() && part.times > 0)
            pending_.push_back({part, part.times});
    }
    if (closeAfter) {
        if (pending_.empty())
            socket_->disconnectFromHost();
        else
            pending_.back().closeAfter = true;
    }
    if (tlsAfter) {
        if (pending_.empty())
            startTls();
        else
            pending_.back().tlsAfter = true;
    }
    if (!pending_.empty())
        pump_.start();
}

void ScriptedPop3Server::sendPiece()
{
    if (!socket_ || pending_.empty()) {
        pump_.stop();
        return;
    }
    // The next piece waits until the system has taken the last one whole, so that pieces
    // stay apart and a flood is never held in memory.
    if (socket_->bytesToWrite() > 0)
        return;
    Pending& p = pending_.front();
    const qsizetype left = p.part.bytes.size() - p.offset;
    const qsizetype size = p.part.piece > 0 ? qMin(p.part.piece, left) : left;
    const qint64 taken = socket_->write(p.part.bytes.constData() + p.offset, size);
    if (taken <= 0)
        return; // the client has gone: its disconnected signal ends the connection
    socket_->flush();
    written_ += taken;
    p.offset += taken;
    if (p.offset == p.part.bytes.size()) {
        p.offset = 0;
        --p.timesLeft;
    }
    if (p.timesLeft == 0) {
        const bool close = p.closeAfter;
        const bool tls = p.tlsAfter;
        pending_.pop_front();
        if (close)
            socket_->disconnectFromHost();
        if (tls)
            startTls();
    }
    if (afterPiece)
        afterPiece();
}
