#include "accounts/Security.h"

using namespace Qt::StringLiterals;

std::optional<Security> securityNamed(const QString& value)
{
    const QString name = value.toLower();
    if (name.isEmpty() || name == u"none"_s)
        return Security::None;
    if (name == u"stls"_s || name == u"starttls"_s)
        return Security::Stls;
    if (name == u"tls"_s || name == u"ssl"_s || name == u"pop3s"_s)
        return Security::Tls;
    return std::nullopt;
}

Security accountSecurity(const QString& value)
{
    return securityNamed(value).value_or(Security::Stls);
}

QString securityKey(Security security)
{
    switch (security) {
    case Security::Stls:
        return u"stls"_s;
    case Security::Tls:
        return u"tls"_s;
    case Security::None:
        break;
    }
    return u"none"_s;
}
