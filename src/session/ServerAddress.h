#pragma once

#include "accounts/Security.h"

#include <QString>

#include <optional>

// Where the start button connects: the text of the server box read as "host",
// "host:port", "[IPv6]:port", "[IPv6]" or a bare IPv6 address, each optionally behind
// "pop3://" or "pop3s://". Without a port it is the POP3 port, 110 (RFC 1939 section 3),
// or 995 for POP3S; a port lets learners use local practice servers, which cannot listen
// on 110 without root.
struct ServerAddress {
    QString host; // without the brackets of an IPv6 literal
    quint16 port = 110;
    bool portGiven = false;
    // What the text itself says of TLS: "pop3s://" or the POP3S port 995 ask for it,
    // "pop3://" for the plain port.
    std::optional<Security> named;
};

// The protection of the next connection: what the text names, else the choice of the
// 接続 menu. STLS goes with "pop3://", since it starts on the plain port.
Security connectionSecurity(const ServerAddress& address, Security chosen);
// The port given, else the one of the protection.
quint16 connectionPort(const ServerAddress& address, Security security);

// nullopt when the text names no host or carries a port that is not a decimal number
// from 1 to 65535.
std::optional<ServerAddress> parseServerAddress(const QString& text);
