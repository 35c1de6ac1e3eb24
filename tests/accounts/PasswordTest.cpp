#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "common/Cp932.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

} // namespace

class PasswordTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void storedFormHidesLength();
    void plainValueAccepted_data();
    void plainValueAccepted();
    void undecryptableGivesEmpty_data();
    void undecryptableGivesEmpty();
    void keyFileCreatedWithMode0600();
    void keyIsKeptAndReused();
    void tooLongPasswordRefused_data();
    void tooLongPasswordRefused();
    void noKeyWhenItCannotBeMade();
    void damagedKeyFileIsNeverReplaced();
    void defaultKeyPath();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString keyPath() const { return dir_->filePath(QStringLiteral("config/quillon/key")); }
};

void PasswordTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void PasswordTest::roundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("ascii") << QStringLiteral("secret");
    QTest::newRow("Japanese") << QStringLiteral("パスワード～①");
    QTest::newRow("blanks, quotes and =") << QStringLiteral(" \"pass = word' ");
    QTest::newRow("looks like the prefix") << QStringLiteral("qs1:abc");
    QTest::newRow("longest") << QString(PasswordProtector::maxPasswordBytes(), u'x');
    QTest::newRow("longest in double-byte characters")
        << QString(PasswordProtector::maxPasswordBytes() / 2, u'秘');
}

// Through the account file and back, as the editor saves and start-up loads.
void PasswordTest::roundTrip()
{
    QFETCH(QString, plain);
    const PasswordProtector protector(keyPath());
    const std::optional<QString> stored = protector.protect(plain);
    QVERIFY(stored);
    QVERIFY(stored->startsWith(QStringLiteral("qs1:")));
    QVERIFY(!stored->contains(plain.trimmed()));
    QVERIFY(cp932::encode(*stored).size() <= 254);

    const QString ini = dir_->filePath(QStringLiteral("POP3.INI"));
    QCOMPARE(WriteIni(ini, QStringLiteral("acc"), QStringLiteral("password"), *stored), 1);
    QVERIFY(!readFile(ini).contains(cp932::encode(plain.trimmed())));
    const QString read = ReadIni(ini, QStringLiteral("acc"), QStringLiteral("password"));
    QCOMPARE(read, *stored);
    QCOMPARE(protector.reveal(read), plain);
    QCOMPARE(PasswordProtector(keyPath()).reveal(read), plain);
}

void PasswordTest::storedFormHidesLength()
{
    const PasswordProtector protector(keyPath());
    const std::optional<QString> shortOne = protector.protect(QStringLiteral("a"));
    const std::optional<QString> longOne =
        protector.protect(QString(PasswordProtector::maxPasswordBytes(), u'a'));
    QVERIFY(shortOne && longOne);
    QCOMPARE(shortOne->size(), longOne->size());
    QVERIFY(*protector.protect(QStringLiteral("a")) != *shortOne); // a fresh nonce each time
}

void PasswordTest::plainValueAccepted_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain password") << QStringLiteral("secret");
    QTest::newRow("Japanese") << QStringLiteral("秘密");
    QTest::newRow("empty") << QString();
    QTest::newRow("prefix not at the start") << QStringLiteral("xqs1:abc");
}

// Files written before passwords were protected keep working.
void PasswordTest::plainValueAccepted()
{
    QFETCH(QString, stored);
    const PasswordProtector protector(keyPath());
    QCOMPARE(protector.reveal(stored), stored);
    QVERIFY(!QFileInfo::exists(keyPath()));
}

void PasswordTest::undecryptableGivesEmpty_data()
{
    QTest::addColumn<QString>("change"); // what happens between protect and reveal
    QTest::newRow("another user's key") << QStringLiteral("other key");
    QTest::newRow("key lost") << QStringLiteral("no key");
    QTest::newRow("one character changed") << QStringLiteral("flip");
    QTest::newRow("cut short") << QStringLiteral("cut");
    QTest::newRow("not base64") << QStringLiteral("garbage");
}

void PasswordTest::undecryptableGivesEmpty()
{
    QFETCH(QString, change);
    std::optional<QString> stored = PasswordProtector(keyPath()).protect(QStringLiteral("secret"));
    QVERIFY(stored);
    QString revealKey = keyPath();
    if (change == u"other key") {
        revealKey = dir_->filePath(QStringLiteral("other/key"));
        QVERIFY(PasswordProtector(revealKey).protect(QStringLiteral("mine")));
    } else if (change == u"no key") {
        QVERIFY(QFile::remove(keyPath()));
    } else if (change == u"flip") {
        const qsizetype at = stored->size() / 2;
        (*stored)[at] = (*stored)[at] == u'A' ? u'B' : u'A';
    } else if (change == u"cut") {
        stored->chop(8);
    } else {
        *stored = QStringLiteral("qs1:*not base64*");
    }
    QCOMPARE(PasswordProtector(revealKey).reveal(*stored), QString());
}

void PasswordTest::keyFileCreatedWithMode0600()
{
    QVERIFY(!QFileInfo::exists(keyPath()));
    QVERIFY(PasswordProtector(keyPath()).protect(QStringLiteral("secret")));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QCOMPARE(info.st_size, off_t(32));
    // Nothing else is left beside the key.
    QCOMPARE(QDir(QFileInfo(keyPath()).path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("key")});
}

void PasswordTest::keyIsKeptAndReused()
{
    const std::optional<QString> first =
        PasswordProtector(keyPath()).protect(QStringLiteral("one"));
    QVERIFY(first);
    const QByteArray key = readFile(keyPath());
    const std::optional<QString> second =
        PasswordProtector(keyPath()).protect(QStringLiteral("two"));
    QVERIFY(second);
    QCOMPARE(readFile(keyPath()), key);
    QCOMPARE(PasswordProtector(keyPath()).reveal(*first), QStringLiteral("one"));
    QCOMPARE(PasswordProtector(keyPath()).reveal(*second), QStringLiteral("two"));
}

void PasswordTest::tooLongPasswordRefused_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("one byte too long") << QString(PasswordProtector::maxPasswordBytes() + 1, u'x');
    QTest::newRow("double-byte characters one byte too long")
        << QString(PasswordProtector::maxPasswordBytes() / 2, u'秘') + QStringLiteral("xx");
    QTest::newRow("far too long") << QString(1000, u'x');
}

void PasswordTest::tooLongPasswordRefused()
{
    QFETCH(QString, plain);
    QVERIFY(cp932::encode(plain).size() > PasswordProtector::maxPasswordBytes());
    QCOMPARE(PasswordProtector(keyPath()).protect(plain), std::nullopt);
}

void PasswordTest::noKeyWhenItCannotBeMade()
{
    const QString notADirectory = dir_->filePath(QStringLiteral("file"));
    writeFile(notADirectory, "x");
    const PasswordProtector protector(notADirectory + QStringLiteral("/quillon/key"));
    QCOMPARE(protector.protect(QStringLiteral("secret")), std::nullopt);
}

void PasswordTest::damagedKeyFileIsNeverReplaced()
{
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).path()));
    writeFile(keyPath(), "short");
    const PasswordProtector protector(keyPath());
    QCOMPARE(protector.protect(QStringLiteral("secret")), std::nullopt);
    QCOMPARE(readFile(keyPath()), QByteArray("short"));
}

void PasswordTest::defaultKeyPath()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->path()));
    QCOMPARE(PasswordProtector::defaultKeyPath(), dir_->path() + QStringLiteral("/quillon/key"));
    qunsetenv("XDG_CONFIG_HOME");
    const QString fallback = QDir::homePath() + QStringLiteral("/.config/quillon/key");
    QCOMPARE(PasswordProtector::defaultKeyPath(), fallback);
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    QCOMPARE(PasswordProtector::defaultKeyPath(), fallback);
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QTEST_GUILESS_MAIN(PasswordTest)
#include "PasswordTest.moc"
