// The desktop's opener run as a process whose exit status is read: stand-ins for xdg-open
// that succeed, fail at once or later, or are missing, and one that keeps running.
#include "ui/DesktopShellOpener.h"
#include "common/EventGate.h"

#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Patience = 20000; // ms; only an upper bound for a wait that should succeed

// An executable shell script in the folder, its text after the #! line.
QString stub(const QTemporaryDir& dir, const QString& name, const QByteArray& script)
{
    QString path = dir.filePath(name);
    testfiles::writeFile(path, "#!/bin/sh\n" + script);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

} // namespace

class DesktopShellOpenerTest : public QObject {
    Q_OBJECT
private slots:
    void exitStatusTellsFailure_data();
    void exitStatusTellsFailure();
    void applicationOutlivesTheOpener();
};

void DesktopShellOpenerTest::exitStatusTellsFailure_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: no such program
    QTest::addColumn<bool>("fails");
    QTest::newRow("opened") << QByteArray("echo \"$1\" > \"$0.arg\"\nexit 0\n") << false;
    // xdg-open's own status when the desktop has nothing for the type.
    QTest::newRow("no application for it: exit 4")
        << QByteArray("echo \"$1\" > \"$0.arg\"\necho 'x-terminal-emulator: not found' >&2\n"
                      "exit 4\n")
        << true;
    QTest::newRow("fails after a while")
        << QByteArray("echo \"$1\" > \"$0.arg\"\nsleep 0.3\nexit 3\n") << true;
    QTest::newRow("killed") << QByteArray("echo \"$1\" > \"$0.arg\"\nkill -9 $$\n") << true;
    QTest::newRow("no opener at all") << QByteArray() << true;
}

void DesktopShellOpenerTest::exitStatusTellsFailure()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    const QString program =
        script.isEmpty() ? dir.filePath(u"no-such-opener"_s) : stub(dir, u"opener"_s, script);
    const QString mail = dir.filePath(u"tmp 1.txt"_s); // a blank in the name, passed as one
    int failures = 0;
    EventGate gate;
    DesktopShellOpener opener(gate, program);
    QVERIFY(opener.open(mail, [&failures] { ++failures; }));
    // Nothing waits for the opener: its verdict comes on the event loop.
    QCOMPARE(failures, 0);
    QTRY_VERIFY_WITH_TIMEOUT(opener.findChildren<QObject*>().isEmpty(), Patience);
    QCOMPARE(failures, fails ? 1 : 0);
    if (!script.isEmpty())
        QCOMPARE(testfiles::readFile(program + u".arg"_s), QFile::encodeName(mail) + '\n');
}

// An opener that waits for the application it started: when the program ends first, the
// application stays open, and nothing is reported to a session that is gone.
void DesktopShellOpenerTest::applicationOutlivesTheOpener()
{
    QTemporaryDir dir;
    const QString program = stub(dir, u"opener"_s, "echo $$ > \"$0.pid\"\nexec sleep 30\n");
    bool reported = false;
    {
        EventGate gate;
        DesktopShellOpener opener(gate, program);
        QVERIFY(opener.open(dir.filePath(u"tmp.txt"_s), [&reported] { reported = true; }));
        QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(program + u".pid"_s).endsWith('\n'), Patience);
    }
    const pid_t application = testfiles::readFile(program + u".pid"_s).trimmed().toInt();
    QVERIFY(application > 0);
    QTest::qWait(100);
    QCOMPARE(::kill(application, 0), 0);
    QCOMPARE(::kill(application, SIGTERM), 0);
    QVERIFY(!reported);
}

QTEST_GUILESS_MAIN(DesktopShellOpenerTest)
#include "DesktopShellOpenerTest.moc"
