#pragma once

#include <QString>

#include <optional>

// Where the start button connects: the text of the server box read as "host",
// "host:port", "[IPv6]:port", "[IPv6]" or a bare IPv6 address. Without a port it is the
// POP3 port, 110 (RFC 1939 section 3); a port lets learners use local practice servers,
// which cannot listen on 110 without root.
struct ServerAddress {
    QString host; // without the brackets of an IPv6 literal
    quint16 port = 110;
    bool portGiven = false;
};

// nullopt when the text names no host or carries a port that is not a decimal number
// from 1 to 65535.
std::optional<ServerAddress> parseServerAddress(const QString& text);
