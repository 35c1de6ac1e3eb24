// The program's own settings in POP3.INI: read at start-up, saved beside the accounts, and
// never disturbed by the account writes (nor disturbing them).
#include "accounts/ProgramOptions.h"
#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/SaveAccounts.h"
#include "accounts/StartupAccounts.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

// Two accounts with a key this program does not know, and a comment line.
const QByteArray accountsWithUnknowns = "; written by hand\r\n"
                                        "[work]\r\nserver=pop.work\r\nuser=taro\r\npassword=pw\r\n"
                                        "colour=blue\r\n"
                                        "[home]\r\nserver=pop.home\r\nuser=hanako\r\n"
                                        "security=stls\r\nfuture=1\r\n";

} // namespace

class ProgramOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openInWindowIsRead_data();
    void openInWindowIsRead();
    void openInWindowIsSavedBesideTheAccounts();
    void accountSecurityAloneIsWritten();
    void accountSecurityOfNoAccountWritesNothing();
    void accountWritesKeepTheProgramSection();
    void failedSaveIsTold();

private:
    QString iniPath() const { return dir_->filePath(u"POP3.INI"_s); }
    Application startUp() const
    {
        Application app;
        LoadAccounts(app, dir_->path(), PasswordProtector(dir_->filePath(u"key"_s)));
        return app;
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

void ProgramOptionsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void ProgramOptionsTest::openInWindowIsRead_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<bool>("on");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("a file from before the option") << accountsWithUnknowns << false;
    QTest::newRow("on") << accountsWithUnknowns + "[Quillon]\r\nOpenInWindow=1\r\n" << true;
    QTest::newRow("off") << "[Quillon]\r\nOpenInWindow=0\r\n" + accountsWithUnknowns << false;
    QTest::newRow("names in any case, blanks around")
        << QByteArray("[quillon]\r\n openinwindow = 1 \r\n") << true;
    QTest::newRow("a value of no meaning")
        << QByteArray("[Quillon]\r\nOpenInWindow=yes\r\n") << false;
    QTest::newRow("the key in an account's section")
        << QByteArray("[work]\r\nOpenInWindow=1\r\n") << false;
}

void ProgramOptionsTest::openInWindowIsRead()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, on);
    if (!file.isNull())
        writeFile(iniPath(), file);
    QCOMPARE(startUp().OpenInWindow, on);
}

// A new section at the end, then the value replaced in place; the accounts, their unknown
// keys and the comment stay byte for byte, and the accounts are still the accounts.
void ProgramOptionsTest::openInWindowIsSavedBesideTheAccounts()
{
    writeFile(iniPath(), accountsWithUnknowns);
    QVERIFY(saveOpenInWindow(iniPath(), true));
    QCOMPARE(readFile(iniPath()), accountsWithUnknowns + "[Quillon]\r\nOpenInWindow=1\r\n");
    Application app = startUp();
    QVERIFY(app.OpenInWindow);
    QCOMPARE(app.table.AccountLast, 1);
    QCOMPARE(app.table.AccountNames[0], u"work"_s);
    QCOMPARE(app.table.AccountNames[1], u"home"_s);

    QVERIFY(saveOpenInWindow(iniPath(), false));
    QCOMPARE(readFile(iniPath()), accountsWithUnknowns + "[Quillon]\r\nOpenInWindow=0\r\n");
    QVERIFY(!startUp().OpenInWindow);
}

void ProgramOptionsTest::accountSecurityAloneIsWritten()
{
    const QByteArray options = "[Quillon]\r\nOpenInWindow=1\r\nlater=kept\r\n";
    writeFile(iniPath(), options + accountsWithUnknowns);
    Application app = startUp();
    QVERIFY(saveAccountSecurity(app.IniPath, app.table, 0, Security::Tls));
    QCOMPARE(app.table.Accounts[0].Security, u"tls"_s);
    QVERIFY(saveAccountSecurity(app.IniPath, app.table, 1, Security::None));
    QByteArray expected = options + accountsWithUnknowns;
    expected.replace("colour=blue\r\n", "colour=blue\r\nsecurity=tls\r\n");
    expected.replace("security=stls", "security=none");
    QCOMPARE(readFile(iniPath()), expected);
    const Application restarted = startUp();
    QCOMPARE(restarted.table.Accounts[0].Security, u"tls"_s);
    QCOMPARE(restarted.table.Accounts[1].Security, u"none"_s);
    QVERIFY(restarted.OpenInWindow);
}

void ProgramOptionsTest::accountSecurityOfNoAccountWritesNothing()
{
    writeFile(iniPath(), accountsWithUnknowns);
    Application app = startUp();
    for (int index : {-1, 2, AccountTable::MaxAccounts})
        QVERIFY(!saveAccountSecurity(app.IniPath, app.table, index, Security::Tls));
    QCOMPARE(readFile(iniPath()), accountsWithUnknowns);
}

// The editor's save rewrites every account; the program's section, wherever it stands, and
// its keys come through, and it never becomes an account.
void ProgramOptionsTest::accountWritesKeepTheProgramSection()
{
    const QByteArray options = "[Quillon]\r\nOpenInWindow=1\r\nlater=kept\r\n";
    writeFile(iniPath(), accountsWithUnknowns.first(accountsWithUnknowns.indexOf("[home]")) +
                             options +
                             accountsWithUnknowns.sliced(accountsWithUnknowns.indexOf("[home]")));
    Application app = startUp();
    QCOMPARE(app.table.AccountLast, 1);
    app.table.AccountLast = 2;
    app.table.AccountNames[2] = u"school"_s;
    app.table.Accounts.append({u"pop.school"_s, u"jiro"_s, u"pw3"_s});
    const PasswordProtector protector(dir_->filePath(u"key"_s));
    QVERIFY(SaveAccounts(app.IniPath, app.table, protector));

    const QByteArray after = readFile(iniPath());
    QVERIFY2(after.contains("colour=blue\r\nsecurity=none\r\n" + options + "[home]\r\n"),
             after.constData());
    QVERIFY2(after.startsWith("; written by hand\r\n[work]\r\n"), after.constData());
    const Application restarted = startUp();
    QCOMPARE(restarted.table.AccountLast, 2);
    QCOMPARE(restarted.table.AccountNames[2], u"school"_s);
    QCOMPARE(restarted.table.Accounts[2].Server, u"pop.school"_s);
    QVERIFY(restarted.OpenInWindow);
    QCOMPARE(ReadIni(iniPath(), u"Quillon"_s, u"later"_s), u"kept"_s);
}

void ProgramOptionsTest::failedSaveIsTold()
{
    // A directory where POP3.INI should be: no write can succeed, not even as root.
    QVERIFY(QDir(dir_->path()).mkdir(u"POP3.INI"_s));
    QVERIFY(!saveOpenInWindow(iniPath(), true));
    AccountTable table;
    table.AccountLast = 0;
    table.AccountNames[0] = u"work"_s;
    table.Accounts = {{u"pop.work"_s, u"taro"_s, u"pw"_s, u"stls"_s}};
    QVERIFY(!saveAccountSecurity(iniPath(), table, 0, Security::Tls));
    QCOMPARE(table.Accounts[0].Security, u"stls"_s); // the table follows the file
}

QTEST_GUILESS_MAIN(ProgramOptionsTest)
#include "ProgramOptionsTest.moc"
