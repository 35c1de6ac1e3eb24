// quillon-fast-server: the fastest POP3 server this machine can have, as the limit that the
// benchmark measures clients against. Each message is a file that already holds the octets
// as they travel (byte-stuffed, CR LF line ends, without the final "." line), so RETR is one
// sendfile; LIST of many messages is made once at start. Any user and password log in; DELE
// deletes nothing. One process per connection, no limit, loopback only.
//
// With --tls it speaks POP3S (TLS 1.3 from the first octet) with that certificate and key:
// a message is then encrypted from the file mapped into memory, and its records go out in
// writes of a megabyte, not one system call each.
//
// Usage: quillon-fast-server [--listing N] [--tls CERT KEY] [FILE...]
// The messages are the files, in order, then N listed messages of a few hundred octets that
// RETR refuses. Prints "port P" once it listens, serves until it is killed.
#include "BareLoop.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::sendAll;

struct Message {
    int fd = -1;           // -1: listed only
    off_t stuffedSize = 0; // the octets sent
    long long size = 0;    // the message's own size, as LIST tells it
};

// The message's size without the stuffing: each line that starts with ".." travels with one
// "." more than the message has.
long long unstuffedSize(int fd, off_t size)
{
    if (size == 0)
        return 0;
    void* map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return size;
    const char* at = static_cast<const char*>(map);
    const char* end = at + size;
    long long stuffed = *at == '.' ? 1 : 0;
    while (const void* lf = memchr(at, '\n', size_t(end - at))) {
        at = static_cast<const char*>(lf) + 1;
        if (at < end && *at == '.')
            ++stuffed;
    }
    munmap(map, size_t(size));
    return size - stuffed;
}

// One client's connection, plain or TLS.
class Connection {
public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool send(const char* data, size_t size)
    {
        if (!ssl_)
            return sendAll(fd_, data, size);
        size_t written = 0;
        return SSL_write_ex(ssl_, data, size, &written) == 1 && written == size;
    }
    bool send(const std::string& text) { return send(text.data(), text.size()); }
    // What is buffered goes out now.
    bool flush() { return !ssl_ || BIO_flush(SSL_get_wbio(ssl_)) == 1; }
    ssize_t read(char* into, size_t room)
    {
        if (!ssl_)
            return ::read(fd_, into, room);
        size_t n = 0;
        return SSL_read_ex(ssl_, into, room, &n) == 1 ? ssize_t(n) : -1;
    }
    bool sendMessage(const Message& m)
    {
        int cork = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        bool ok = send("+OK " + std::to_string(m.size) + " octets\r\n");
        if (!ssl_) {
            for (off_t offset = 0; ok && offset < m.stuffedSize;)
                ok = sendfile(fd_, m.fd, &offset, size_t(m.stuffedSize - offset)) > 0;
        } else if (m.stuffedSize > 0) {
            void* map = mmap(nullptr, size_t(m.stuffedSize), PROT_READ, MAP_PRIVATE, m.fd, 0);
            ok = ok && map != MAP_FAILED &&
                 send(static_cast<const char*>(map), size_t(m.stuffedSize));
            if (map != MAP_FAILED)
                munmap(map, size_t(m.stuffedSize));
        }
        ok = ok && send(".\r\n") && flush();
        cork = 0;
        setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        return ok;
    }

private:
    int fd_;
    SSL* ssl_;
};

// The server's side of TLS: the socket read as it is, written through a buffer of a megabyte.
SSL* acceptTls(SSL_CTX* context, int client)
{
    SSL* ssl = SSL_new(context);
    BIO* buffered = BIO_new(BIO_f_buffer());
    if (!ssl || !buffered || BIO_set_write_buffer_size(buffered, 1 << 20) != 1)
        return nullptr;
    SSL_set_bio(ssl, BIO_new_socket(client, BIO_NOCLOSE),
                BIO_push(buffered, BIO_new_socket(client, BIO_NOCLOSE)));
    return SSL_accept(ssl) == 1 ? ssl : nullptr;
}

void serve(Connection& client, const std::vector<Message>& messages, const std::string& listing,
           long long total)
{
    if (!client.send("+OK fast POP3 server ready\r\n") || !client.flush())
        return;
    std::string input;
    char buffer[4096];
    for (;;) {
        const size_t eol = input.find("\r\n");
        if (eol == std::string::npos) {
            const ssize_t n = client.read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            input.append(buffer, size_t(n));
            continue;
        }
        const std::string line = input.substr(0, eol);
        input.erase(0, eol + 2);
        const std::string verb = line.substr(0, 4);
        const long number = line.size() > 5 ? std::strtol(line.c_str() + 5, nullptr, 10) : 0;
        const bool valid = number >= 1 && size_t(number) <= messages.size();
        const Message* m = valid ? &messages[size_t(number - 1)] : nullptr;
        bool ok = true;
        if (verb == "QUIT") {
            client.send("+OK bye\r\n");
            client.flush();
            return;
        } else if (verb == "USER" || verb == "PASS" || verb == "NOOP" || verb == "RSET" ||
                   (verb == "DELE" && m)) {
            ok = client.send("+OK\r\n");
        } else if (verb == "STAT") {
            ok = client.send("+OK " + std::to_string(messages.size()) + " " +
                             std::to_string(total) + "\r\n");
        } else if (verb == "LIST" && line.size() <= 5) {
            ok = client.send(listing);
        } else if (verb == "LIST" && m) {
            ok = client.send("+OK " + std::to_string(number) + " " + std::to_string(m->size) +
                             "\r\n");
        } else if (verb == "RETR" && m && m->fd >= 0) {
            ok = client.sendMessage(*m);
        } else {
            ok = client.send("-ERR not here\r\n");
        }
        if (!ok || !client.flush())
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<Message> messages;
    long long listed = 0;
    SSL_CTX* tls = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listing") == 0 && i + 1 < argc) {
            listed = std::strtoll(argv[++i], nullptr, 10);
            continue;
        }
        if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc) {
            tls = SSL_CTX_new(TLS_server_method());
            if (!tls || SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION) != 1 ||
                SSL_CTX_use_certificate_chain_file(tls, argv[i + 1]) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls, argv[i + 2], SSL_FILETYPE_PEM) != 1) {
                std::fprintf(stderr, "quillon-fast-server: cannot use %s and %s\n", argv[i + 1],
                             argv[i + 2]);
                return 1;
            }
            i += 2;
            continue;
        }
        Message m;
        m.fd = open(argv[i], O_RDONLY);
        struct stat info {};
        if (m.fd < 0 || fstat(m.fd, &info) != 0) {
            std::fprintf(stderr, "quillon-fast-server: cannot read %s\n", argv[i]);
            return 1;
        }
        m.stuffedSize = info.st_size;
        m.size = unstuffedSize(m.fd, info.st_size);
        messages.push_back(m);
    }
    for (long long i = 0; i < listed; ++i) {
        Message m;
        m.size = 200 + i % 300;
        messages.push_back(m);
    }
    long long total = 0;
    std::string listing = "+OK " + std::to_string(messages.size()) + " messages\r\n";
    for (size_t i = 0; i < messages.size(); ++i) {
        total += messages[i].size;
        listing += std::to_string(i + 1) + " " + std::to_string(messages[i].size) + "\r\n";
    }
    listing += ".\r\n";

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("quillon-fast-server");
        return 1;
    }
    std::signal(SIGCHLD, SIG_IGN); // no zombies: nobody waits for a connection's process
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        if (fork() == 0) {
            close(listener);
            SSL* ssl = tls ? acceptTls(tls, client) : nullptr;
            if (!tls || ssl) {
                Connection connection(client, ssl);
                serve(connection, messages, listing, total);
            }
            _exit(0);
        }
        close(client);
    }
}
