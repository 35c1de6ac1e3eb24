#include "common/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

class ProgramDirectoryTest : public QObject {
    Q_OBJECT
private slots:
    void picksFolder_data();
    void picksFolder();
    void writabilityAgreesWithTheKernel();
    void readsTheProcess();
};

// Paths are relative to a fresh temporary root that holds the executable's folder "bin" and
// the home "home"; "" is an unset variable.
void ProgramDirectoryTest::picksFolder_data()
{
    QTest::addColumn<QString>("quillonDir");
    QTest::addColumn<bool>("executableDirWritable");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("QUILLON_DIR before a writable program folder")
        << u"chosen"_s << true << u"/xdg"_s << u"chosen"_s;
    QTest::newRow("QUILLON_DIR before an unwritable program folder")
        << u"chosen"_s << false << u"/xdg"_s << u"chosen"_s;
    QTest::newRow("writable program folder: beside the program")
        << u""_s << true << u"/xdg"_s << u"bin"_s;
    QTest::newRow("unwritable program folder: XDG_DATA_HOME")
        << u""_s << false << u"/xdg"_s << u"xdg/quillon"_s;
    QTest::newRow("unwritable program folder, no XDG_DATA_HOME")
        << u""_s << false << u""_s << u"home/.local/share/quillon"_s;
    QTest::newRow("unwritable program folder, relative XDG_DATA_HOME is ignored")
        << u""_s << false << u"xdg"_s << u"home/.local/share/quillon"_s;
}

void ProgramDirectoryTest::picksFolder()
{
    QFETCH(QString, quillonDir);
    QFETCH(bool, executableDirWritable);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(u"bin"_s));
    QVERIFY(QDir(root.path()).mkpath(u"home"_s));

    ProgramDirectoryInputs inputs;
    inputs.quillonDir = quillonDir.isEmpty() ? QString() : root.filePath(quillonDir);
    inputs.executableDir = root.filePath(u"bin"_s);
    inputs.executableDirWritable = executableDirWritable;
    // "/xdg" is the absolute folder in the root; "xdg" stays relative, as a user may set it.
    inputs.xdgDataHome = xdgDataHome.startsWith(u'/') ? root.path() + xdgDataHome : xdgDataHome;
    inputs.home = root.filePath(u"home"_s);
    const mode_t oldMask = ::umask(022);
    const QString folder = programDirectory(inputs);
    ::umask(oldMask);

    QCOMPARE(folder, root.filePath(expected));
    // Only a folder under the home is made, and closed to others; nothing appears there while
    // QUILLON_DIR or the program's own folder is the data folder.
    for (const QString& candidate : {u"xdg/quillon"_s, u"home/.local/share/quillon"_s})
        QCOMPARE(QFileInfo::exists(root.filePath(candidate)), candidate == expected);
    if (expected.endsWith(u"/quillon")) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(u"xdg/quillon"_s)));
}

// The answer the rule gets is whether creating a file there works for the running user: a
// closed folder is unwritable for a user and still writable for root.
void ProgramDirectoryTest::writabilityAgreesWithTheKernel()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions closed = QFile::ReadOwner | QFile::ExeOwner;
    for (const QFile::Permissions mode : {open, closed}) {
        const QString folder = root.filePath(mode == open ? u"open"_s : u"closed"_s);
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, mode));
        QFile probe(folder + u"/probe"_s);
        const bool created = probe.open(QIODevice::WriteOnly);
        probe.close();
        QCOMPARE(isWritableFolder(folder), created);
        QVERIFY(QFile::setPermissions(folder, open)); // so that the root can be removed
    }
    QVERIFY(!isWritableFolder(root.filePath(u"missing"_s)));
}

// The test runs from its build folder, which whoever built it may write: today's rule.
void ProgramDirectoryTest::readsTheProcess()
{
    const QByteArray saved = qgetenv("QUILLON_DIR");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("QUILLON_DIR", QFile::encodeName(dir.path()));
    const QString fromEnvironment = programDirectory();
    qunsetenv("QUILLON_DIR");
    const QString beside = programDirectory();
    if (!saved.isEmpty())
        qputenv("QUILLON_DIR", saved);
    QCOMPARE(fromEnvironment, dir.path());
    QCOMPARE(beside, QCoreApplication::applicationDirPath());
}

QTEST_GUILESS_MAIN(ProgramDirectoryTest)
#include "ProgramDirectoryTest.moc"
