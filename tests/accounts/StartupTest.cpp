#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/Cp932.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

using Accounts = QList<QStringList>; // server, user, password of each account

QByteArray sections(int count)
{
    QByteArray content;
    for (int i = 1; i <= count; ++i)
        content += "[acc" + QByteArray::number(i) + "]\r\nserver=s" + QByteArray::number(i) +
                   "\r\nuser=u" + QByteArray::number(i) + "\r\npassword=p" + QByteArray::number(i) +
                   "\r\n";
    return content;
}

QStringList names(int count)
{
    QStringList result;
    for (int i = 1; i <= count; ++i)
        result << QStringLiteral("acc") + QString::number(i);
    return result;
}

QStringList account(int i)
{
    return {QStringLiteral("s") + QString::number(i), QStringLiteral("u") + QString::number(i),
            QStringLiteral("p") + QString::number(i)};
}

const QStringList emptyAccount{QString(), QString(), QString()};

QString userName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// What stands at a path, so that a test sees the key file was neither replaced nor changed.
QString describe(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    return QStringLiteral("%1 %2 %3 ")
               .arg(info.st_mode, 0, 8)
               .arg(info.st_uid)
               .arg(qint64(info.st_size)) +
           (S_ISREG(info.st_mode) ? QString::fromLatin1(readFile(path).toHex()) : QString());
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void loadsAccounts_data();
    void loadsAccounts();
    void loadsProtection_data();
    void loadsProtection();
    void iniPathIsInProgramDirectory();
    void revealsStoredPasswords();
    void failedScanKeepsNamesStoredBefore();
    void unreadableFileIsTold_data();
    void unreadableFileIsTold();
    void keyFileTroubleIsTold_data();
    void keyFileTroubleIsTold();
};

// file (null: no file) × the scan's result, the names it stored and the accounts loaded.
void StartupTest::loadsAccounts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("accountLast");
    QTest::addColumn<QStringList>("accountNames");
    QTest::addColumn<Accounts>("accounts");

    QTest::newRow("no file: one empty account")
        << QByteArray() << 0 << QStringList{QString()} << Accounts{emptyAccount};
    QTest::newRow("empty file: no account") << QByteArray("") << -1 << QStringList() << Accounts();
    QTest::newRow("no header lines")
        << QByteArray("; accounts\r\nserver=s\r\n\r\n") << -1 << QStringList() << Accounts();
    QTest::newRow("blanks before [ make no header")
        << QByteArray(" [acc1]\r\nserver=s1\r\n") << -1 << QStringList() << Accounts();
    QTest::newRow("three sections in file order")
        << sections(3) << 2 << names(3) << Accounts{account(1), account(2), account(3)};
    QTest::newRow("eight sections")
        << sections(8) << 7 << names(8) << Accounts{account(1), account(2), account(3), account(4),
                                                    account(5), account(6), account(7), account(8)};
    QTest::newRow("nine sections: only the first")
        << sections(9) << 0 << names(8) << Accounts{account(1)};
    QTest::newRow("lone [ after two sections: only the first")
        << sections(2) + "[\r\n"
        << 0 << names(2) << Accounts{account(1)};
    QTest::newRow("lone [ first: one empty account")
        << "[\r\n" + sections(2) << 0 << QStringList{QString()} << Accounts{emptyAccount};
    QTest::newRow("two-character header: empty name")
        << QByteArray("[x\r\nserver=s\r\n") << 0 << QStringList{QString()}
        << Accounts{emptyAccount};
    QTest::newRow("name is the line without first and last character")
        << QByteArray("[abc\r\n[de]x\r\n") << 1
        << QStringList{QStringLiteral("ab"), QStringLiteral("de]")}
        << Accounts{emptyAccount, emptyAccount};
    QTest::newRow("Japanese name")
        << cp932::encode(u"[仕事]\r\nserver=pop.example\r\nuser=太郎\r\n") << 0
        << QStringList{QStringLiteral("仕事")}
        << Accounts{{QStringLiteral("pop.example"), QStringLiteral("太郎"), QString()}};
    QTest::newRow("300-byte value read as 254")
        << "[acc1]\r\nserver=" + QByteArray(300, 's') + "\r\n"
        << 0 << names(1) << Accounts{{QString(254, u's'), QString(), QString()}};
    QTest::newRow("duplicate names get the same values")
        << sections(1) + "[acc1]\r\nserver=other\r\n"
        << 1 << QStringList{QStringLiteral("acc1"), QStringLiteral("acc1")}
        << Accounts{account(1), account(1)};
    QTest::newRow("LF-only lines") << QByteArray(sections(2)).replace("\r\n", "\n") << 1 << names(2)
                                   << Accounts{account(1), account(2)};
    QTest::newRow("CR-only lines") << QByteArray(sections(2)).replace("\r\n", "\r") << 1 << names(2)
                                   << Accounts{account(1), account(2)};
    // The program's own section is no account, wherever it stands and however it is written.
    QTest::newRow("the program's section first")
        << "[Quillon]\r\nOpenInWindow=1\r\n" + sections(2) << 1 << names(2)
        << Accounts{account(1), account(2)};
    QTest::newRow("the program's section between accounts, in another case")
        << sections(1) +
               "[QUILLON]\r\nserver=x\r\n[acc2]\r\nserver=s2\r\nuser=u2\r\npassword=p2\r\n"
        << 1 << names(2) << Accounts{account(1), account(2)};
    QTest::newRow("eight accounts and the program's section")
        << sections(8) + "[quillon]\r\nOpenInWindow=0\r\n"
        << 7 << names(8) << Accounts{account(1), account(2), account(3), account(4),
                                     account(5), account(6), account(7), account(8)};
    QTest::newRow("the program's section alone: no account")
        << QByteArray("[Quillon]\r\nOpenInWindow=1\r\n") << -1 << QStringList() << Accounts();
    QTest::newRow("a name that only begins like it is an account")
        << QByteArray("[Quillon2]\r\nserver=q\r\n") << 0 << QStringList{QStringLiteral("Quillon2")}
        << Accounts{{QStringLiteral("q"), QString(), QString()}};
    QTest::newRow("no final line break")
        << QByteArray("[acc1]\r\nserver=s1\r\n[acc2]") << 1 << names(2)
        << Accounts{{QStringLiteral("s1"), QString(), QString()}, emptyAccount};
}

void StartupTest::loadsAccounts()
{
    QFETCH(QByteArray, file);
    QFETCH(int, accountLast);
    QFETCH(QStringList, accountNames);
    QFETCH(Accounts, accounts);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!file.isNull())
        writeFile(dir.filePath(QStringLiteral("POP3.INI")), file);
    Application app;
    LoadAccounts(app, dir.path(), PasswordProtector(dir.filePath(QStringLiteral("key"))));

    QCOMPARE(app.table.AccountLast, accountLast);
    for (qsizetype i = 0; i < accountNames.size(); ++i)
        QCOMPARE(app.table.AccountNames[i], accountNames[i]);
    QCOMPARE(app.table.Accounts.size(), accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const AccountRecord& record = app.table.Accounts[i];
        QCOMPARE((QStringList{record.Server, record.User, record.Password}), accounts[i]);
    }
}

// The "security" key as the file says it; a file from before the key has none, which the
// window takes as no encryption.
void StartupTest::loadsProtection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("security"); // of each account
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("a file from before the key")
        << sections(2) << QStringList{QString(), QString()} << QStringList();
    QTest::newRow("each account its own")
        << QByteArray("[a]\r\nserver=s\r\nsecurity=stls\r\n[b]\r\nsecurity=tls\r\n"
                      "[c]\r\nsecurity=none\r\n[d]\r\nserver=s\r\n")
        << QStringList{QStringLiteral("stls"), QStringLiteral("tls"), QStringLiteral("none"),
                       QString()}
        << QStringList();
    QTest::newRow("key name in any case") << QByteArray("[a]\r\nSECURITY=tls\r\n")
                                          << QStringList{QStringLiteral("tls")} << QStringList();
    // Read as the learner meant them, or told, and taken as STLS meanwhile.
    QTest::newRow("synonyms, and values that cannot be read")
        << QByteArray("[home]\r\nsecurity=StartTLS\r\n[work]\r\nsecurity=tls # comment\r\n"
                      "[lab]\r\nsecurity=pop3s\r\n[old]\r\nsecurity=STLS;\r\n")
        << QStringList{QStringLiteral("StartTLS"), QStringLiteral("tls # comment"),
                       QStringLiteral("pop3s"), QStringLiteral("STLS;")}
        << QStringList{
               QStringLiteral("アカウント「work」の暗号化の設定「tls # comment」は読み取れない"
                              "ため、STLSとして扱います。「接続」メニューの「暗号化」で選び直して"
                              "ください"),
               QStringLiteral("アカウント「old」の暗号化の設定「STLS;」は読み取れないため、"
                              "STLSとして扱います。「接続」メニューの「暗号化」で選び直して"
                              "ください")};
}

void StartupTest::loadsProtection()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, security);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("POP3.INI")), file);
    Application app;
    QTEST(LoadAccounts(app, dir.path(), PasswordProtector(dir.filePath(QStringLiteral("key")))),
          "warnings");
    QStringList loaded;
    for (const AccountRecord& record : app.table.Accounts)
        loaded.append(record.Security);
    QCOMPARE(loaded, security);
}

void StartupTest::iniPathIsInProgramDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Application app;
    LoadAccounts(app, dir.path(), PasswordProtector(dir.filePath(QStringLiteral("key"))));
    QCOMPARE(app.IniPath, dir.path() + QStringLiteral("/POP3.INI"));
}

// A protected password is loaded in the clear; one written before protection is taken as is.
void StartupTest::revealsStoredPasswords()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const PasswordProtector protector(dir.filePath(QStringLiteral("config/key")));
    const QString ini = dir.filePath(QStringLiteral("POP3.INI"));
    const std::optional<QString> stored = protector.protect(QStringLiteral("秘密 pass"));
    QVERIFY(stored);
    QCOMPARE(WriteIni(ini, QStringLiteral("new"), QStringLiteral("password"), *stored), 1);
    QCOMPARE(
        WriteIni(ini, QStringLiteral("old"), QStringLiteral("password"), QStringLiteral("plain")),
        1);

    Application app;
    LoadAccounts(app, dir.path(), protector);
    QCOMPARE(app.table.AccountLast, 1);
    QCOMPARE(app.table.Accounts[0].Password, QStringLiteral("秘密 pass"));
    QCOMPARE(app.table.Accounts[1].Password, QStringLiteral("plain"));

    Application otherUser;
    LoadAccounts(otherUser, dir.path(),
                 PasswordProtector(dir.filePath(QStringLiteral("other/key"))));
    QCOMPARE(otherUser.table.Accounts[0].Password, QString());
    QCOMPARE(otherUser.table.Accounts[1].Password, QStringLiteral("plain"));
}

void StartupTest::failedScanKeepsNamesStoredBefore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("POP3.INI"));
    writeFile(ini, "[one]\r\n[\r\n[three]\r\n");
    std::array<QString, 8> accountNames;
    accountNames.fill(QStringLiteral("earlier"));
    QCOMPARE(ReadSections(ini, accountNames), qint16(0));
    QCOMPARE(accountNames[0], QStringLiteral("one"));
    QCOMPARE(accountNames[1], QStringLiteral("earlier"));

    QCOMPARE(ReadSections(dir.filePath(QStringLiteral("missing.ini")), accountNames), qint16(0));
    QCOMPARE(accountNames[0], QStringLiteral("one"));
}

void StartupTest::unreadableFileIsTold_data()
{
    QTest::addColumn<QString>("file"); // what stands where POP3.INI should be
    QTest::addColumn<bool>("told");
    QTest::newRow("missing: a first start") << QStringLiteral("missing") << false;
    // A FIFO with no writer would hang start-up in open().
    QTest::newRow("FIFO") << QStringLiteral("fifo") << true;
    QTest::newRow("directory") << QStringLiteral("directory") << true;
    QTest::newRow("no permission") << QStringLiteral("mode 000") << true;
}

// A POP3.INI that is there and cannot be read gives one empty account, as a failed scan
// does, and start-up says that the file is not right.
void StartupTest::unreadableFileIsTold()
{
    QFETCH(QString, file);
    QFETCH(bool, told);
    if (file == u"mode 000" && ::geteuid() == 0)
        QSKIP("root reads a file whatever its mode");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("POP3.INI"));
    if (file == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else if (file == u"directory") {
        QVERIFY(QDir().mkdir(ini));
    } else if (file == u"mode 000") {
        writeFile(ini, sections(2));
        QVERIFY(QFile::setPermissions(ini, {}));
    }

    Application app;
    const QStringList warnings =
        LoadAccounts(app, dir.path(), PasswordProtector(dir.filePath(QStringLiteral("key"))));
    QCOMPARE(warnings,
             told ? QStringList{QStringLiteral("設定ファイル(POP3.INI)の情報が正しくありません")}
                  : QStringList());
    QCOMPARE(app.table.AccountLast, 0);
    QCOMPARE(app.table.AccountNames[0], QString());
    QCOMPARE(app.table.Accounts.size(), 1);
    const AccountRecord& record = app.table.Accounts[0];
    QCOMPARE((QStringList{record.Server, record.User, record.Password}), emptyAccount);
}

void StartupTest::keyFileTroubleIsTold_data()
{
    // What is done to the key after the passwords were stored, and what start-up says;
    // %1 is the key's path, %2 the path as a shell word.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("blankInPath");

    const QString emptied = QStringLiteral("読み出せなかったパスワードは空欄にしています。");
    const QString restore = QStringLiteral(
        "元の鍵ファイルに戻してから起動し直すか、元の鍵がなければ「%1」を取り除いてから、"
        "パスワードを入力し直して保存してください。");
    const QString fix = QStringLiteral("で直してから起動し直してください。");

    QTest::newRow("sound key") << QStringLiteral("none") << QString() << false;
    QTest::newRow("no protected password") << QStringLiteral("plain only") << QString() << false;
    QTest::newRow("missing")
        << QStringLiteral("remove")
        << QStringLiteral("パスワードの鍵ファイル「%1」が見つかりません。") + emptied +
               QStringLiteral("鍵ファイルを元の場所に戻して起動し直すか、パスワードを入力し直して"
                              "保存してください。")
        << false;
    QTest::newRow("empty") << QStringLiteral("empty")
                           << QStringLiteral("パスワードの鍵ファイル「%1」は空です。") + emptied +
                                  restore
                           << false;
    QTest::newRow("too short")
        << QStringLiteral("5 bytes")
        << QStringLiteral(
               "パスワードの鍵ファイル「%1」は大きさが正しくありません（5バイト、鍵は32バ"
               "イトです）。") +
               emptied + restore
        << false;
    QTest::newRow("too long")
        << QStringLiteral("64 bytes")
        << QStringLiteral("パスワードの鍵ファイル「%1」は大きさが正しくありません（64バイト、鍵は32"
                          "バイトです）。") +
               emptied + restore
        << false;
    QTest::newRow("directory") << QStringLiteral("directory")
                               << QStringLiteral(
                                      "パスワードの鍵ファイル「%1」はフォルダになっています。") +
                                      emptied + restore
                               << false;
    // A FIFO with no writer would hang start-up in open().
    QTest::newRow("FIFO")
        << QStringLiteral("fifo")
        << QStringLiteral("パスワードの鍵ファイル「%1」は通常のファイルではないため使いません。") +
               emptied + restore
        << false;
    const QString open = QStringLiteral("パスワードの鍵ファイル「%1」は、ほかのユーザにも読み書きを"
                                        "許す設定（%3）になっているため使いません。") +
                         emptied + QStringLiteral("「chmod 600 %2」") + fix;
    QTest::newRow("readable by the group")
        << QStringLiteral("mode 0640") << QString(open).replace(u"%3"_qs, u"0640"_qs) << false;
    QTest::newRow("writable by others")
        << QStringLiteral("mode 0602") << QString(open).replace(u"%3"_qs, u"0602"_qs) << false;
    QTest::newRow("readable by all, blank in the path")
        << QStringLiteral("mode 0644") << QString(open).replace(u"%3"_qs, u"0644"_qs) << true;
    QTest::newRow("another owner")
        << QStringLiteral("owner 65534")
        << QStringLiteral("パスワードの鍵ファイル「%1」は、ほかのユーザ（") + userName(65534) +
               QStringLiteral("）の持ち物になっているため使いません。") + emptied +
               QStringLiteral("「sudo chown ") + userName(::geteuid()) + QStringLiteral(" %2」") +
               fix
        << false;
    QTest::newRow("unreadable")
        << QStringLiteral("mode 0000")
        << QStringLiteral("パスワードの鍵ファイル「%1」を読み込めません。") + emptied +
               QStringLiteral("読み取りの権限を確かめてから起動し直してください。")
        << false;
    QTest::newRow("another key")
        << QStringLiteral("other key")
        << QStringLiteral(
               "保存されているパスワードは、鍵ファイル「%1」の鍵では読み出せません（別の鍵"
               "で保存されたか、POP3.INIの値が壊れています）。") +
               emptied + QStringLiteral("パスワードを入力し直して保存してください。")
        << false;
}

// Stored passwords that cannot be read stay empty, and start-up says what is wrong with the
// key file; the key file is left as it is, and a key that cannot be used is never replaced.
void StartupTest::keyFileTroubleIsTold()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QFETCH(bool, blankInPath);
    const bool root = ::geteuid() == 0;
    if (change == u"owner 65534" && !root)
        QSKIP("only root can give a file to another user");
    if (change == u"mode 0000" && root)
        QSKIP("root reads a file whatever its mode");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath =
        dir.filePath(blankInPath ? QStringLiteral("my keys/key") : QStringLiteral("keys/key"));
    const PasswordProtector protector(keyPath);
    const QString ini = dir.filePath(QStringLiteral("POP3.INI"));
    if (change != u"plain only") {
        const std::optional<QString> stored = protector.protect(QStringLiteral("秘密"));
        QVERIFY(stored);
        QCOMPARE(WriteIni(ini, QStringLiteral("new"), QStringLiteral("password"), *stored), 1);
    } else {
        QVERIFY(protector.protect(QStringLiteral("x"))); // makes the key
    }
    QCOMPARE(
        WriteIni(ini, QStringLiteral("old"), QStringLiteral("password"), QStringLiteral("plain")),
        1);

    const QByteArray key = QFile::encodeName(keyPath);
    if (change == u"remove") {
        QVERIFY(QFile::remove(keyPath));
    } else if (change == u"empty") {
        writeFile(keyPath, QByteArray());
    } else if (change.endsWith(u" bytes")) {
        QVERIFY(QFile::resize(keyPath, change.section(u' ', 0, 0).toInt()));
    } else if (change == u"directory" || change == u"fifo") {
        QVERIFY(QFile::remove(keyPath));
        if (change == u"directory")
            QVERIFY(QDir().mkdir(keyPath));
        else
            QCOMPARE(::mkfifo(key.constData(), 0600), 0);
    } else if (change.startsWith(u"mode ")) {
        QCOMPARE(::chmod(key.constData(), mode_t(change.sliced(5).toUInt(nullptr, 8))), 0);
    } else if (change == u"owner 65534") {
        QCOMPARE(::chown(key.constData(), 65534, gid_t(-1)), 0);
    } else if (change == u"other key") {
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(protector.protect(QStringLiteral("x"))); // a new key of the right size
    }
    const QString keyBefore = describe(keyPath);
    const QByteArray iniBefore = readFile(ini);

    Application app;
    const QStringList warnings = LoadAccounts(app, dir.path(), protector);
    const QString word = blankInPath ? u'\'' + keyPath + u'\'' : keyPath;
    QCOMPARE(
        warnings,
        message.isEmpty()
            ? QStringList()
            : QStringList{QString(message).replace(u"%1"_qs, keyPath).replace(u"%2"_qs, word)});
    QCOMPARE(app.table.AccountLast, change == u"plain only" ? 0 : 1);
    const qsizetype plainAt = app.table.AccountLast;
    QCOMPARE(app.table.Accounts[plainAt].Password, QStringLiteral("plain"));
    if (change != u"plain only")
        QCOMPARE(app.table.Accounts[0].Password,
                 message.isEmpty() ? QStringLiteral("秘密") : QString());
    QCOMPARE(describe(keyPath), keyBefore);
    QCOMPARE(readFile(ini), iniBefore);

    // Saving does not make a new key over one that is there and cannot be used.
    if (!message.isEmpty() && change != u"remove" && change != u"other key") {
        QCOMPARE(protector.protect(QStringLiteral("new")), std::nullopt);
        QCOMPARE(describe(keyPath), keyBefore);
    }
}

QTEST_GUILESS_MAIN(StartupTest)
#include "StartupTest.moc"
