#pragma once

// The floor of the benchmark: the least a client can do to receive a reply. A blocking socket
// in an open session sends the command, reads into one reused 1 MB buffer and writes each
// read to a file as it is (status line, byte-stuffing and all: nothing is unstuffed or
// parsed), until the octets so far end in CR LF "." CR LF.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Writes all of text to the blocking socket fd; false when the peer has gone.
bool sendAll(int fd, const std::string& text);

class BareLoop {
public:
    BareLoop();
    ~BareLoop();
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    // Connects to 127.0.0.1:port and logs in with USER and PASS.
    bool logIn(uint16_t port, const std::string& user, const std::string& password);
    // Milliseconds from sending the command to the end of its reply, written to path; -1 on
    // failure. *octets receives what came.
    double timed(const std::string& command, const std::string& path, int64_t* octets);
    void quit();

private:
    std::string line(); // one single-line reply
    int fd_ = -1;
    std::vector<char> buffer_;
};

} // namespace bench
