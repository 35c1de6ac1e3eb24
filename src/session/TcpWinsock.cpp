#include "session/TcpWinsock.h"

#include "common/EventGate.h"
#include "session/CertificateJudge.h"
#include "session/CertificateText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslCipher>
#include <QSslSocket>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 readBufferSize = 1 << 20;
// On a plain connection Qt's socket keeps only the first octets of each arrival, enough for
// a reply line or a short reply whole; GetData reads the rest straight from the descriptor,
// up to directReadSize at a time. A long reply arrives faster in fewer, larger reads: at
// 4 MB a retrieval takes about a tenth less time than at 1 MB, at a few megabytes of memory.
constexpr qint64 plainReadBufferSize = 16 << 10;
constexpr qint64 directReadSize = 4 << 20;
// Octets that are already here when a DataArrival has been handled are offered at once, up
// to this long, before the window repaints and takes input again: a listing a server writes
// in a few pieces is taken in whole before the buttons its first piece enabled are painted,
// and a flood still leaves the window answering (QUIT among it). While a reply is unfinished
// its next piece is waited for up to nextPieceWaitUs first: it is most likely on its way.
constexpr qint64 readOnMs = 8;
constexpr long nextPieceWaitUs = 1000;

QString protocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_3:
        return u"TLS 1.3"_s;
    case QSsl::TlsV1_2:
        return u"TLS 1.2"_s;
    default:
        return u"TLS"_s;
    }
}

// What the system holds for the socket now, up to room octets. An end or a reset met here is
// left to Qt's next read, which meets the end in turn: Qt reports a reset as an end anyway,
// and watchForReset tells the two apart.
qint64 receiveWaiting(int descriptor, char* into, qint64 room)
{
    ssize_t received = -1;
    do
        received = ::recv(descriptor, into, size_t(room), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    return qMax<ssize_t>(received, 0);
}

bool isTlsFailure(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError ||
           error == QAbstractSocket::SslInternalError ||
           error == QAbstractSocket::SslInvalidUserDataError;
}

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
    socket_ = new QSslSocket(this);
    // While a handler waits (a modal box, the account editor) nobody takes the bytes: a
    // bounded buffer lets TCP slow the server down instead of holding a whole message.
    direct_ = !UseTls;
    socket_->setReadBufferSize(direct_ ? plainReadBufferSize : readBufferSize);
    wire(socket_, connection_);
    connectTimer_.start();
    if (UseTls)
        socket_->connectToHostEncrypted(RemoteHost, RemotePort);
    else
        socket_->connectToHost(RemoteHost, RemotePort);
}

void TcpWinsock::StartTls()
{
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        // TLS records are read through Qt's buffer, and decrypted into it.
        direct_ = false;
        socket_->setReadBufferSize(readBufferSize);
        socket_->setPeerVerifyName(RemoteHost);
        socket_->startClientEncryption();
    }
}

QString TcpWinsock::Protection() const
{
    if (!socket_ || !socket_->isEncrypted())
        return {};
    const QSslCipher cipher = socket_->sessionCipher();
    const QSslCertificate peer = socket_->peerCertificate();
    return protocolName(socket_->sessionProtocol()) + u" · "_s + cipher.name() + u" · "_s +
           peer.subjectDisplayName();
}

QList<QSslCertificate> TcpWinsock::PeerCertificateChain() const
{
    return socket_ ? socket_->peerCertificateChain() : QList<QSslCertificate>();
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
    const qint64 buffered = socket_ ? socket_->bytesAvailable() : 0;
    const int descriptor = plainDescriptor();
    const qint64 announced = descriptor >= 0 ? std::exchange(unread_, 0) : 0;
    if (buffered == 0 && announced == 0)
        return {};
    // One buffer for every chunk: an array made per chunk (readAll) costs an allocation,
    // growing copies and fresh pages for every megabyte received. It is reused once the
    // caller has let go of the last chunk; while it holds on, a new one is made.
    if (!buffer_.isDetached())
        buffer_ = QByteArray();
    buffer_.resize(buffered + announced);
    qint64 read = buffered > 0 ? socket_->read(buffer_.data(), buffered) : 0;
    // What Qt holds came first; what follows is read straight into the buffer, without a
    // copy through Qt's. Qt reads the descriptor only in this thread, when told it is
    // readable, so nothing slips between the two.
    if (announced > 0 && read == buffered)
        read += receiveWaiting(descriptor, buffer_.data() + read, announced);
    buffer_.resize(qMax<qint64>(read, 0));
    return buffer_;
}

int TcpWinsock::plainDescriptor() const
{
    if (!direct_ || !socket_ || socket_->mode() != QSslSocket::UnencryptedMode ||
        socket_->state() != QAbstractSocket::ConnectedState)
        return -1;
    return int(socket_->socketDescriptor());
}

qint64 TcpWinsock::announce()
{
    int unread = 0;
    const int descriptor = plainDescriptor();
    if (descriptor < 0 || ::ioctl(descriptor, FIONREAD, &unread) != 0)
        unread = 0;
    unread_ = qMin<qint64>(unread, directReadSize);
    return (socket_ ? socket_->bytesAvailable() : 0) + unread_;
}

void TcpWinsock::waitForOctets(long microseconds) const
{
    const int descriptor = plainDescriptor();
    if (descriptor < 0 || socket_->bytesAvailable() > 0)
        return;
    pollfd readable{descriptor, POLLIN, 0};
    const timespec wait{0, microseconds * 1000};
    ::ppoll(&readable, 1, &wait, nullptr);
}

void TcpWinsock::Close()
{
    // A new number first: whatever the old connection still has queued is dropped.
    ++connection_;
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->flush();
    retire();
}

void TcpWinsock::wire(QSslSocket* socket, quint64 connection)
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
    connect(
        socket, &QSslSocket::encrypted, this, [this, connection] { onEncrypted(connection); },
        Qt::QueuedConnection);
    // Direct: the handshake waits for the answer, which must be given inside the signal.
    connect(
        socket, &QSslSocket::sslErrors, this,
        [this, connection](const QList<QSslError>& errors) { onSslErrors(connection, errors); });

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
    unread_ = 0;
    dataQueued_ = false;
    ended_ = false;
    resetSeen_ = false;
    certificateProblem_.clear();
    certificateRefused_ = false;
    failure_ = 0;
}

void TcpWinsock::onEncrypted(quint64 connection)
{
    if (!current(connection))
        return;
    queue([this] {
        if (events())
            events()->WinsockEncrypted();
    });
}

void TcpWinsock::onSslErrors(quint64 connection, const QList<QSslError>& errors)
{
    if (!current(connection))
        return;
    CertificateCheck check{RemoteHost, RemotePort, errors, socket_->peerCertificateChain()};
    // Without a certificate there is nothing a judge could trust, nor show.
    const bool asked = judge_ && !check.chain.isEmpty();
    bool trusted = false;
    {
        // The judge may ask the user in a box; the window's handlers wait meanwhile.
        EventGate::Scope scope(gate_);
        trusted = asked && judge_->trust(check);
    }
    if (!current(connection))
        return; // closed while the box waited
    if (trusted) {
        socket_->ignoreSslErrors(errors);
        return;
    }
    certificateRefused_ = asked;
    certificateProblem_ = u"サーバの証明書を確かめられなかったため、接続しませんでした（"_s +
                          describeCertificateProblems(errors, RemoteHost).join(u"、"_s) + u"）"_s;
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
    if (isTlsFailure(error)) {
        connectTimer_.stop();
        ended_ = true;
        // Qt's own text is English: it goes in parentheses behind ours.
        const QString reason =
            certificateProblem_.isEmpty()
                ? u"サーバとTLSの取り決めができませんでした（"_s + socket_->errorString() + u"）"_s
                : certificateProblem_;
        const bool refused = certificateRefused_;
        queue([this, reason, refused] {
            if (!events())
                return;
            if (refused)
                events()->WinsockCertificateRefused(reason);
            else
                events()->WinsockTlsFailed(reason);
        });
        return;
    }
    // The server ended the TLS session (close_notify) and left TCP open: nothing more can
    // come on it, so it is the end of the connection all the same. With TCP closed too,
    // the close itself says so, reset or not.
    if (established_ && error == QAbstractSocket::RemoteHostClosedError &&
        socket_->mode() != QSslSocket::UnencryptedMode &&
        socket_->state() == QAbstractSocket::ConnectedState) {
        queueEnd();
        return;
    }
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
        QPointer<TcpWinsock> self(this);
        const quint64 connection = connection_;
        QElapsedTimer reading;
        reading.start();
        // An earlier handler may already have taken these bytes with GetData.
        for (qint64 bytes = announce(); bytes > 0 && events(); bytes = announce()) {
            events()->WinsockDataArrival(bytes);
            if (!self || !current(connection) || ended_ || reading.elapsed() >= readOnMs)
                break;
            if (events() && events()->WinsockReplyUnfinished())
                waitForOctets(nextPieceWaitUs);
        }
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
