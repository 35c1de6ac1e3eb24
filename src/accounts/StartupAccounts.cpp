#include "accounts/StartupAccounts.h"

#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"

using namespace Qt::StringLiterals;

void LoadAccounts(Application& app, const QString& programDir, const PasswordProtector& protector)
{
    app.IniPath = programDir.endsWith(u'/') ? programDir + u"POP3.INI"_s
                                            : programDir + u"/POP3.INI"_s;
    AccountTable& table = app.table;
    table.AccountLast = ReadSections(app.IniPath, table.AccountNames);
    // A new table of AccountLast + 1 records; none when the file has no header line.
    table.Accounts = QList<AccountRecord>(table.AccountLast + 1);
    for (qsizetype i = 0; i < table.Accounts.size(); ++i) {
        const QString& name = table.AccountNames[i];
        AccountRecord& account = table.Accounts[i];
        account.Server = ReadIni(app.IniPath, name, u"server"_s);
        account.User = ReadIni(app.IniPath, name, u"user"_s);
        account.Password = protector.reveal(ReadIni(app.IniPath, name, u"password"_s));
    }
}
