#pragma once

// The floor of the benchmark: the least a client can do to receive a reply. A blocking socket
// in an open session sends the command, reads into one reused 1 MB buffer and writes each
// read to a file as it is (status line, byte-stuffing and all: nothing is unstuffed or
// parsed), until the octets so far end in CR LF "." CR LF. Over TLS the same, each read
// taking every record already decrypted or waiting on the socket, as a client that reads
// records one by one would only be slower.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Writes all of the octets to the blocking socket fd; false when the peer has gone.
bool sendAll(int fd, const char* data, size_t size);
inline bool sendAll(int fd, const std::string& text)
{
    return sendAll(fd, text.data(), text.size());
}

class BareLoop {
public:
    BareLoop();
    ~BareLoop();
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    // Connects to 127.0.0.1:port and logs in with USER and PASS. With a CA file, over TLS
    // from the start (POP3S), the server's certificate checked against that CA.
    bool logIn(uint16_t port, const std::string& user, const std::string& password,
               const std::string& caFile = {});
    // Milliseconds from sending the command to the end of its reply, written to path; -1 on
    // failure. *octets receives what came.
    double timed(const std::string& command, const std::string& path, int64_t* octets);
    void quit();

private:
    struct Tls;
    bool send(const std::string& text);
    // What came, at most the buffer; 0 at the end, -1 on failure.
    int64_t receive();
    std::string line(); // one single-line reply
    int fd_ = -1;
    std::unique_ptr<Tls> tls_;
    std::vector<char> buffer_;
};

} // namespace bench
