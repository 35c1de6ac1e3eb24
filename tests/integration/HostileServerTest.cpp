// The real window with the real socket against a server that misbehaves on purpose, in the
// test's own process: replies cut into single bytes with commands pressed in between, a link
// planted where the mail is being written, a message that never stops, bytes nobody asked
// for, and QUIT in the middle of a long message.
#include "support/CommentTexts.h"
#include "support/LiveWindow.h"
#include "support/ScriptedPop3Server.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QtTest>

using namespace Qt::StringLiterals;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A message of about `size` octets, CR LF lines, every 16th beginning with "." so that it
// travels dot-stuffed.
QByteArray messageOf(qsizetype size)
{
    QByteArray message = "From: teacher@example.org\r\nSubject: test\r\n\r\n";
    for (int i = 0; message.size() < size; ++i)
        message +=
            (i % 16 == 15 ? "." : "") + QByteArray::number(i).rightJustified(70, '-') + "\r\n";
    return message;
}

// The reply to RETR as it travels (RFC 1939 section 3).
QByteArray retrReply(const QByteArray& message)
{
    QByteArray body = "\r\n" + message;
    body.replace("\r\n.", "\r\n..");
    return "+OK " + QByteArray::number(message.size()) + " octets\r\n" + body.sliced(2) + ".\r\n";
}

// A listing of messages 1 to count; the first has the given size.
QByteArray listingOf(int count, qsizetype firstSize, QStringList* entries = nullptr)
{
    QByteArray listing = "+OK " + QByteArray::number(count) + " messages\r\n";
    for (int n = 1; n <= count; ++n) {
        const QByteArray entry =
            QByteArray::number(n) + ' ' + QByteArray::number(n == 1 ? firstSize : 100 + n);
        listing += entry + "\r\n";
        if (entries)
            entries->append(QString::fromLatin1(entry));
    }
    return listing + ".\r\n";
}

// Logged in and STAT answered, with the server's script as it stands: LIST is enabled.
bool logIn(LiveWindow& c, const ScriptedPop3Server& server)
{
    return c.logIn(u"alice"_s, u"secret"_s, server.address()) &&
           c.pressAndWaitFor(c.form->ComStat, c.form->ComList);
}

// ... and the listing in: message 1 is selected.
bool listed(LiveWindow& c, const ScriptedPop3Server& server)
{
    return logIn(c, server) && c.pressAndWaitFor(c.form->ComList, c.form->ComRetr) &&
           QTest::qWaitFor(
               [&] { return c.transcript().endsWith(u"\r\n.\r\n"_s + expected::listing); },
               c.waitMs);
}

const QString unasked =
    u"★どのコマンドへの応答でもないデータが届きました（応答としては扱いません）\r\n"_s;

} // namespace

class HostileServerTest : public QObject {
    Q_OBJECT

private slots:
    void retrPressedDuringAListingInSingleBytes();
    void linkPlantedInPlaceOfTheMail_data();
    void linkPlantedInPlaceOfTheMail();
    void messageBeyondItsListedSize();
    void unaskedListingAfterList();
    void quitDuringALongRetrieval();
};

// RETR is usable once the first entry of a listing is in; pressed then, it must wait for the
// listing's end, and neither reply may take the other's bytes.
void HostileServerTest::retrPressedDuringAListingInSingleBytes()
{
    const QByteArray message = messageOf(1500);
    QStringList entries;
    const QByteArray listing = listingOf(300, message.size(), &entries);
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    server.answer("STAT", "+OK 300 123456\r\n");
    server.answer("LIST", listing, 1);
    server.answer("RETR 1", retrReply(message), 1);

    LiveWindow c;
    QVERIFY2(logIn(c, server), qPrintable(c.failure));
    qint64 listingUnsent = -1; // of the listing, when RETR was pressed
    server.afterPiece = [&] {
        if (listingUnsent < 0 && c.form->ComRetr->isEnabled() && c.press(c.form->ComRetr))
            listingUnsent = server.unsent();
    };
    QVERIFY(c.press(c.form->ComList));
    QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), 1, ReplyWaitMs);

    QVERIFY2(listingUnsent > 1000, "RETR was pressed while most of the listing was on its way");
    QCOMPARE(c.messageList(), entries);
    QCOMPARE(server.received.last().line, QByteArray("RETR 1"));
    QCOMPARE(server.received.last().unsent, 0); // it went out after the listing's end
    // RETR 1 went out after the listing's end, and its comment follows it.
    QVERIFY(c.transcript().contains(QString::fromLatin1(listing) + expected::listing +
                                    u"RETR 1\r\n"_s));
    QCOMPARE(c.opener.opened, QStringList{c.path("tmp.txt")});
    QCOMPARE(readFile(c.path("tmp.txt")), message);
    QCOMPARE(c.form->windowTitle(), defaultWindowTitle());
    QCOMPARE(c.boxes.texts(), QStringList());
}

void HostileServerTest::linkPlantedInPlaceOfTheMail_data()
{
    QTest::addColumn<bool>("whileArriving"); // after its first piece, or before its reply
    QTest::newRow("after the first piece of the message") << true;
    QTest::newRow("after RETR, before its reply") << false;
}

// Another file of the user, linked in where the mail goes, is never written to.
void HostileServerTest::linkPlantedInPlaceOfTheMail()
{
    QFETCH(bool, whileArriving);
    const QByteArray message = messageOf(16 * 1024);
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    server.answer("STAT", "+OK 1 " + QByteArray::number(message.size()) + "\r\n");
    server.answer("LIST", listingOf(1, message.size()));
    server.answer("RETR 1", retrReply(message), 256);

    LiveWindow c;
    QVERIFY2(listed(c, server), qPrintable(c.failure));
    const QString txt = c.path("tmp.txt");
    const QString other = c.path("notes.txt");
    const QByteArray notes = "the user's own notes\n";
    writeFile(other, notes);
    qint64 unsentAtPlant = -1;
    const auto plant = [&] {
        unsentAtPlant = server.unsent();
        QFile::remove(txt);
        QVERIFY(QFile::link(other, txt));
    };
    if (whileArriving)
        server.afterPiece = [&] {
            if (unsentAtPlant < 0 && QFileInfo::exists(txt)) // the window has made the file
                plant();
        };
    QVERIFY(c.press(c.form->ComRetr));
    if (!whileArriving)
        plant();
    if (whileArriving) {
        // The rest went to the file first made; the desktop is not handed the planted link.
        QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
        QVERIFY2(unsentAtPlant > 8 * 1024, "the link was planted with most of the mail to come");
        QCOMPARE(c.boxes.texts(), QStringList{u"受信中にファイル「"_s + txt +
                                              u"」が別のものに置き換えられたため、開きません"_s});
        QVERIFY(c.opener.opened.isEmpty());
    } else { // the link was there before the file was made: it was replaced
        QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), 1, ReplyWaitMs);
        QVERIFY(!QFileInfo(txt).isSymLink());
        QCOMPARE(readFile(txt), message);
        QCOMPARE(c.boxes.texts(), QStringList());
    }
    QCOMPARE(readFile(other), notes);
}

// A message that goes on beyond twice its listed size and a megabyte: stored no further, the
// user told, the part not opened as the mail, and the session goes on.
void HostileServerTest::messageBeyondItsListedSize()
{
    constexpr qint64 listedSize = 1000;
    const QByteArray line = QByteArray(1022, 'x') + "\r\n";
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    server.answer("STAT", "+OK 1 1000\r\n");
    server.answer("LIST", listingOf(1, listedSize));
    server.answer("RETR 1", {{"+OK 1000 octets\r\n"}, {line, 0, 2 * 1024}, {".\r\n"}}); // 2 MB

    LiveWindow c;
    QVERIFY2(listed(c, server), qPrintable(c.failure));
    QVERIFY(c.press(c.form->ComRetr));
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
    QCOMPARE(c.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
    QVERIFY2(c.boxes.texts().first().startsWith(u"一覧では1000バイトのメールに、"_s),
             qPrintable(c.boxes.texts().first()));

    QVERIFY(c.press(c.form->ComNoop));
    // A message given up for its size has no line on where it went: it is not the mail.
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().endsWith(u"RETR 1\r\nNOOP\r\n+OK\r\n"_s), ReplyWaitMs);
    QCOMPARE(server.received.last().line, QByteArray("NOOP"));
    QCOMPARE(server.received.last().unsent, 0); // behind the end of the message
    QVERIFY(QFileInfo(c.path("tmp.txt")).size() <= 2 * listedSize + MiB);
    QVERIFY(c.opener.opened.isEmpty());
    QCOMPARE(c.boxes.boxes.size(), 1);
    QCOMPARE(c.form->windowTitle(), defaultWindowTitle());
}

// A listing no command asked for is shown, with a note, and changes nothing: DELE still goes
// to a message the server listed when asked.
void HostileServerTest::unaskedListingAfterList()
{
    QStringList entries;
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    server.answer("STAT", "+OK 3 600\r\n");
    server.answer("LIST", listingOf(3, 200, &entries));
    server.answer("DELE", "+OK marked\r\n");

    LiveWindow c;
    QVERIFY2(listed(c, server), qPrintable(c.failure));
    const QString before = c.transcript();
    server.send({{"+OK 1 message\r\n7 100\r\n.\r\n"}});
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(),
                              before + u"+OK 1 message\r\n7 100\r\n.\r\n"_s + unasked, ReplyWaitMs);
    QCOMPARE(c.messageList(), entries);
    QCOMPARE(c.form->ComboML->currentText(), u"1 200"_s);

    QVERIFY(c.press(c.form->ComDele));
    QTRY_VERIFY_WITH_TIMEOUT(
        c.transcript().endsWith(
            u"DELE 1\r\n+OK marked\r\n★1番のメールに削除フラグをたてました\r\n"_s),
        ReplyWaitMs);
    QCOMPARE(server.received.last().line, QByteArray("DELE 1"));
    QCOMPARE(c.boxes.texts(), QStringList());
}

// QUIT while a long message arrives goes out at once; the server finishes the message, which
// is read and dropped, answers QUIT and both sides close without a word of error.
void HostileServerTest::quitDuringALongRetrieval()
{
    const QByteArray message = messageOf(MiB);
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    server.answer("STAT", "+OK 1 " + QByteArray::number(message.size()) + "\r\n");
    server.answer("LIST", listingOf(1, message.size()));
    server.answer("RETR 1", retrReply(message), 4096);

    LiveWindow c;
    QVERIFY2(listed(c, server), qPrintable(c.failure));
    qint64 unsentAtQuit = -1;
    QString atQuit;
    server.afterPiece = [&] {
        // The user sees the progress in the title, and leaves.
        if (unsentAtQuit < 0 && c.form->windowTitle().endsWith(u"受信完了") &&
            c.press(c.form->ComQuit)) {
            unsentAtQuit = server.unsent();
            atQuit = c.transcript();
        }
    };
    QVERIFY(c.press(c.form->ComRetr));
    QTRY_VERIFY_WITH_TIMEOUT(!server.connected(), ReplyWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().endsWith(u"+OK bye\r\n\r\n"_s), ReplyWaitMs);

    QVERIFY2(unsentAtQuit > message.size() / 2, "QUIT was pressed early in the message");
    QCOMPARE(server.received.last().line, QByteArray("QUIT"));
    QVERIFY2(server.received.last().unsent > 0, "QUIT went out while the message was arriving");
    QCOMPARE(server.unsentWhenClosed, 0); // the client read on until the server closed
    QVERIFY(atQuit.endsWith(u"RETR 1\r\nQUIT\r\n"_s));
    QCOMPARE(c.transcript(), atQuit + u"+OK bye\r\n\r\n"_s);
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QCOMPARE(c.form->windowTitle(), defaultWindowTitle());
    QVERIFY(c.opener.opened.isEmpty());
    // Only the question before a message above 100 kB; no box of a lost connection.
    QCOMPARE(c.boxes.boxes.size(), 1);
    QVERIFY(c.boxes.boxes.first().question);
    QVERIFY(!c.loggedIn());
}

QTEST_MAIN(HostileServerTest)
#include "HostileServerTest.moc"
