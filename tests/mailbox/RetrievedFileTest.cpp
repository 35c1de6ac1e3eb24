// What becomes of a retrieved message's file, through the session as the window drives it:
// a file put in its place while it arrives, a message larger than listed, and an opener
// that fails after it started.
#include "support/Dialogue.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Logged in, and the list holds the one entry, selected.
void listed(Dialogue& d, const QByteArray& entry)
{
    d.login();
    d.click(CommandButton::ComStat);
    d.server("+OK 1 1234\r\n");
    d.click(CommandButton::ComList);
    d.server("+OK\r\n" + entry + "\r\n.\r\n");
    d.sent();
}

// A message body of `size` octets in lines of 78 and CR LF.
QByteArray body(qint64 size)
{
    const QByteArray line = QByteArray(78, 'm') + "\r\n";
    QByteArray out;
    out.reserve(size + line.size());
    while (out.size() + line.size() <= size)
        out += line;
    out += QByteArray(size - out.size(), 'm');
    return out;
}

} // namespace

class RetrievedFileTest : public QObject {
    Q_OBJECT
private slots:
    void fileRenamedOverTheMailIsNotOpened();
    void messageLargerThanListed_data();
    void messageLargerThanListed();
    void openerFailingLaterOffersTheWindow_data();
    void openerFailingLaterOffersTheWindow();
};

// Another regular file renamed over tmp.txt while the mail arrives: the name now leads to
// a file the mail was never written to, and that one is not handed to the desktop.
void RetrievedFileTest::fileRenamedOverTheMailIsNotOpened()
{
    Dialogue d;
    listed(d, "1 40");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst part\r\n");
    const QString txt = d.dir.filePath(u"tmp.txt"_s);
    const QString other = d.dir.filePath(u"notes.txt"_s);
    testfiles::writeFile(other, "the user's notes\r\n");
    QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(txt).constData()),
             0);
    d.server("rest\r\n.\r\n");
    QVERIFY(d.opener.opened.isEmpty());
    QCOMPARE(testfiles::readFile(txt), QByteArray("the user's notes\r\n"));
    QCOMPARE(d.boxes.texts(), QStringList{u"受信中にファイル「"_s + txt +
                                          u"」が別のものに置き換えられたため、開きません"_s});
}

// A listed size is a hint (line ends may be counted otherwise): a message a little larger
// is stored whole and opened without a word; past twice the size and a megabyte the rest
// is dropped, and the user told.
void RetrievedFileTest::messageLargerThanListed_data()
{
    constexpr qint64 Listed = 100000; // the largest size RETR does not ask about
    constexpr qint64 Bound = 2 * Listed + 1024 * 1024;
    QTest::addColumn<qint64>("sent"); // the message's octets, its last CR LF included
    QTest::addColumn<bool>("stored");
    QTest::newRow("1.2 times the listed size") << Listed * 12 / 10 << true;
    QTest::newRow("twice the size and a megabyte") << Bound << true;
    QTest::newRow("a line past that") << Bound + 80 << false;
}

void RetrievedFileTest::messageLargerThanListed()
{
    QFETCH(qint64, sent);
    QFETCH(bool, stored);
    Dialogue d;
    listed(d, "1 100000");
    d.click(CommandButton::ComRetr);
    const QByteArray message = body(sent - 2) + "\r\n";
    d.server("+OK\r\n" + message + ".\r\n");
    const QString txt = d.dir.filePath(u"tmp.txt"_s);
    if (stored) {
        QCOMPARE(QFileInfo(txt).size(), sent);
        QCOMPARE(d.boxes.texts(), QStringList());
        QCOMPARE(d.opener.opened, QStringList{txt});
        return;
    }
    QVERIFY(QFileInfo(txt).size() <= 2 * 100000 + 1024 * 1024);
    QCOMPARE(d.boxes.boxes.size(), 1);
    QVERIFY2(d.boxes.texts().first().startsWith(u"一覧では100000バイトのメールに、"_s),
             qPrintable(d.boxes.texts().first()));
    QVERIFY(d.opener.opened.isEmpty());
}

// The desktop's opener started, then said it could not open the mail (xdg-open with no
// application for it): the same box as for an opener that never started offers the
// message window.
void RetrievedFileTest::openerFailingLaterOffersTheWindow_data()
{
    QTest::addColumn<bool>("answerOk");
    QTest::newRow("OK: the window") << true;
    QTest::newRow("cancel: nothing more") << false;
}

void RetrievedFileTest::openerFailingLaterOffersTheWindow()
{
    QFETCH(bool, answerOk);
    Dialogue d;
    d.session.setMessageViewer(&d.viewer);
    d.boxes.answerOk = answerOk;
    listed(d, "1 40");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nhello\r\n.\r\n");
    const QString txt = d.dir.filePath(u"tmp.txt"_s);
    QCOMPARE(d.opener.opened, QStringList{txt});
    QVERIFY(d.boxes.boxes.isEmpty()); // nothing yet: the opener is at work
    QVERIFY(d.opener.failedLater);
    d.gate.deliver(d.opener.failedLater); // as the desktop opener delivers it
    QCOMPARE(d.boxes.texts(),
             QStringList{u"メールはファイル「"_s + txt +
                         u"」に保存しましたが、開くアプリケーションを起動できませんでした。\n"
                         u"この画面で開きますか？"_s});
    QCOMPARE(d.viewer.shown, answerOk ? QStringList{txt} : QStringList());
}

QTEST_GUILESS_MAIN(RetrievedFileTest)
#include "RetrievedFileTest.moc"
