#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// The message count of a STAT reply, "+OK nn mm" (RFC 1939 section 5): the digits that
// begin at the fifth octet, up to the next blank. A reply without a blank after the count
// ends the count at CR, LF or the end. nullopt when the count is empty, holds anything
// but digits, or does not fit 64 bits.
std::optional<qint64> parseStatCount(QByteArrayView reply);
