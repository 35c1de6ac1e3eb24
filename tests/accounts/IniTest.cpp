#include "accounts/ModuleINI.h"
#include "common/Cp932.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testfiles::readFile;
using testfiles::writeFile;

enum class Call { Read, Write, Refused };

QByteArray sj(QStringView text)
{
    return cp932::encode(text);
}

const QByteArray a300(300, 'a');
const QByteArray a254(254, 'a');
const QByteArray a253(253, 'a');
const QByteArray a252(252, 'a');

} // namespace

Q_DECLARE_METATYPE(Call)

class IniTest : public QObject {
    Q_OBJECT
private slots:
    void profile_data();
    void profile();
    void failedWriteLeavesOldFile();
    void writeOverDirectoryFails();
    void writeBelowRegularFileFails();
    void nonRegularFileIsRefused_data();
    void nonRegularFileIsRefused();
    void lockIsTakenBesideTheFile();
    void modeOfTheFile_data();
    void modeOfTheFile();
    void trimNull_data();
    void trimNull();
};

// file (null: no file) × call × expected: the value read, or the whole file after the write.
void IniTest::profile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    const QString none;
    const QByteArray missing;
    const QString acc = QStringLiteral("acc");
    const QString server = QStringLiteral("server");
    const QString user = QStringLiteral("user");
    const QByteArray twoAccounts("[acc]\r\nserver=s1\r\nuser=u1\r\n[b]\r\nserver=s2\r\n");

    // Reading.
    QTest::newRow("read exact names")
        << twoAccounts << Call::Read << acc << user << none << QByteArray("u1");
    QTest::newRow("read second section")
        << twoAccounts << Call::Read << QStringLiteral("b") << server << none << QByteArray("s2");
    QTest::newRow("names ignore letter case")
        << QByteArray("[Acc]\r\nSERVER=x\r\n") << Call::Read << QStringLiteral("aCC")
        << QStringLiteral("Server") << none << QByteArray("x");
    QTest::newRow("trail bytes are not letters")
        << sj(u"[ア]\r\nserver=x\r\n") << Call::Read << QStringLiteral("ヂ") << server << none
        << QByteArray();
    QTest::newRow("] as trail byte in a section name")
        << sj(u"[ゾ]\r\nserver=x\r\n") << Call::Read << QStringLiteral("ゾ") << server << none
        << QByteArray("x");
    QTest::newRow("blanks around value and key dropped")
        << QByteArray("[acc]\r\n  server \t=  pop.example \t\r\n") << Call::Read << acc << server
        << none << QByteArray("pop.example");
    QTest::newRow("double quotes dropped")
        << QByteArray("[acc]\r\nserver=\" in quotes \"\r\n") << Call::Read << acc << server << none
        << QByteArray(" in quotes ");
    QTest::newRow("single quotes dropped") << QByteArray("[acc]\r\nserver= 'x' \r\n") << Call::Read
                                           << acc << server << none << QByteArray("x");
    QTest::newRow("only one pair of quotes")
        << QByteArray("[acc]\r\nserver=\"\"x\"\"\r\n") << Call::Read << acc << server << none
        << QByteArray("\"x\"");
    QTest::newRow("quotes that do not match stay")
        << QByteArray("[acc]\r\nserver=\"x'\r\n") << Call::Read << acc << server << none
        << QByteArray("\"x'");
    QTest::newRow("a lone quote stays") << QByteArray("[acc]\r\nserver=\"\r\n") << Call::Read << acc
                                        << server << none << QByteArray("\"");
    QTest::newRow("= inside the value")
        << QByteArray("[acc]\r\npassword=qs1:AB==\r\n") << Call::Read << acc
        << QStringLiteral("password") << none << QByteArray("qs1:AB==");
    QTest::newRow("Japanese value") << sj(u"[仕事]\r\nuser=太郎～\r\n") << Call::Read
                                    << QStringLiteral("仕事") << user << none << sj(u"太郎～");
    QTest::newRow("300 bytes read as 254") << "[acc]\r\nserver=" + a300 + "\r\n"
                                           << Call::Read << acc << server << none << a254;
    QTest::newRow("double-byte character at byte 254 left out")
        << "[acc]\r\nserver=" + a253 + sj(u"アア") + "\r\n"
        << Call::Read << acc << server << none << a253;
    QTest::newRow("double-byte character ending at byte 254 kept")
        << "[acc]\r\nserver=" + a252 + sj(u"アア") + "\r\n"
        << Call::Read << acc << server << none << a252 + sj(u"ア");
    QTest::newRow("quotes dropped before the cut") << "[acc]\r\nserver=\"" + a300 + "\"\r\n"
                                                   << Call::Read << acc << server << none << a254;
    QTest::newRow("first of two sections of one name")
        << QByteArray("[acc]\r\nserver=1\r\n[b]\r\n[ACC]\r\nserver=2\r\nuser=2\r\n") << Call::Read
        << acc << server << none << QByteArray("1");
    QTest::newRow("only the first section of a name is searched")
        << QByteArray("[acc]\r\nserver=1\r\n[ACC]\r\nuser=2\r\n") << Call::Read << acc << user
        << none << QByteArray();
    QTest::newRow("first of two keys of one name")
        << QByteArray("[acc]\r\nserver=1\r\nSERVER=2\r\n") << Call::Read << acc << server << none
        << QByteArray("1");
    QTest::newRow("key of another section") << QByteArray("[acc]\r\nuser=u\r\n[b]\r\nserver=x\r\n")
                                            << Call::Read << acc << server << none << QByteArray();
    QTest::newRow("missing file") << missing << Call::Read << acc << server << none << QByteArray();
    QTest::newRow("missing section")
        << twoAccounts << Call::Read << QStringLiteral("c") << server << none << QByteArray();
    QTest::newRow("missing key") << twoAccounts << Call::Read << acc << QStringLiteral("password")
                                 << none << QByteArray();
    QTest::newRow("key without =")
        << QByteArray("[acc]\r\nserver\r\n") << Call::Read << acc << server << none << QByteArray();
    QTest::newRow("keys before the first header belong to no section")
        << QByteArray("server=x\r\n[acc]\r\n") << Call::Read << QString() << server << none
        << QByteArray();
    QTest::newRow("empty section name") << QByteArray("[]\r\nserver=x\r\n") << Call::Read
                                        << QString() << server << none << QByteArray("x");
    QTest::newRow("LF-only lines") << QByteArray("[acc]\nserver=s\nuser=u\n") << Call::Read << acc
                                   << user << none << QByteArray("u");
    QTest::newRow("CR-only lines") << QByteArray("[acc]\rserver=s\ruser=u") << Call::Read << acc
                                   << user << none << QByteArray("u");
    QTest::newRow("no final line break") << QByteArray("[acc]\r\nserver=s") << Call::Read << acc
                                         << server << none << QByteArray("s");
    QTest::newRow("value up to a NUL") << QByteArray("[acc]\r\nserver=ab\0cd\r\n", 21) << Call::Read
                                       << acc << server << none << QByteArray("ab");

    // Writing.
    QTest::newRow("write in place keeps every other byte")
        << QByteArray("; kept\r\n[Acc]\r\nServer = old value \r\nuser=u\r\n\r\n[b]\r\nserver=z\r\n")
        << Call::Write << acc << server << QStringLiteral("new")
        << QByteArray("; kept\r\n[Acc]\r\nServer =new\r\nuser=u\r\n\r\n[b]\r\nserver=z\r\n");
    QTest::newRow("write in place keeps LF-only lines")
        << QByteArray("[acc]\nserver=old\nuser=u\n") << Call::Write << acc << server
        << QStringLiteral("new") << QByteArray("[acc]\nserver=new\nuser=u\n");
    QTest::newRow("write replaces the first of two keys")
        << QByteArray("[acc]\r\nserver=1\r\nserver=2\r\n") << Call::Write << acc << server
        << QStringLiteral("3") << QByteArray("[acc]\r\nserver=3\r\nserver=2\r\n");
    QTest::newRow("write in place on the last line without break")
        << QByteArray("[acc]\r\nserver=old") << Call::Write << acc << server
        << QStringLiteral("new") << QByteArray("[acc]\r\nserver=new");
    QTest::newRow("new key after the last key line of its section")
        << QByteArray("[acc]\r\nserver=s\r\n\r\n; note\r\n[b]\r\nserver=t\r\n") << Call::Write
        << acc << user << QStringLiteral("u")
        << QByteArray("[acc]\r\nserver=s\r\nuser=u\r\n\r\n; note\r\n[b]\r\nserver=t\r\n");
    QTest::newRow("new key in a section without keys")
        << QByteArray("[acc]\r\n[b]\r\n") << Call::Write << acc << server << QStringLiteral("s")
        << QByteArray("[acc]\r\nserver=s\r\n[b]\r\n");
    QTest::newRow("new key goes to the first section of its name")
        << QByteArray("[acc]\r\nserver=1\r\n[acc]\r\nserver=2\r\n") << Call::Write << acc << user
        << QStringLiteral("u")
        << QByteArray("[acc]\r\nserver=1\r\nuser=u\r\n[acc]\r\nserver=2\r\n");
    QTest::newRow("new key after a last line without break")
        << QByteArray("[acc]\r\nserver=s") << Call::Write << acc << user << QStringLiteral("u")
        << QByteArray("[acc]\r\nserver=s\r\nuser=u\r\n");
    QTest::newRow("new section at the end")
        << QByteArray("[acc]\r\nserver=s\r\n") << Call::Write << QStringLiteral("b") << server
        << QStringLiteral("t") << QByteArray("[acc]\r\nserver=s\r\n[b]\r\nserver=t\r\n");
    QTest::newRow("new section after a file without final line break")
        << QByteArray("[acc]\r\nserver=s") << Call::Write << QStringLiteral("b") << server
        << QStringLiteral("t") << QByteArray("[acc]\r\nserver=s\r\n[b]\r\nserver=t\r\n");
    QTest::newRow("new section in an empty file")
        << QByteArray("") << Call::Write << QStringLiteral("b") << server << QStringLiteral("t")
        << QByteArray("[b]\r\nserver=t\r\n");
    QTest::newRow("missing file created")
        << missing << Call::Write << QStringLiteral("仕事") << user << QStringLiteral("太郎～")
        << sj(u"[仕事]\r\nuser=太郎～\r\n");
    QTest::newRow("write ignores letter case")
        << QByteArray("[ACC]\r\nSERVER=old\r\n") << Call::Write << acc << server
        << QStringLiteral("new") << QByteArray("[ACC]\r\nSERVER=new\r\n");
    QTest::newRow("300-byte value written whole")
        << QByteArray("[acc]\r\n") << Call::Write << acc << server << QString::fromLatin1(a300)
        << "[acc]\r\nserver=" + a300 + "\r\n";
    QTest::newRow("line break in a value refused") << twoAccounts << Call::Refused << acc << server
                                                   << QStringLiteral("x\r\n[evil]") << twoAccounts;
    QTest::newRow("] in a section name refused")
        << twoAccounts << Call::Refused << QStringLiteral("a]b") << server << QStringLiteral("x")
        << twoAccounts;
    QTest::newRow("= in a key name refused")
        << twoAccounts << Call::Refused << acc << QStringLiteral("a=b") << QStringLiteral("x")
        << twoAccounts;
    QTest::newRow("key like a header refused")
        << twoAccounts << Call::Refused << acc << QStringLiteral("[x") << QStringLiteral("x")
        << twoAccounts;
    QTest::newRow("key with blanks around refused")
        << twoAccounts << Call::Refused << acc << QStringLiteral(" server") << QStringLiteral("x")
        << twoAccounts;
}

void IniTest::profile()
{
    QFETCH(QByteArray, file);
    QFETCH(Call, call);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    if (!file.isNull())
        writeFile(path, file);

    switch (call) {
    case Call::Read:
        QCOMPARE(ReadIni(path, section, key), cp932::decode(expected));
        QCOMPARE(QFileInfo::exists(path), !file.isNull());
        break;
    case Call::Write:
        QCOMPARE(WriteIni(path, section, key, value), 1);
        QCOMPARE(readFile(path), expected);
        if (cp932::encode(value).size() <= 254)
            QCOMPARE(ReadIni(path, section, key), value);
        break;
    case Call::Refused:
        QCOMPARE(WriteIni(path, section, key, value), 0);
        QCOMPARE(readFile(path), expected);
        break;
    }
}

// Writing the new content stops half-way (a file size limit applies to root as well): the
// old file must be untouched and no temporary file left behind.
void IniTest::failedWriteLeavesOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    const QByteArray old("[acc]\r\nserver=old\r\nuser=u\r\n");
    writeFile(path, old);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result =
        WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QString::fromLatin1(a300));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(result, 0);
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("POP3.INI")});
}

void IniTest::writeOverDirectoryFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("s")),
             0);
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(ReadIni(path, QStringLiteral("acc"), QStringLiteral("server")), QString());
}

void IniTest::writeBelowRegularFileFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notADirectory = dir.filePath(QStringLiteral("file"));
    writeFile(notADirectory, "x");
    const QString path = notADirectory + QStringLiteral("/POP3.INI");
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("s")),
             0);
    QCOMPARE(readFile(notADirectory), QByteArray("x"));
}

void IniTest::nonRegularFileIsRefused_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("FIFO") << false;
    QTest::newRow("link to a FIFO") << true;
}

// A FIFO with no writer would hang open() and read(): every call returns at once, as for a
// file that cannot be read, and the FIFO stays as it is.
void IniTest::nonRegularFileIsRefused()
{
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    const QString fifo = throughLink ? dir.filePath(QStringLiteral("fifo")) : path;
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (throughLink)
        QVERIFY(QFile::link(fifo, path));

    std::array<QString, 8> names;
    names.fill(QStringLiteral("earlier"));
    QCOMPARE(ReadSections(path, names), qint16(0));
    QCOMPARE(names[0], QStringLiteral("earlier"));
    QCOMPARE(ReadIni(path, QStringLiteral("acc"), QStringLiteral("server")), QString());
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("s")),
             0);
    QCOMPARE(
        WriteIniKeys(path, {{QStringLiteral("acc"), QStringLiteral("user"), QStringLiteral("u")}}),
        0);

    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    QStringList left{QStringLiteral("POP3.INI")};
    if (throughLink)
        left.prepend(QStringLiteral("fifo"));
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             left);
}

// The lock lives beside POP3.INI only while a write holds it: one that cannot be taken (a
// directory or a link in its way) fails the write, and a lock file left by a killed writer
// is taken and removed.
void IniTest::lockIsTakenBesideTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    const QString lock = path + QStringLiteral(".lock");
    const QByteArray old("[acc]\r\nserver=old\r\n");
    writeFile(path, old);

    QVERIFY(QDir().mkdir(lock));
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("new")),
             0);
    QCOMPARE(readFile(path), old);
    QVERIFY(QDir().rmdir(lock));

    // A link planted in its place is not followed.
    const QString target = dir.filePath(QStringLiteral("target"));
    writeFile(target, "kept");
    QVERIFY(QFile::link(target, lock));
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("new")),
             0);
    QCOMPARE(readFile(path), old);
    QCOMPARE(readFile(target), QByteArray("kept"));
    QVERIFY(QFile::remove(lock));

    writeFile(lock, QByteArray());
    QCOMPARE(WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("new")),
             1);
    QCOMPARE(readFile(path), QByteArray("[acc]\r\nserver=new\r\n"));
    QVERIFY(!QFileInfo::exists(lock));
}

// Under the usual umask, which would give others read access: a new file holds passwords
// and is the owner's alone, while one that exists keeps the mode its owner gave it.
void IniTest::modeOfTheFile_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("new file") << -1 << 0600;
    QTest::newRow("existing 0644") << 0644 << 0644;
    QTest::newRow("existing 0640") << 0640 << 0640;
    QTest::newRow("existing 0600") << 0600 << 0600;
}

void IniTest::modeOfTheFile()
{
    QFETCH(int, existingMode);
    QFETCH(int, expectedMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));
    const QByteArray name = QFile::encodeName(path);
    if (existingMode >= 0) {
        writeFile(path, "[acc]\r\nserver=old\r\n");
        QCOMPARE(::chmod(name.constData(), static_cast<mode_t>(existingMode)), 0);
    }
    const mode_t savedMask = ::umask(022);
    const int result =
        WriteIni(path, QStringLiteral("acc"), QStringLiteral("server"), QStringLiteral("new"));
    ::umask(savedMask);
    QCOMPARE(result, 1);
    struct stat st {};
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(static_cast<int>(st.st_mode & 07777), expectedMode);
    QCOMPARE(ReadIni(path, QStringLiteral("acc"), QStringLiteral("server")), QStringLiteral("new"));
}

void IniTest::trimNull_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no NUL") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("up to the first NUL")
        << QString(QStringLiteral("ab") + QChar(0) + QStringLiteral("c") + QChar(0))
        << QStringLiteral("ab");
    QTest::newRow("NUL first") << QString(QChar(0)) << QString();
}

void IniTest::trimNull()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TrimNull(text), expected);
}

QTEST_GUILESS_MAIN(IniTest)
#include "IniTest.moc"
