#include "ClientSocket.h"

#include <QSocketNotifier>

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
        if (closing_)
            drain();
        else
            emit readable();
    });
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ClientSocket::flush);
    linger_.setSingleShot(true);
    linger_.setInterval(LingerMs);
    connect(&linger_, &QTimer::timeout, this,
            [this] { close(QStringLiteral("connection closed")); });
}

ClientSocket::~ClientSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ClientSocket::setReading(bool wanted)
{
    if (fd_ >= 0 && !closing_)
        readNotifier_->setEnabled(wanted && !inputEnded_);
}

QByteArray ClientSocket::read(qsizetype max)
{
    if (fd_ < 0 || inputEnded_ || max <= 0)
        return QByteArray();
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

void ClientSocket::send()
{
    while (fd_ >= 0 && sent_ < queue_.size()) {
        const ssize_t n =
            ::send(fd_, queue_.constData() + sent_, size_t(queue_.size() - sent_), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            // Keep the queue from holding what went out already.
            if (sent_ > queue_.size() / 2) {
                queue_.remove(0, sent_);
                sent_ = 0;
            }
            return;
        }
        if (n < 0) {
            fail(errno);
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
    ::close(fd_);
    fd_ = -1;
    queue_.clear();
    sent_ = 0;
    emit closed(why);
}
