#pragma once

// A client on a bare descriptor, for what QTcpSocket cannot do: never read a byte, close
// only its sending side, or be one of thousands opened at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

class PosixClient {
public:
    // Connects to 127.0.0.1:port, blocking. A receiveBuffer above 0 sets SO_RCVBUF first: a
    // small one keeps a client that never reads from parking megabytes in the system.
    explicit PosixClient(quint16 port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in address = loopback(port);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PosixClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PosixClient(const PosixClient&) = delete;
    PosixClient& operator=(const PosixClient&) = delete;

    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    bool connected() const { return connected_; }

    bool send(QByteArrayView bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::send(fd_, bytes.data() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Closes the sending side: the server sees the end of the input, and may still reply.
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

    // What arrives next, at most `max` octets, valid until the next call; empty once the
    // server has closed, or when nothing came within the wait.
    QByteArrayView receive(int waitMs, qsizetype max = 1024 * 1024)
    {
        buffer_.resize(max);
        const QDeadlineTimer deadline(waitMs);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                return {};
            const ssize_t n = ::recv(fd_, buffer_.data(), size_t(max), 0);
            if (n < 0 && errno == EINTR)
                continue;
            error_ = n < 0 ? errno : 0;
            return n <= 0 ? QByteArrayView() : QByteArrayView(buffer_.constData(), n);
        }
    }

    // Why the last receive found nothing: an errno such as ECONNRESET, or 0 for an orderly
    // close or a wait that ran out.
    int lastError() const { return error_; }

    // Everything up to the server's close; what came, should the wait run out first.
    QByteArray readToClose(int waitMs)
    {
        const QDeadlineTimer deadline(waitMs);
        QByteArray all;
        for (QByteArrayView piece; !(piece = receive(int(deadline.remainingTime()))).isEmpty();)
            all += piece;
        return all;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int error_ = 0;
    QByteArray buffer_;
};

// A field of /proc/PID/status in kB; -1 when it cannot be read.
inline qint64 processStatusKb(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lets this process have `wanted` descriptors open, as far as the system allows; false when
// it does not.
inline bool allowDescriptors(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur < wanted && limit.rlim_max >= wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= wanted;
}
