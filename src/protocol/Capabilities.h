#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// A capability of a reply to CAPA (RFC 2449 section 5): the line that the name heads,
// compared without case, after the status line and before the final ".". What follows the
// name, its blanks made single; none when the reply does not list it.
std::optional<QByteArray> capabilityLine(QByteArrayView capaReply, QByteArrayView name);
