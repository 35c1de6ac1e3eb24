#include "session/ServerAddress.h"

#include "common/Decimal.h"

#include <QHostAddress>

namespace {

std::optional<quint16> parsePort(QStringView text)
{
    // ASCII digits only: a full-width digit or a sign is no port.
    if (text.size() > 5)
        return std::nullopt;
    const std::optional<qint64> value = parseDecimal(text, 65535);
    if (!value || *value < 1)
        return std::nullopt;
    return quint16(*value);
}

} // namespace

std::optional<ServerAddress> parseServerAddress(const QString& text)
{
    ServerAddress address;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        address.host = text.mid(1, close - 1);
        // The brackets only make sense around an IPv6 literal (RFC 3986 section 3.2.2).
        if (QHostAddress(address.host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        const QStringView rest = QStringView(text).sliced(close + 1);
        if (rest.isEmpty())
            return address;
        if (!rest.startsWith(u':'))
            return std::nullopt;
        const auto port = parsePort(rest.sliced(1));
        if (!port)
            return std::nullopt;
        address.port = *port;
        address.portGiven = true;
        return address;
    }

    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || text.indexOf(u':', colon + 1) >= 0) {
        // No colon, or more than one: a host name or a bare IPv6 address, on port 110.
        if (text.isEmpty())
            return std::nullopt;
        address.host = text;
        return address;
    }
    address.host = text.left(colon);
    if (address.host.isEmpty())
        return std::nullopt;
    const auto port = parsePort(QStringView(text).sliced(colon + 1));
    if (!port)
        return std::nullopt;
    address.port = *port;
    address.portGiven = true;
    return address;
}
