#pragma once

#include <QString>

#include <optional>

// How a connection is protected: not at all, TLS started on the plain connection by STLS
// (RFC 2595), or TLS from the first byte, POP3S (RFC 8314).
enum class Security { None, Stls, Tls };

// POP3.INI's "security" of an account, in any case: "none", "stls" or "tls", and the names
// people write for them ("starttls"; "ssl", "pop3s"). An absent key (empty) is none, as in
// files written before the key existed. nullopt for anything else.
std::optional<Security> securityNamed(const QString& value);

// What an account connects with. A value that cannot be read is taken as STLS: the choice
// that never sends a login in the clear, until the learner picks one.
Security accountSecurity(const QString& value);

// The value POP3.INI keeps for a choice.
QString securityKey(Security security);
