#include "BareLoop.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t BufferSize = 1024 * 1024;
constexpr size_t RecordSize = 16 * 1024; // the most a TLS record holds

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

} // namespace

struct BareLoop::Tls {
    ~Tls()
    {
        if (ssl)
            SSL_free(ssl);
        if (context)
            SSL_CTX_free(context);
    }
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
};

bool sendAll(int fd, const char* data, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = write(fd, data + sent, size - sent);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

BareLoop::BareLoop() : buffer_(BufferSize) {}

BareLoop::~BareLoop()
{
    tls_.reset();
    if (fd_ >= 0)
        close(fd_);
}

bool BareLoop::logIn(uint16_t port, const std::string& user, const std::string& password,
                     const std::string& caFile)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (!caFile.empty()) {
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_client_method());
        if (!tls_->context)
            return false;
        SSL_CTX_set_min_proto_version(tls_->context, TLS1_3_VERSION);
        SSL_CTX_set_verify(tls_->context, SSL_VERIFY_PEER, nullptr);
        // Records read ahead, many at a time: two system calls a record would be no floor.
        SSL_CTX_set_read_ahead(tls_->context, 1);
        SSL_CTX_set_default_read_buffer_len(tls_->context, BufferSize);
        tls_->ssl = SSL_new(tls_->context);
        if (SSL_CTX_load_verify_locations(tls_->context, caFile.c_str(), nullptr) != 1 ||
            !tls_->ssl || SSL_set1_host(tls_->ssl, "127.0.0.1") != 1 ||
            SSL_set_fd(tls_->ssl, fd_) != 1 || SSL_connect(tls_->ssl) != 1) {
            ERR_clear_error();
            return false;
        }
    }
    return line().rfind("+OK", 0) == 0 && send("USER " + user + "\r\n") &&
           line().rfind("+OK", 0) == 0 && send("PASS " + password + "\r\n") &&
           line().rfind("+OK", 0) == 0;
}

bool BareLoop::send(const std::string& text)
{
    if (!tls_)
        return sendAll(fd_, text);
    size_t written = 0;
    return SSL_write_ex(tls_->ssl, text.data(), text.size(), &written) == 1 &&
           written == text.size();
}

int64_t BareLoop::receive()
{
    if (!tls_) {
        const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
        return n < 0 ? -1 : int64_t(n);
    }
    // One record at least, waiting for it; then every record that is here already.
    size_t filled = 0;
    do {
        size_t n = 0;
        if (SSL_read_ex(tls_->ssl, buffer_.data() + filled, buffer_.size() - filled, &n) != 1) {
            ERR_clear_error();
            break;
        }
        filled += n;
    } while (buffer_.size() - filled >= RecordSize &&
             (SSL_pending(tls_->ssl) > 0 || SSL_has_pending(tls_->ssl) || readable(fd_)));
    return filled > 0 ? int64_t(filled) : -1;
}

// The servers send nothing unasked, so a read never runs past the reply's end.
std::string BareLoop::line()
{
    std::string reply;
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
        const int64_t n = receive();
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
    bool ok = send(command + "\r\n");
    while (ok) {
        const int64_t n = receive();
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
    if (fd_ >= 0 && send("QUIT\r\n"))
        line();
}

} // namespace bench
