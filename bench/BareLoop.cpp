#include "BareLoop.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t BufferSize = 1024 * 1024;

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

bool sendAll(int fd, const std::string& text)
{
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

BareLoop::BareLoop() : buffer_(BufferSize) {}

BareLoop::~BareLoop()
{
    if (fd_ >= 0)
        close(fd_);
}

bool BareLoop::logIn(uint16_t port, const std::string& user, const std::string& password)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    return line().rfind("+OK", 0) == 0 && sendAll(fd_, "USER " + user + "\r\n") &&
           line().rfind("+OK", 0) == 0 && sendAll(fd_, "PASS " + password + "\r\n") &&
           line().rfind("+OK", 0) == 0;
}

// The servers send nothing unasked, so a read never runs past the reply's end.
std::string BareLoop::line()
{
    std::string reply;
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        if (n <= 0)
            return {};
        reply.append(buffer_.data(), size_t(n));
    }
    return reply;
}

double BareLoop::timed(const std::string& command, const std::string& path, int64_t* octets)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        return -1;
    const double start = nowMs();
    *octets = 0;
    char tail[5] = {}; // the last five octets so far
    bool ok = sendAll(fd_, command + "\r\n");
    while (ok) {
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        if (n <= 0 || write(out, buffer_.data(), size_t(n)) != n) {
            ok = false;
            break;
        }
        *octets += n;
        if (n >= 5) {
            std::memcpy(tail, buffer_.data() + n - 5, 5);
        } else {
            std::memmove(tail, tail + n, size_t(5 - n));
            std::memcpy(tail + 5 - n, buffer_.data(), size_t(n));
        }
        if (*octets >= 5 && std::memcmp(tail, "\r\n.\r\n", 5) == 0)
            break;
    }
    const double ms = nowMs() - start;
    close(out);
    return ok ? ms : -1;
}

void BareLoop::quit()
{
    if (fd_ >= 0 && sendAll(fd_, "QUIT\r\n"))
        line();
}

} // namespace bench
