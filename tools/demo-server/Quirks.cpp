#include "Quirks.h"

namespace {

struct Named {
    const char* name;
    bool Quirks::*flag;
};

const Named Table[] = {
    {"bare-ok", &Quirks::bareOk},
    {"split-terminator", &Quirks::splitTerminator},
    {"no-stuffing", &Quirks::noStuffing},
    {"wrong-size", &Quirks::wrongSize},
    {"err-then-close", &Quirks::errThenClose},
    {"strip-stls", &Quirks::stripStls},
    {"bare-lf", &Quirks::bareLf},
    {"lf-sizes", &Quirks::lfSizes},
    {"uidl-duplicate", &Quirks::uidlDuplicate},
    {"uidl-long", &Quirks::uidlLong},
    {"no-capa", &Quirks::noCapa},
    {"bad-terminator", &Quirks::badTerminator},
    {"hangup-after-bad-pass", &Quirks::hangupAfterBadPass},
    {"login-delay", &Quirks::loginDelay},
    {"sys-temp", &Quirks::sysTemp},
};

} // namespace

bool Quirks::enable(QStringView name)
{
    for (const Named& q : Table) {
        if (name == QLatin1String(q.name)) {
            this->*q.flag = true;
            return true;
        }
    }
    return false;
}

QStringList Quirks::names()
{
    QStringList out;
    for (const Named& q : Table)
        out.append(QLatin1String(q.name));
    return out;
}

QStringList Quirks::enabled() const
{
    QStringList out;
    for (const Named& q : Table) {
        if (this->*q.flag)
            out.append(QLatin1String(q.name));
    }
    return out;
}
