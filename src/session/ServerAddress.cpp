#include "session/ServerAddress.h"

#include "common/Decimal.h"

#include <QHostAddress>

#include <utility>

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

constexpr quint16 PopsPort = 995;

std::optional<ServerAddress> parseHostAndPort(const QString& text);

} // namespace

std::optional<ServerAddress> parseServerAddress(const QString& text)
{
    for (const auto& [scheme, security] :
         {std::pair{u"pop3s://", Security::Tls}, std::pair{u"pop3://", Security::None}}) {
        const QStringView prefix(scheme);
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            std::optional<ServerAddress> address = parseHostAndPort(text.sliced(prefix.size()));
            if (address)
                address->named = security;
            return address;
        }
    }
    std::optional<ServerAddress> address = parseHostAndPort(text);
    if (address && address->portGiven && address->port == PopsPort)
        address->named = Security::Tls; // IANA's port for POP3S
    return address;
}

Security connectionSecurity(const ServerAddress& address, Security chosen)
{
    if (!address.named)
        return chosen;
    if (*address.named == Security::Tls)
        return Security::Tls;
    return chosen == Security::Tls ? Security::None : chosen;
}

quint16 connectionPort(const ServerAddress& address, Security security)
{
    if (address.portGiven)
        return address.port;
    return security == Security::Tls ? PopsPort : address.port;
}

namespace {

std::optional<ServerAddress> parseHostAndPort(const QString& text)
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

} // namespace
