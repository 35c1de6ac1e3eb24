#include "session/TcpWinsock.h"

#include "common/EventGate.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr qint64 readBufferSize = 1 << 20;
} // namespace

TcpWinsock::TcpWinsock(EventGate& gate, QObject* parent) : QObject(parent), gate_(gate)
{
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(20000);
    connect(&connectTimer_, &QTimer::timeout, this, &TcpWinsock::onTimeout);
}

TcpWinsock::~TcpWinsock()
{
    retire();
}

void TcpWinsock::setConnectTimeout(int milliseconds)
{
    connectTimer_.setInterval(milliseconds);
}

void TcpWinsock::Connect()
{
    Close();
    socket_ = new QTcpSocket(this);
    // While a handler waits (a modal box, the account editor) nobody takes the bytes: a
    // bounded buffer lets TCP slow the server down instead of holding a whole message.
    socket_->setReadBufferSize(readBufferSize);
    wire(socket_, connection_);
    connectTimer_.start();
    socket_->connectToHost(RemoteHost, RemotePort);
}

bool TcpWinsock::SendData(const QByteArray& bytes)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket_->write(bytes) != bytes.size())
        return false;
    // Hand the bytes to the system now, as a send() would: a Close right after (QUIT when
    // the window closes) must not discard them.
    socket_->flush();
    return true;
}

QByteArray TcpWinsock::GetData()
{
    return socket_ ? socket_->readAll() : QByteArray();
}

void TcpWinsock::Close()
{
    // A new number first: whatever the old connection still has queued is dropped.
    ++connection_;
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->flush();
    retire();
}

void TcpWinsock::wire(QTcpSocket* socket, quint64 connection)
{
    // Queued, so that a handler that waits in a modal box never runs inside QTcpSocket's
    // own signal (it would not report readyRead again until the handler returned), and so
    // that the four kinds of event keep the order in which the socket reported them.
    connect(
        socket, &QTcpSocket::connected, this, [this, connection] { onConnected(connection); },
        Qt::QueuedConnection);
    connect(
        socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); },
        Qt::QueuedConnection);
    connect(
        socket, &QTcpSocket::disconnected, this, [this, connection] { onDisconnected(connection); },
        Qt::QueuedConnection);
    connect(
        socket, &QTcpSocket::errorOccurred, this,
        [this, connection](QAbstractSocket::SocketError error) { onError(connection, error); },
        Qt::QueuedConnection);

    // Direct: these need the descriptor while it is still open.
    connect(socket, &QTcpSocket::connected, this, [this, connection] {
        if (!current(connection))
            return;
        connectTimer_.stop(); // the Connect event is on its way
        watchForReset();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
        if (current(connection))
            noteReset();
    });
}

void TcpWinsock::retire()
{
    connectTimer_.stop();
    stopWatching();
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    established_ = false;
    dataQueued_ = false;
    ended_ = false;
    resetSeen_ = false;
    failure_ = 0;
}

void TcpWinsock::onConnected(quint64 connection)
{
    if (!current(connection))
        return;
    established_ = true;
    queue([this] {
        if (events())
            events()->WinsockConnect();
    });
}

void TcpWinsock::onReadyRead(quint64 connection)
{
    if (!current(connection) || dataQueued_ || ended_)
        return;
    queueDataArrival();
}

void TcpWinsock::onDisconnected(quint64 connection)
{
    if (!current(connection) || ended_)
        return;
    queueEnd();
}

void TcpWinsock::onError(quint64 connection, QAbstractSocket::SocketError error)
{
    if (!current(connection) || ended_)
        return;
    const int number = ErrorNumber(error, socket_->errorString());
    if (established_) {
        // The end of an open connection is raised when the socket reports it closed, after
        // the bytes still buffered; a reset is told from an orderly close there.
        if (error != QAbstractSocket::RemoteHostClosedError && failure_ == 0)
            failure_ = number;
        return;
    }
    if (socket_->state() != QAbstractSocket::UnconnectedState)
        return; // not the end of the attempt
    connectTimer_.stop();
    ended_ = true;
    queue([this, number] {
        if (events())
            events()->WinsockError(number);
    });
}

void TcpWinsock::onTimeout()
{
    if (!socket_ || established_ || socket_->state() == QAbstractSocket::ConnectedState)
        return;
    // The attempt is given up: the socket goes, the connection keeps its number so that
    // the Error event still reaches the handlers.
    retire();
    ended_ = true;
    queue([this] {
        if (events())
            events()->WinsockError(TimedOut);
    });
}

void TcpWinsock::queueDataArrival()
{
    dataQueued_ = true;
    queue([this] {
        dataQueued_ = false;
        const qint64 waiting = socket_ ? socket_->bytesAvailable() : 0;
        // An earlier handler may already have taken these bytes with GetData.
        if (waiting > 0 && events())
            events()->WinsockDataArrival(waiting);
    });
}

void TcpWinsock::queueEnd()
{
    // Bytes the server sent before it closed are offered first.
    if (socket_ && socket_->bytesAvailable() > 0 && !dataQueued_)
        queueDataArrival();
    ended_ = true;
    const int number = failure_ != 0 ? failure_ : resetSeen_ ? int(ConnectionReset) : 0;
    queue([this, number] {
        if (!events())
            return;
        if (number != 0)
            events()->WinsockError(number);
        else
            events()->WinsockClose();
    });
}

void TcpWinsock::queue(std::function<void()> event)
{
    QPointer<TcpWinsock> self(this);
    gate_.deliver([self, connection = connection_, event = std::move(event)] {
        if (self && self->connection_ == connection)
            event();
    });
}

// QTcpSocket reports a reset by the server (RST) exactly like an orderly close (FIN): it
// closes its descriptor on either. A duplicate of the descriptor keeps the connection
// alive for a moment after that, long enough to read its TCP state: an orderly close
// leaves it waiting for our own close, a reset has already ended it.
void TcpWinsock::watchForReset()
{
    stopWatching();
    const qintptr descriptor = socket_->socketDescriptor();
    if (descriptor >= 0)
        watchFd_ = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

void TcpWinsock::noteReset()
{
    if (watchFd_ < 0)
        return;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(watchFd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
        resetSeen_ = info.tcpi_state == TCP_CLOSE;
    stopWatching();
}

void TcpWinsock::stopWatching()
{
    if (watchFd_ >= 0)
        ::close(watchFd_);
    watchFd_ = -1;
}

int TcpWinsock::ErrorNumber(QAbstractSocket::SocketError error, const QString& detail)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionRefused;
    case QAbstractSocket::SocketTimeoutError:
        return TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return ConnectionReset;
    case QAbstractSocket::NetworkError:
        // Qt folds several system errors into NetworkError and tells them apart only by
        // its (translated) text.
        if (detail == QCoreApplication::translate("QNativeSocketEngine", "Network unreachable"))
            return NetworkUnreachable;
        if (detail == QCoreApplication::translate("QNativeSocketEngine", "Host unreachable"))
            return HostUnreachable;
        if (detail == QCoreApplication::translate("QNativeSocketEngine", "Connection timed out"))
            return TimedOut;
        return OtherFailure;
    default:
        return OtherFailure;
    }
}
