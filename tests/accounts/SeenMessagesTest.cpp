// The unique ids of earlier connections in the data folder: a file an account, the owner's
// alone, written whole, and bounded in ids and in accounts.
#include "accounts/SeenMessages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QByteArrayList ids(qsizetype count, const QByteArray& prefix = "id")
{
    QByteArrayList out;
    for (qsizetype i = 0; i < count; ++i)
        out.append(prefix + QByteArray::number(i));
    return out;
}

} // namespace

class SeenMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void idsComeBackForTheirAccountOnly();
    void filesAreTheOwnersAlone();
    void writeLeavesNothingHalfDone();
    void idsAreBounded_data();
    void idsAreBounded();
    void accountsSavedLongestAgoGoFirst();
    void foreignOrBrokenFileSaysNothing_data();
    void foreignOrBrokenFileSaysNothing();
    void failedSaveIsReported();
};

void SeenMessagesTest::idsComeBackForTheirAccountOnly()
{
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    QCOMPARE(store.load(u"alice@pop.example:110"_s), QByteArrayList());
    QCOMPARE(store.save(u"alice@pop.example:110"_s, {"aaa", "bbb"}), 0);
    QCOMPARE(store.save(u"bob@pop.example:110"_s, {"ccc"}), 0);
    QCOMPARE(store.load(u"alice@pop.example:110"_s), (QByteArrayList{"aaa", "bbb"}));
    QCOMPARE(store.load(u"bob@pop.example:110"_s), QByteArrayList{"ccc"});
    QCOMPARE(store.load(u"alice@pop.example:995"_s), QByteArrayList());
    // A later save replaces the ids: what has left the server is forgotten.
    QCOMPARE(store.save(u"alice@pop.example:110"_s, {"bbb"}), 0);
    QCOMPARE(store.load(u"alice@pop.example:110"_s), QByteArrayList{"bbb"});
    // Another process reads the same files.
    QCOMPARE(SeenMessageFiles(dir.path()).load(u"bob@pop.example:110"_s), QByteArrayList{"ccc"});
}

void SeenMessagesTest::filesAreTheOwnersAlone()
{
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    const mode_t umaskWas = ::umask(0);
    const int error = store.save(u"alice@pop.example:110"_s, {"aaa"});
    ::umask(umaskWas);
    QCOMPARE(error, 0);
    QCOMPARE(modeOf(store.folder()), mode_t(0700));
    QCOMPARE(modeOf(store.pathOf(u"alice@pop.example:110"_s)), mode_t(0600));
}

void SeenMessagesTest::writeLeavesNothingHalfDone()
{
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    const QString account = u"alice@pop.example:110"_s;
    QCOMPARE(store.save(account, ids(500)), 0);
    QCOMPARE(store.save(account, ids(3, "new")), 0);
    // Only the one file, whole: its header and the new ids, no temporary file beside it.
    QCOMPARE(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList{QFileInfo(store.pathOf(account)).fileName()});
    QFile file(store.pathOf(account));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("account=alice@pop.example:110\nnew0\nnew1\nnew2\n"));
}

void SeenMessagesTest::idsAreBounded_data()
{
    QTest::addColumn<qsizetype>("saved");
    QTest::addColumn<qsizetype>("kept");
    QTest::newRow("within") << qsizetype(10) << qsizetype(10);
    QTest::newRow("at the bound") << SeenMessageFiles::MaxIds << SeenMessageFiles::MaxIds;
    QTest::newRow("beyond") << SeenMessageFiles::MaxIds + 7 << SeenMessageFiles::MaxIds;
}

void SeenMessagesTest::idsAreBounded()
{
    QFETCH(qsizetype, saved);
    QFETCH(qsizetype, kept);
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    QCOMPARE(store.save(u"a@h:110"_s, ids(saved)), 0);
    const QByteArrayList loaded = store.load(u"a@h:110"_s);
    QCOMPARE(loaded.size(), kept);
    QCOMPARE(loaded, ids(kept));
}

void SeenMessagesTest::accountsSavedLongestAgoGoFirst()
{
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    const auto account = [](int i) { return u"user%1@h:110"_s.arg(i); };
    // Each saved a minute after the one before, as far as the files' times tell.
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < SeenMessageFiles::MaxAccounts; ++i) {
        QCOMPARE(store.save(account(i), {"x"}), 0);
        QFile file(store.pathOf(account(i)));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(start.addSecs(60 * i), QFileDevice::FileModificationTime));
    }
    QCOMPARE(store.save(account(SeenMessageFiles::MaxAccounts), {"x"}), 0);
    QCOMPARE(QDir(store.folder()).entryList(QDir::Files).size(), SeenMessageFiles::MaxAccounts);
    QCOMPARE(store.load(account(0)), QByteArrayList());
    QCOMPARE(store.load(account(1)), QByteArrayList{"x"});
    QCOMPARE(store.load(account(SeenMessageFiles::MaxAccounts)), QByteArrayList{"x"});
}

void SeenMessagesTest::foreignOrBrokenFileSaysNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("loaded");
    QTest::newRow("another account's")
        << QByteArray("account=bob@h:110\naaa\n") << QByteArrayList();
    QTest::newRow("no header") << QByteArray("aaa\nbbb\n") << QByteArrayList();
    QTest::newRow("empty") << QByteArray() << QByteArrayList();
    QTest::newRow("empty lines left out")
        << QByteArray("account=a@h:110\n\naaa\n\n") << QByteArrayList{"aaa"};
}

void SeenMessagesTest::foreignOrBrokenFileSaysNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, loaded);
    QTemporaryDir dir;
    SeenMessageFiles store(dir.path());
    QVERIFY(QDir().mkpath(store.folder()));
    QFile file(store.pathOf(u"a@h:110"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(store.load(u"a@h:110"_s), loaded);
}

void SeenMessagesTest::failedSaveIsReported()
{
    QTemporaryDir dir;
    // A file where the folder would be: nothing can be saved, and nothing is lost.
    QFile blocker(dir.filePath(u"seen-messages"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SeenMessageFiles store(dir.path());
    QVERIFY(store.save(u"a@h:110"_s, {"aaa"}) != 0);
    QCOMPARE(store.load(u"a@h:110"_s), QByteArrayList());
}

QTEST_MAIN(SeenMessagesTest)
#include "SeenMessagesTest.moc"
