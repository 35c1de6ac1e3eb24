#include "ClientSocket.h"

#include "TlsContext.h"

#include <QSocketNotifier>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a closing socket waits for the client to close its side.
constexpr int LingerMs = 5000;

} // namespace

ClientSocket::ClientSocket(qintptr descriptor, QObject* parent)
    : QObject(parent), fd_(int(descriptor)),
      readNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      writeNotifier_(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Every write goes out as the server made it, so that pieces and pauses show as they are.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        peerAddress_.setAddress(reinterpret_cast<const sockaddr*>(&peer));
        if (peer.ss_family == AF_INET)
            peerPort_ = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort_ = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    }
    writeNotifier_->setEnabled(false);
    readNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        if (handshaking())
            handshake();
        else if (closing_)
            drain();
        else
            emit readable();
    });
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] {
        if (handshaking())
            handshake();
        else
            flush();
    });
    linger_.setSingleShot(true);
    linger_.setInterval(LingerMs);
    connect(&linger_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("connection closed")); });
}

ClientSocket::~ClientSocket()
{
    SSL_free(ssl_);
    if (fd_ >= 0)
        ::close(fd_);
}

void ClientSocket::setReading(bool wanted)
{
    reading_ = wanted;
    // The handshake reads for itself; what was asked applies once it is done.
    if (fd_ >= 0 && !closing_ && !handshaking())
        readNotifier_->setEnabled(wanted && !inputEnded_);
}

void ClientSocket::startTls(ssl_ctx_st* context)
{
    if (fd_ < 0 || ssl_)
        return;
    ERR_clear_error();
    ssl_ = SSL_new(context);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        close(QStringLiteral("cannot start TLS: %1").arg(tlsErrorText()));
        return;
    }
    SSL_set_accept_state(ssl_);
    handshaking_ = true;
    // The client speaks first, with its ClientHello.
    writeNotifier_->setEnabled(false);
    readNotifier_->setEnabled(true);
}

QString ClientSocket::tlsDescription() const
{
    if (!ssl_)
        return QString();
    return QStringLiteral("%1 %2").arg(QLatin1String(SSL_get_version(ssl_)),
                                       QLatin1String(SSL_get_cipher_name(ssl_)));
}

void ClientSocket::handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        handshaking_ = false;
        writeNotifier_->setEnabled(false);
        readNotifier_->setEnabled(reading_ && !inputEnded_);
        emit encrypted();
        if (fd_ >= 0 && bytesToWrite() > 0)
            send();
        return;
    }
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        writeNotifier_->setEnabled(false);
        readNotifier_->setEnabled(true);
        return;
    case SSL_ERROR_WANT_WRITE:
        readNotifier_->setEnabled(false);
        writeNotifier_->setEnabled(true);
        return;
    default:
        failTls(result, "the TLS handshake");
    }
}

void ClientSocket::failTls(int result, const char* what)
{
    const int error = errno;
    const int code = SSL_get_error(ssl_, result);
    const QString reason = tlsErrorText();
    if (code == SSL_ERROR_SYSCALL && error != 0 && reason.isEmpty())
        fail(error);
    else if ((code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN) && reason.isEmpty())
        close(QStringLiteral("client closed the connection during %1").arg(QLatin1String(what)));
    else
        close(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), reason));
}

QByteArray ClientSocket::readTls(qsizetype max)
{
    QByteArray bytes(max, Qt::Uninitialized);
    size_t got = 0;
    ERR_clear_error();
    const int result = SSL_read_ex(ssl_, bytes.data(), size_t(max), &got);
    if (result == 1) {
        bytes.truncate(qsizetype(got));
        return bytes;
    }
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        break;
    case SSL_ERROR_WANT_WRITE:
        // Its octets go when the system takes them, and the next read tries again.
        writeNotifier_->setEnabled(true);
        break;
    case SSL_ERROR_ZERO_RETURN:
        // The client's closing alert, or the end of its input without one.
        inputEnded_ = true;
        readNotifier_->setEnabled(false);
        break;
    default:
        failTls(result, "reading under TLS");
    }
    return QByteArray();
}

QByteArray ClientSocket::read(qsizetype max)
{
    if (fd_ < 0 || inputEnded_ || max <= 0 || handshaking())
        return QByteArray();
    if (ssl_)
        return readTls(max);
    QByteArray bytes(max, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::recv(fd_, bytes.data(), size_t(max), 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        bytes.truncate(got);
        return bytes;
    }
    if (got == 0) {
        inputEnded_ = true;
        readNotifier_->setEnabled(false);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        fail(errno);
    }
    return QByteArray();
}

void ClientSocket::write(QByteArrayView bytes)
{
    if (fd_ < 0 || closing_ || bytes.isEmpty())
        return;
    queue_.append(bytes.data(), bytes.size());
    if (!writeNotifier_->isEnabled())
        send();
}

void ClientSocket::flush()
{
    send();
    if (fd_ < 0)
        return;
    if (closing_ && bytesToWrite() == 0)
        endSending();
    else
        emit written();
}

qsizetype ClientSocket::writeSome(const char* data, qsizetype size)
{
    if (ssl_) {
        size_t n = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl_, data, size_t(size), &n);
        if (result == 1)
            return qsizetype(n);
        const int code = SSL_get_error(ssl_, result);
        if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ)
            return 0;
        failTls(result, "writing under TLS");
        return -1;
    }
    for (;;) {
        const ssize_t n = ::send(fd_, data, size_t(size), MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

void ClientSocket::send()
{
    if (handshaking())
        return; // the queue goes once it is done
    while (fd_ >= 0 && sent_ < queue_.size()) {
        const qsizetype n = writeSome(queue_.constData() + sent_, queue_.size() - sent_);
        if (n < 0)
            return;
        if (n == 0) {
            writeNotifier_->setEnabled(true);
            // Keep the queue from holding what went out already.
            if (sent_ > queue_.size() / 2) {
                queue_.remove(0, sent_);
                sent_ = 0;
            }
            return;
        }
        sent_ += n;
    }
    queue_.clear();
    sent_ = 0;
    if (fd_ >= 0)
        writeNotifier_->setEnabled(false);
}

void ClientSocket::closeWhenSent()
{
    if (fd_ < 0 || closing_)
        return;
    closing_ = true;
    readNotifier_->setEnabled(false);
    if (bytesToWrite() == 0)
        endSending();
}

void ClientSocket::endSending()
{
    if (ssl_ && !handshaking_) {
        // TLS's closing alert first, so that the client knows the end is no cut (RFC 8446
        // section 6.1); best effort, as the close itself follows.
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    if (inputEnded_) {
        close(QStringLiteral("connection closed"));
        return;
    }
    readNotifier_->setEnabled(true);
    linger_.start();
}

void ClientSocket::drain()
{
    char scratch[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        close(QStringLiteral("connection closed"));
        return;
    }
}

void ClientSocket::abort(const QString& why)
{
    close(why);
}

void ClientSocket::reset(const QString& why)
{
    if (fd_ >= 0) {
        const linger now{1, 0}; // a close without lingering sends RST
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(why);
}

void ClientSocket::fail(int error)
{
    if (error == ECONNRESET || error == EPIPE)
        close(QStringLiteral("client closed the connection"));
    else
        close(QStringLiteral("connection error: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(error))));
}

void ClientSocket::close(const QString& why)
{
    if (fd_ < 0)
        return;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    linger_.stop();
    SSL_free(ssl_);
    ssl_ = nullptr;
    handshaking_ = false;
    ::close(fd_);
    fd_ = -1;
    queue_.clear();
    sent_ = 0;
    emit closed(why);
}
