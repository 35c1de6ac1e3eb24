#include "mailbox/RetrievalWriter.h"
#include "common/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The writer's contract: whatever the cut of a RETR reply into chunks, the file holds exactly
// the octets of the message, unstuffed, and the end is reported once, with the last chunk.

namespace {

using testfiles::lastNonEmpty;
using testfiles::readFile;
using testfiles::writeFile;

struct Outcome {
    int replyLines = 0;
    int finishes = 0;
    int finishedInPiece = -1;
    int errors = 0;
    qint64 octets = 0;    // sum of the per-chunk counts
    qint64 lastTotal = 0; // the running count after the last chunk
};

Outcome feedPieces(RetrievalWriter& writer, const QList<QByteArray>& pieces)
{
    Outcome o;
    for (int i = 0; i < pieces.size(); ++i) {
        const RetrievalWriter::Step step = writer.feed(pieces[i]);
        o.replyLines += step.statusLineDone ? 1 : 0;
        o.errors += step.errorText.isEmpty() ? 0 : 1;
        o.octets += step.octets;
        o.lastTotal = step.totalOctets;
        if (step.finished) {
            ++o.finishes;
            o.finishedInPiece = i;
        }
    }
    return o;
}

QFile::Permissions modeBits(const QString& path)
{
    constexpr QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                       QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return QFileInfo(path).permissions() & all;
}

// A message as stored, and the same message as the server sends it (RFC 1939 section 3).
const QByteArray storedMessage = "From: a@example.org\r\n"
                                 "Subject: test\r\n"
                                 "\r\n"
                                 ".hidden starts with a dot\r\n"
                                 ".\r\n"
                                 "..\r\n"
                                 "the end.\r\n"
                                 "-ERR is only text here\r\n"
                                 "\x95\x5C\x8E\xA6\r\n\x93\xFA\x96\x7B\r\n" // Shift_JIS
                                 "caf\xC3\xA9 \xE2\x82\xAC\r\n"             // UTF-8
                                 "bare\nLF and bare\rCR stay\r\n"
                                 "last line\r\n";
const QByteArray sentMessage = "+OK 210 octets\r\n"
                               "From: a@example.org\r\n"
                               "Subject: test\r\n"
                               "\r\n"
                               "..hidden starts with a dot\r\n"
                               "..\r\n"
                               "...\r\n"
                               "the end.\r\n"
                               "-ERR is only text here\r\n"
                               "\x95\x5C\x8E\xA6\r\n\x93\xFA\x96\x7B\r\n"
                               "caf\xC3\xA9 \xE2\x82\xAC\r\n"
                               "bare\nLF and bare\rCR stay\r\n"
                               "last line\r\n"
                               ".\r\n";

} // namespace

class RetrievalWriterTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void everyCut();
    void everyPairOfCuts();
    void unstuffing_data();
    void unstuffing();
    void emptyMessage_data();
    void emptyMessage();
    void fileAppearsOnceTheReplyLineIsComplete();
    void negativeReplyLineCutBeforeItsFourthByte();
    void nothingBeforeStartNorAfterTheEnd();
    void fileIsPrivate();
    void laterChunksGoToTheFileFirstMade_data();
    void laterChunksGoToTheFileFirstMade();
    void whatStandsAtThePathIsReplaced_data();
    void whatStandsAtThePathIsReplaced();
    void unwritableFile_data();
    void unwritableFile();
    void failureMidwayIsReportedOnce();
    void limitStopsTheFile();
    void errorsInJapanese_data();
    void errorsInJapanese();
    void fileSizeLimitEndsNoProgram();
    void removalTakesTheNameOnly_data();
    void removalTakesTheNameOnly();

private:
    QTemporaryDir dir_;
    QString path_;
};

void RetrievalWriterTest::init()
{
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("tmp.eml"));
    QFile::remove(path_);
}

void RetrievalWriterTest::everyCut()
{
    for (qsizetype cut = 0; cut <= sentMessage.size(); ++cut) {
        QFile::remove(path_);
        RetrievalWriter w;
        w.start(path_);
        const QList<QByteArray> pieces = {sentMessage.first(cut), sentMessage.sliced(cut)};
        const Outcome o = feedPieces(w, pieces);
        const QByteArray where = "cut at " + QByteArray::number(cut);
        QVERIFY2(readFile(path_) == storedMessage, where);
        QVERIFY2(o.replyLines == 1, where);
        QVERIFY2(o.finishes == 1, where);
        QVERIFY2(o.finishedInPiece == lastNonEmpty(pieces), where);
        QVERIFY2(o.errors == 0, where);
        QVERIFY2(o.octets == storedMessage.size() && o.lastTotal == storedMessage.size(), where);
    }
}

void RetrievalWriterTest::everyPairOfCuts()
{
    const QByteArray sent = "+OK\r\n..a\r\nb.\r\n.\r\n";
    const QByteArray stored = ".a\r\nb.\r\n";
    for (qsizetype a = 0; a <= sent.size(); ++a) {
        for (qsizetype b = a; b <= sent.size(); ++b) {
            QFile::remove(path_);
            RetrievalWriter w;
            w.start(path_);
            const QList<QByteArray> pieces = {sent.first(a), sent.sliced(a, b - a), sent.sliced(b)};
            const Outcome o = feedPieces(w, pieces);
            const QByteArray where =
                "cuts at " + QByteArray::number(a) + " and " + QByteArray::number(b);
            QVERIFY2(readFile(path_) == stored, where);
            QVERIFY2(o.finishes == 1, where);
            QVERIFY2(o.finishedInPiece == lastNonEmpty(pieces), where);
            QVERIFY2(o.lastTotal == stored.size(), where);
        }
    }
}

void RetrievalWriterTest::unstuffing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("doubled dot") << QByteArray("..x\r\n") << QByteArray(".x\r\n");
    QTest::newRow("line of one dot") << QByteArray("..\r\n") << QByteArray(".\r\n");
    QTest::newRow("unstuffed dot line is stripped too")
        << QByteArray(".x\r\n") << QByteArray("x\r\n");
    QTest::newRow("dot and CR inside a line") << QByteArray(".\rx\r\n") << QByteArray("\rx\r\n");
    QTest::newRow("dots inside lines stay")
        << QByteArray("a.\r\nb..c\r\n") << QByteArray("a.\r\nb..c\r\n");
    QTest::newRow("dot after a bare LF is no line start")
        << QByteArray("a\n.\r\n") << QByteArray("a\n.\r\n");
    // Every dropped dot splits the chunk; more pieces than one writev takes (IOV_MAX).
    QTest::newRow("thousands of stuffed lines in one chunk")
        << QByteArray("..ab\r\n").repeated(3000) << QByteArray(".ab\r\n").repeated(3000);
}

void RetrievalWriterTest::unstuffing()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, stored);
    RetrievalWriter w;
    w.start(path_);
    const auto step = w.feed("+OK\r\n" + body + ".\r\n");
    QVERIFY(step.finished);
    QCOMPARE(readFile(path_), stored);
}

void RetrievalWriterTest::emptyMessage_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::newRow("bare +OK, one chunk") << QList<QByteArray>{"+OK\r\n.\r\n"};
    QTest::newRow("with octets") << QList<QByteArray>{"+OK 0 octets\r\n.\r\n"};
    QTest::newRow("final line alone") << QList<QByteArray>{"+OK 0 octets\r\n", ".\r\n"};
}

void RetrievalWriterTest::emptyMessage()
{
    QFETCH(QList<QByteArray>, pieces);
    RetrievalWriter w;
    w.start(path_);
    const Outcome o = feedPieces(w, pieces);
    QCOMPARE(o.finishes, 1);
    QCOMPARE(o.finishedInPiece, pieces.size() - 1);
    QVERIFY(QFileInfo::exists(path_));
    QCOMPARE(readFile(path_), QByteArray());
    QCOMPARE(o.lastTotal, 0);
}

void RetrievalWriterTest::fileAppearsOnceTheReplyLineIsComplete()
{
    RetrievalWriter w;
    w.start(path_);
    const auto a = w.feed("+OK 12 oct");
    QVERIFY(!a.statusLineDone);
    QVERIFY(!QFileInfo::exists(path_));
    const auto b = w.feed("ets\r\nHi\r\n");
    QVERIFY(b.statusLineDone);
    QCOMPARE(w.replyLine(), QByteArray("+OK 12 octets"));
    QCOMPARE(readFile(path_), QByteArray("Hi\r\n"));
    const auto c = w.feed(".\r\n");
    QVERIFY(c.finished);
    QCOMPARE(c.octets, 0);
    QCOMPARE(c.totalOctets, 4);
}

void RetrievalWriterTest::negativeReplyLineCutBeforeItsFourthByte()
{
    RetrievalWriter w;
    w.start(path_);
    QVERIFY(!w.feed("-E").statusLineDone);
    const auto step = w.feed("RR no such message\r\n");
    QVERIFY(step.statusLineDone);
    QVERIFY(step.errorReply);
    QVERIFY(step.finished);
    QVERIFY(step.errorText.isEmpty());
    QCOMPARE(w.replyLine(), QByteArray("-ERR no such message"));
    QVERIFY(!QFileInfo::exists(path_));
}

void RetrievalWriterTest::nothingBeforeStartNorAfterTheEnd()
{
    RetrievalWriter idle;
    QVERIFY(!idle.feed("+OK\r\nx\r\n.\r\n").finished);

    RetrievalWriter w;
    w.start(path_);
    QVERIFY(w.feed("+OK\r\nx\r\n.\r\nstray\r\n").finished);
    const auto after = w.feed("more\r\n.\r\n");
    QVERIFY(!after.finished);
    QCOMPARE(after.octets, 0);
    QCOMPARE(readFile(path_), QByteArray("x\r\n"));
}

void RetrievalWriterTest::fileIsPrivate()
{
    {
        QFile old(path_);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older and longer message\r\n");
        old.close();
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                   QFile::ReadOther));
    }
    RetrievalWriter w;
    w.start(path_);
    w.feed("+OK\r\nnew\r\n.\r\n");
    QCOMPARE(readFile(path_), QByteArray("new\r\n"));
    QCOMPARE(modeBits(path_), QFile::ReadOwner | QFile::WriteOwner);

    QFile::remove(path_);
    RetrievalWriter fresh;
    fresh.start(path_);
    fresh.feed("+OK\r\nnew\r\n");
    QCOMPARE(modeBits(path_), QFile::ReadOwner | QFile::WriteOwner);
}

void RetrievalWriterTest::laterChunksGoToTheFileFirstMade_data()
{
    QTest::addColumn<bool>("planted"); // a link planted where the file was, or nothing
    QTest::newRow("file deleted meanwhile") << false;
    QTest::newRow("symlink planted meanwhile") << true;
}

void RetrievalWriterTest::laterChunksGoToTheFileFirstMade()
{
    QFETCH(bool, planted);
    const QString other = dir_.filePath(QStringLiteral("other file of the user"));
    writeFile(other, "keep me\r\n");

    RetrievalWriter w;
    w.start(path_);
    w.feed("+OK\r\nline 1\r\n");
    QVERIFY(QFile::remove(path_));
    if (planted)
        QVERIFY(QFile::link(other, path_));
    const auto step = w.feed("line 2\r\n.\r\n");
    QVERIFY(step.finished);
    QVERIFY(step.errorText.isEmpty());
    QVERIFY(!w.hasFailed());
    // The rest of the mail went after its first part, into the file no one can reach now.
    QCOMPARE(readFile(other), QByteArray("keep me\r\n"));
    QCOMPARE(QFileInfo::exists(path_), planted);
    QVERIFY(!w.fileIntact()); // what the path names now is not the mail
}

void RetrievalWriterTest::whatStandsAtThePathIsReplaced_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("symlink to another file") << true;
    QTest::newRow("hard link to another file") << false;
}

void RetrievalWriterTest::whatStandsAtThePathIsReplaced()
{
    QFETCH(bool, link);
    const QString other = dir_.filePath(QStringLiteral("other file of the user"));
    writeFile(other, "keep me\r\n");
    if (link)
        QVERIFY(QFile::link(other, path_));
    else
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(path_).constData()),
                 0);

    RetrievalWriter w;
    w.start(path_);
    QVERIFY(w.feed("+OK\r\nmail\r\n.\r\n").finished);
    QCOMPARE(readFile(other), QByteArray("keep me\r\n"));
    QVERIFY(!QFileInfo(path_).isSymLink());
    QCOMPARE(readFile(path_), QByteArray("mail\r\n"));
    QVERIFY(w.fileIntact());
    QCOMPARE(modeBits(path_), QFile::ReadOwner | QFile::WriteOwner);
}

void RetrievalWriterTest::unwritableFile_data()
{
    QTest::addColumn<QString>("obstacle"); // what stands where the file should go
    QTest::newRow("path is a directory") << QStringLiteral("directory");
    QTest::newRow("parent is a regular file") << QStringLiteral("file parent");
}

void RetrievalWriterTest::unwritableFile()
{
    QFETCH(QString, obstacle);
    QString path;
    if (obstacle == QStringLiteral("directory")) {
        path = dir_.filePath(QStringLiteral("taken.eml"));
        QVERIFY(QDir().mkpath(path));
    } else {
        const QString parent = dir_.filePath(QStringLiteral("plain"));
        QFile f(parent);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        path = parent + QStringLiteral("/tmp.eml");
    }
    RetrievalWriter w;
    w.start(path);
    const Outcome o = feedPieces(w, {"+OK\r\nline 1\r\n", "line 2\r\n", "line 3\r\n.\r\n"});
    QCOMPARE(o.errors, 1);
    QCOMPARE(o.finishes, 1);
    QCOMPARE(o.finishedInPiece, 2);
    QVERIFY(w.hasFailed());
}

void RetrievalWriterTest::failureMidwayIsReportedOnce()
{
    // A file size limit binds root too; the write then fails with EFBIG instead of a signal.
    struct rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    RetrievalWriter w;
    w.start(path_);
    QVERIFY(w.feed("+OK\r\nline 1\r\n").errorText.isEmpty());
    struct rlimit small = old;
    small.rlim_cur = 8;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto b = w.feed("line 2\r\n");
    const auto c = w.feed("line 3\r\n.\r\n");
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, oldHandler);
    QCOMPARE(b.errorText, QStringLiteral("ファイルの大きさの上限を超えました"));
    QVERIFY(c.errorText.isEmpty());
    QVERIFY(c.finished);
    QCOMPARE(c.totalOctets, 24);
    QVERIFY(w.hasFailed());
    QVERIFY(!w.overLimit());
}

void RetrievalWriterTest::limitStopsTheFile()
{
    RetrievalWriter w;
    w.start(path_, 10);
    QVERIFY(w.feed("+OK\r\n12345678\r\n").errorText.isEmpty()); // exactly 10
    const auto b = w.feed("more\r\n");
    QVERIFY(!b.errorText.isEmpty());
    QVERIFY(w.overLimit());
    QVERIFY(w.feed("and more\r\n.\r\n").finished);
    QCOMPARE(readFile(path_), QByteArray("12345678\r\n"));
}

void RetrievalWriterTest::errorsInJapanese_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("disk full") << int(ENOSPC) << QStringLiteral("ディスクがいっぱいです");
    QTest::newRow("quota") << int(EDQUOT) << QStringLiteral("ディスクがいっぱいです");
    QTest::newRow("size limit") << int(EFBIG)
                                << QStringLiteral("ファイルの大きさの上限を超えました");
    QTest::newRow("read-only") << int(EROFS) << QStringLiteral("書き込む権限がありません");
}

// In a child, so that the signal's disposition and the limit stay there.
void RetrievalWriterTest::fileSizeLimitEndsNoProgram()
{
    const QByteArray path = QFile::encodeName(path_);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ignoreFileSizeSignal();
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileSink sink{QString::fromLocal8Bit(path)};
        const bool failed = !sink.append("too long") &&
                            sink.error() == QStringLiteral("ファイルの大きさの上限を超えました");
        ::_exit(failed ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), "the write beyond the limit ended the process");
    QCOMPARE(WEXITSTATUS(status), 0);
}

void RetrievalWriterTest::errorsInJapanese()
{
    QFETCH(int, error);
    QTEST(fileErrorText(error), "text");
}

// What stood at the path before RETR goes at once, whatever it is, and nothing it leads to
// goes with it; a pipe must not hold the window up.
void RetrievalWriterTest::removalTakesTheNameOnly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing") << QStringLiteral("nothing") << true;
    QTest::newRow("the last mail") << QStringLiteral("file") << true;
    QTest::newRow("symlink to another file") << QStringLiteral("symlink") << true;
    QTest::newRow("hard link to another file") << QStringLiteral("hardlink") << true;
    QTest::newRow("pipe") << QStringLiteral("fifo") << true;
    QTest::newRow("directory") << QStringLiteral("directory") << false;
}

void RetrievalWriterTest::removalTakesTheNameOnly()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString other = dir_.filePath(QStringLiteral("other file of the user"));
    writeFile(other, "keep me\r\n");
    const QByteArray name = QFile::encodeName(path_);
    if (kind == u"file")
        writeFile(path_, "old mail\r\n");
    else if (kind == u"symlink")
        QVERIFY(QFile::link(other, path_));
    else if (kind == u"hardlink")
        QCOMPARE(::link(QFile::encodeName(other).constData(), name.constData()), 0);
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == u"directory")
        QVERIFY(QDir().mkdir(path_));

    removeWithoutWaiting(path_);
    struct stat left {};
    QCOMPARE(::lstat(name.constData(), &left) != 0, removed);
    QCOMPARE(readFile(other), QByteArray("keep me\r\n"));
    QDir(path_).removeRecursively();
}

QTEST_GUILESS_MAIN(RetrievalWriterTest)
#include "RetrievalWriterTest.moc"
