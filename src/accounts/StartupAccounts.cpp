#include "accounts/StartupAccounts.h"

#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/ProgramOptions.h"
#include "accounts/RegularFile.h"
#include "accounts/Security.h"

using namespace Qt::StringLiterals;

QStringList LoadAccounts(Application& app, const QString& programDir,
                         const PasswordProtector& protector)
{
    QStringList warnings;
    app.IniPath =
        programDir.endsWith(u'/') ? programDir + u"POP3.INI"_s : programDir + u"/POP3.INI"_s;
    // No file is a first start. One that is there and cannot be read gives one empty
    // account, as any failed scan does, and is told.
    const RegularFile::Status status = RegularFile::read(app.IniPath, 0).status;
    if (status != RegularFile::Read && status != RegularFile::Missing)
        warnings.append(u"設定ファイル(POP3.INI)の情報が正しくありません"_s);

    AccountTable& table = app.table;
    table.AccountLast = ReadSections(app.IniPath, table.AccountNames);
    // A new table of AccountLast + 1 records; none when the file has no header line.
    table.Accounts = QList<AccountRecord>(table.AccountLast + 1);
    bool unreadablePasswords = false;
    for (qsizetype i = 0; i < table.Accounts.size(); ++i) {
        const QString& name = table.AccountNames[i];
        AccountRecord& account = table.Accounts[i];
        account.Server = ReadIni(app.IniPath, name, u"server"_s);
        account.User = ReadIni(app.IniPath, name, u"user"_s);
        account.Security = ReadIni(app.IniPath, name, u"security"_s);
        if (!securityNamed(account.Security))
            warnings.append(u"アカウント「"_s + name + u"」の暗号化の設定「"_s + account.Security +
                            u"」は読み取れないため、STLSとして扱います。"
                            u"「接続」メニューの「暗号化」で選び直してください"_s);
        const QString stored = ReadIni(app.IniPath, name, u"password"_s);
        account.Password = protector.reveal(stored);
        if (PasswordProtector::isProtected(stored) && account.Password.isEmpty())
            unreadablePasswords = true;
    }
    app.OpenInWindow = readOpenInWindow(app.IniPath);
    if (unreadablePasswords)
        warnings.append(protector.unreadableMessage());
    return warnings;
}
