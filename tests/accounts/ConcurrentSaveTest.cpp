#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/SaveAccounts.h"
#include "accounts/StartupAccounts.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Saving POP3.INI from other processes: this binary runs again as the child, with the
// arguments below, so that the child saves through the same code as the editor.
namespace {

constexpr int accounts = AccountTable::MaxAccounts;

QString keyPathIn(const QString& dir)
{
    return dir + u"/keys/key"_s;
}

// Every value of every account names the generation of the save that wrote it.
AccountTable tableOf(int generation)
{
    AccountTable table;
    table.AccountLast = accounts - 1;
    for (int r = 0; r < accounts; ++r) {
        const QString g = QString::number(generation) + u'-' + QString::number(r);
        table.AccountNames[r] = u"acc"_s + QString::number(r);
        table.Accounts.append({u"pop"_s + g + u".example"_s, u"user"_s + g, u"pw"_s + g});
    }
    return table;
}

void tell(const QByteArray& line)
{
    const QByteArray out = line + '\n';
    // Straight to the pipe, so that nothing is left in a buffer when the child is killed.
    if (::write(STDOUT_FILENO, out.constData(), size_t(out.size())) != out.size())
        ::_exit(3);
}

// Saves generation after generation until it is killed; reports each one stored.
int saveForever(const QString& dir, int generation)
{
    const PasswordProtector protector(keyPathIn(dir));
    tell("ready");
    for (;; ++generation) {
        tell("saving " + QByteArray::number(generation));
        if (!SaveAccounts(dir + u"/POP3.INI"_s, tableOf(generation), protector))
            return 2;
        tell("saved " + QByteArray::number(generation));
    }
}

// Waits for the word to start, then sets the keys one WriteIni each.
int writeKeys(const QString& iniPath, const QString& section, int count)
{
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return 2;
    for (int i = 0; i < count; ++i) {
        if (WriteIni(iniPath, section, u"key"_s + QString::number(i), QString::number(i)) != 1)
            return 3;
    }
    return 0;
}

QStringList valuesOf(const AccountTable& table)
{
    QStringList values;
    for (int i = 0; i <= table.AccountLast; ++i) {
        const AccountRecord& a = table.Accounts.at(i);
        values << table.AccountNames.at(i) << a.Server << a.User << a.Password;
    }
    return values;
}

// The lines of the file other than the saved keys: what every save must keep as it was.
QByteArrayList otherLines(const QByteArray& content)
{
    QByteArrayList kept;
    for (const QByteArray& line : content.split('\n')) {
        if (!line.startsWith("server=") && !line.startsWith("user=") &&
            !line.startsWith("password="))
            kept.append(line);
    }
    return kept;
}

} // namespace

class ConcurrentSaveTest : public QObject {
    Q_OBJECT
private slots:
    void killedSaveLeavesOldOrNewTable();
    void twoWritersLoseNoKey();

private:
    static QProcess* startChild(QObject* parent, const QStringList& arguments);
};

QProcess* ConcurrentSaveTest::startChild(QObject* parent, const QStringList& arguments)
{
    auto* child = new QProcess(parent);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), arguments);
    return child;
}

// A save is killed at a random moment, again and again: after each kill every account holds
// the values of one save, the last one stored or the one that was being written, and every
// other line of the large file is still there.
void ConcurrentSaveTest::killedSaveLeavesOldOrNewTable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(u"POP3.INI"_s);
    const PasswordProtector protector(keyPathIn(dir.path()));

    // About 2 MB: notes before the first section and many keys of other names in every
    // section, so that a save takes long enough to be cut anywhere.
    QByteArray seed = "; notes\r\n" + QByteArray(200 * 1000, 'n') + "\r\n";
    for (int r = 0; r < accounts; ++r) {
        seed += "[acc" + QByteArray::number(r) + "]\r\n";
        for (int k = 0; k < 2000; ++k)
            seed += "memo" + QByteArray::number(k) + '=' + QByteArray(100, 'm') + "\r\n";
    }
    testfiles::writeFile(ini, seed);
    QVERIFY(SaveAccounts(ini, tableOf(0), protector));
    const QByteArrayList kept = otherLines(testfiles::readFile(ini));

    const quint32 seedValue = QRandomGenerator::global()->generate();
    qInfo("random seed %u", seedValue);
    QRandomGenerator random(seedValue);
    int stored = 0; // the generation the file holds
    int killedWhileSaving = 0;
    constexpr int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        QProcess* child = startChild(
            this, {u"--save-forever"_s, dir.path(), QString::number((round + 1) * 1000)});
        QVERIFY2(child->waitForReadyRead(-1), qPrintable(child->errorString()));
        QCOMPARE(child->readLine(), QByteArray("ready\n"));
        ::usleep(random.bounded(150 * 1000));
        QCOMPARE(::kill(pid_t(child->processId()), SIGKILL), 0);
        QVERIFY(child->waitForFinished(-1));
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        int lastSaved = stored;
        int lastBegun = stored;
        for (const QByteArray& line : child->readAllStandardOutput().split('\n')) {
            if (line.startsWith("saving "))
                lastBegun = line.sliced(7).toInt();
            else if (line.startsWith("saved "))
                lastSaved = line.sliced(6).toInt();
        }
        delete child;
        if (lastBegun != lastSaved)
            ++killedWhileSaving;

        // Old or new, never a mix: the file holds the last save stored or the one that was cut.
        Application app;
        QCOMPARE(LoadAccounts(app, dir.path(), protector), QStringList());
        const QString server = app.table.Accounts.value(0).Server;
        const int generation = server.mid(3, server.indexOf(u'-') - 3).toInt();
        QVERIFY2(generation == lastSaved || generation == lastBegun,
                 qPrintable(u"round %1: %2 after save %3 of %4 begun"_s.arg(round)
                                .arg(server)
                                .arg(lastSaved)
                                .arg(lastBegun)));
        QCOMPARE(valuesOf(app.table), valuesOf(tableOf(generation)));
        QCOMPARE(otherLines(testfiles::readFile(ini)), kept);
        stored = generation;

        // A killed save may leave its temporary file (and the lock file) behind.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            if (name != u"POP3.INI" && name != u"POP3.INI.lock")
                QVERIFY(QFile::remove(dir.filePath(name)));
        }
    }
    // Nearly every kill comes in the middle of a save, since the child saves without pause.
    qInfo("%d of %d kills came while a save was being written", killedWhileSaving, rounds);
    QVERIFY(killedWhileSaving > 0);

    // A lock left by a killed save holds nobody up.
    QVERIFY(SaveAccounts(ini, tableOf(1), protector));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"POP3.INI"_s});
}

// Two processes set many keys of one file at the same moment: every key of both is there.
void ConcurrentSaveTest::twoWritersLoseNoKey()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(u"POP3.INI"_s);
    constexpr int keys = 150;
    const QStringList sections = {u"one"_s, u"two"_s};

    QList<QProcess*> children;
    for (const QString& section : sections)
        children.append(startChild(this, {u"--write-keys"_s, ini, section, QString::number(keys)}));
    for (QProcess* child : children)
        QVERIFY(child->waitForStarted(-1));
    // QProcess sends only from its event loop or a wait: both words go out here, together.
    for (QProcess* child : children)
        child->write("go\n");
    for (QProcess* child : children)
        QVERIFY(child->waitForBytesWritten(-1));
    for (QProcess* child : children) {
        QVERIFY(child->waitForFinished(-1));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }
    qDeleteAll(children);

    for (const QString& section : sections) {
        for (int i = 0; i < keys; ++i)
            QCOMPARE(ReadIni(ini, section, u"key"_s + QString::number(i)), QString::number(i));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"POP3.INI"_s});
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == u"--save-forever")
        return saveForever(arguments[2], arguments[3].toInt());
    if (arguments.size() == 5 && arguments[1] == u"--write-keys")
        return writeKeys(arguments[2], arguments[3], arguments[4].toInt());
    ConcurrentSaveTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "ConcurrentSaveTest.moc"
