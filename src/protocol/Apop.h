#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// APOP (RFC 1939 section 7): a server that offers it puts a time stamp "<...>" in its
// greeting; the client answers with the MD5 digest of the time stamp and the password, so
// the password itself never travels.

// The time stamp with its angle brackets, or nullopt when the greeting has none.
std::optional<QByteArray> apopTimestamp(QByteArrayView greeting);

// The digest as APOP sends it: 32 lower-case hexadecimal digits.
QByteArray apopDigest(QByteArrayView timestamp, QByteArrayView password);
