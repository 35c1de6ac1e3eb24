#include "accounts/SaveAccounts.h"

#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/Security.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

bool SaveAccounts(const QString& iniPath, const AccountTable& table,
                  const PasswordProtector& protector)
{
    QList<IniWrite> writes;
    const qsizetype count = std::min<qsizetype>(
        {table.AccountLast + 1, table.Accounts.size(), AccountTable::MaxAccounts});
    for (qsizetype i = 0; i < count; ++i) {
        const QString& name = table.AccountNames[i];
        const AccountRecord& account = table.Accounts[i];
        // A password that cannot be protected is never written in the clear.
        const std::optional<QString> stored = protector.protect(account.Password);
        if (!stored)
            return false;
        writes.append({name, u"server"_s, account.Server});
        writes.append({name, u"user"_s, account.User});
        writes.append({name, u"password"_s, *stored});
        // A value this program cannot read stays as the learner wrote it.
        writes.append(
            {name, u"security"_s,
             account.Security.isEmpty() ? securityKey(Security::None) : account.Security});
    }
    return WriteIniKeys(iniPath, writes) == 1;
}

bool saveAccountSecurity(const QString& iniPath, AccountTable& table, int index, Security security)
{
    if (index < 0 || index > table.AccountLast || index >= table.Accounts.size() ||
        index >= AccountTable::MaxAccounts)
        return false;
    const QString key = securityKey(security);
    if (WriteIni(iniPath, table.AccountNames[index], u"security"_s, key) != 1)
        return false;
    table.Accounts[index].Security = key;
    return true;
}
