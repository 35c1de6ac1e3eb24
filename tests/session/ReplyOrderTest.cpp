// Every reply to its own command: a command pressed while a reply is still arriving waits
// for its end, QUIT goes out at once and what it cuts short is dropped, replies asked for
// one after the other are read in order, and bytes no command asked for are only shown.
#include "session/Comments.h"
#include "support/Dialogue.h"
#include "support/TestFiles.h"

#include <QTest>

using namespace Qt::StringLiterals;
using testfiles::readFile;

namespace {

const QString unasked =
    u"★どのコマンドへの応答でもないデータが届きました（応答としては扱いません）\r\n"_s;

// Logged in, STAT answered: LIST is enabled.
void loggedIn(Dialogue& d)
{
    d.login();
    d.click(CommandButton::ComStat);
    d.server("+OK 3 1234\r\n");
    d.sent();
}

// Logged in and listed: message 1 is selected.
void listed(Dialogue& d)
{
    loggedIn(d);
    d.click(CommandButton::ComList);
    d.server("+OK 3 messages\r\n1 120\r\n2 200\r\n3 914\r\n.\r\n");
    d.sent();
}

} // namespace

class ReplyOrderTest : public QObject {
    Q_OBJECT
private slots:
    void commandDuringMultiLineReplyWaits_data();
    void commandDuringMultiLineReplyWaits();
    void retrAfterTheFirstPieceOfAListing();
    void quitCutsAReplyShort_data();
    void quitCutsAReplyShort();
    void repliesAskedInARowAreReadInOrder();
    void unaskedBytesAreOnlyShown();
    void unaskedBytesBehindAReply();
    void silentServerIsLeft_data();
    void silentServerIsLeft();
    void slowDripIsNoSilence();
    void lineWithoutEndIsShownInPart();
    void autoSendsNothingOnAReplyThatCameBeforeItsCommand();
    void commandWaitingWhenTheConnectionEndsIsNotSentLater();
    void strayLineBehindAnUnaskedErrorIsShown();
    void twoCommandsPressedDuringOneListingBothGo();
    void longGreetingInOnePieceIsShownInPart();
    void overlongListingLineMakesNoEntry();
};

void ReplyOrderTest::commandDuringMultiLineReplyWaits_data()
{
    QTest::addColumn<CommandButton>("multiLine");
    QTest::addColumn<QList<QByteArray>>("reply"); // the first piece arrives before the press
    QTest::addColumn<CommandButton>("pressed");
    QTest::addColumn<QByteArray>("command");
    const QList<QByteArray> listing{"+OK\r\n1 120\r\n", "2 200\r\n", "3 914\r\n.\r\n"};
    const QList<QByteArray> message{"+OK\r\nSubject: x\r\n", "\r\nbody\r\n", ".\r\n"};
    const QList<QByteArray> top{"+OK\r\nSubject: x\r\n", "\r\nline\r\n.\r\n"};
    QTest::newRow("NOOP during LIST")
        << CommandButton::ComList << listing << CommandButton::ComNoop << QByteArray("NOOP\r\n");
    QTest::newRow("DELE during LIST")
        << CommandButton::ComList << listing << CommandButton::ComDele << QByteArray("DELE 1\r\n");
    QTest::newRow("LIST during RETR")
        << CommandButton::ComRetr << message << CommandButton::ComList << QByteArray("LIST\r\n");
    QTest::newRow("UIDL during TOP")
        << CommandButton::ComTop << top << CommandButton::ComUidl << QByteArray("UIDL 1\r\n");
}

void ReplyOrderTest::commandDuringMultiLineReplyWaits()
{
    QFETCH(CommandButton, multiLine);
    QFETCH(QList<QByteArray>, reply);
    QFETCH(CommandButton, pressed);
    QFETCH(QByteArray, command);

    Dialogue d;
    listed(d);
    QVERIFY(d.click(multiLine));
    d.sent();
    d.server(reply.first());
    const QString before = d.transcript();
    QVERIFY(d.click(pressed));
    QCOMPARE(d.sent(), QByteArray()); // nothing goes out while the reply arrives
    QCOMPARE(d.transcript(), before); // and its echo comes when it does

    for (qsizetype i = 1; i < reply.size(); ++i) {
        QCOMPARE(d.sent(), QByteArray());
        d.server(reply[i]);
    }
    QCOMPARE(d.sent(), command);
    // A message is not shown; the other replies are, up to their end, then the echo.
    const QByteArray shown = multiLine == CommandButton::ComRetr ? QByteArray() : reply.last();
    QVERIFY(d.transcript().endsWith(QString::fromLatin1(shown + command)));
    if (multiLine == CommandButton::ComList)
        QCOMPARE(d.view.messageList, (QStringList{u"1 120"_s, u"2 200"_s, u"3 914"_s}));
    if (multiLine == CommandButton::ComRetr) {
        QCOMPARE(readFile(d.dir.filePath(u"tmp.txt"_s)), QByteArray("Subject: x\r\n\r\nbody\r\n"));
        QCOMPARE(d.opener.opened.size(), 1);
    }
    QVERIFY(d.boxes.boxes.isEmpty());
}

// The fault as a learner met it: RETR, usable once the first entry of a long listing is in,
// took the rest of the listing for the mail.
void ReplyOrderTest::retrAfterTheFirstPieceOfAListing()
{
    Dialogue d;
    loggedIn(d);
    d.click(CommandButton::ComList);
    const QByteArray listing = "+OK 3 messages\r\n1 120\r\n2 200\r\n3 914\r\n.\r\n";
    const qsizetype firstEntry = listing.indexOf("2 200");
    for (qsizetype i = 0; i < firstEntry; ++i)
        d.server(listing.sliced(i, 1));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComRetr));
    d.sent();
    QVERIFY(d.click(CommandButton::ComRetr));
    for (qsizetype i = firstEntry; i < listing.size(); ++i)
        d.server(listing.sliced(i, 1));
    QCOMPARE(d.view.messageList, (QStringList{u"1 120"_s, u"2 200"_s, u"3 914"_s}));
    QCOMPARE(d.sent(), QByteArray("RETR 1\r\n"));
    QVERIFY(d.opener.opened.isEmpty());

    const QByteArray reply = "+OK 120 octets\r\nSubject: one\r\n\r\nhi\r\n.\r\n";
    for (const char c : reply)
        d.server(QByteArray(1, c));
    QCOMPARE(readFile(d.dir.filePath(u"tmp.txt"_s)), QByteArray("Subject: one\r\n\r\nhi\r\n"));
    QCOMPARE(d.opener.opened.size(), 1);
    QCOMPARE(d.state(), u"NEXTR"_s);
}

void ReplyOrderTest::quitCutsAReplyShort_data()
{
    QTest::addColumn<CommandButton>("multiLine");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("listing") << CommandButton::ComList << QByteArray("+OK\r\n1 120\r\n")
                             << QByteArray("2 200\r\n3 914\r\n.\r\n");
    QTest::newRow("message") << CommandButton::ComRetr << QByteArray("+OK\r\nSubject: x\r\n")
                             << QByteArray("\r\n.\r\n");
    QTest::newRow("nothing of it yet")
        << CommandButton::ComTop << QByteArray() << QByteArray("+OK\r\nSubject: x\r\n.\r\n");
}

void ReplyOrderTest::quitCutsAReplyShort()
{
    QFETCH(CommandButton, multiLine);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);

    Dialogue d;
    listed(d);
    QVERIFY(d.click(multiLine));
    d.sent();
    if (!first.isEmpty())
        d.server(first);
    const QStringList list = d.view.messageList;
    QVERIFY(d.click(CommandButton::ComQuit));
    QCOMPARE(d.sent(), QByteArray("QUIT\r\n")); // at once
    const QString before = d.transcript();
    d.server(rest);
    QCOMPARE(d.transcript(), before); // read and dropped
    QCOMPARE(d.view.messageList, list);
    QVERIFY(d.opener.opened.isEmpty());
    d.server("+OK bye\r\n");
    QCOMPARE(d.transcript(), before + u"+OK bye\r\n\r\n"_s);
    QVERIFY(!d.socket.open);
}

// LIST pressed again before its reply came: both listings are read, each in turn, and the
// list holds the second.
void ReplyOrderTest::repliesAskedInARowAreReadInOrder()
{
    Dialogue d;
    loggedIn(d);
    QVERIFY(d.click(CommandButton::ComList));
    QVERIFY(d.click(CommandButton::ComList));
    QCOMPARE(d.sent(), QByteArray("LIST\r\nLIST\r\n"));
    d.server("+OK\r\n1 120\r\n2 200\r\n.\r\n+OK\r\n1 120\r\n.\r\n");
    QCOMPARE(d.view.messageList, QStringList{u"1 120"_s});
    QVERIFY(!d.transcript().contains(unasked));
    d.click(CommandButton::ComNoop);
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
}

// A listing no command asked for: shown, and the list stays what the server listed when
// asked, so that DELE goes to a message it really has.
void ReplyOrderTest::unaskedBytesAreOnlyShown()
{
    Dialogue d;
    listed(d);
    const QString before = d.transcript();
    d.server("+OK\r\n7 100\r\n.\r\n");
    QCOMPARE(d.transcript(), before + u"+OK\r\n7 100\r\n.\r\n"_s + unasked);
    QCOMPARE(d.view.messageList, (QStringList{u"1 120"_s, u"2 200"_s, u"3 914"_s}));
    QVERIFY(d.click(CommandButton::ComDele));
    QCOMPARE(d.sent(), QByteArray("DELE 1\r\n"));

    d.view.help = false; // what follows has no note either way
    const QString quiet = d.transcript();
    d.server("+OK\r\n"); // DELE's reply
    d.server("stray");   // a line that never ends is shown once the connection does
    QCOMPARE(d.transcript(), quiet + u"+OK\r\n"_s);
    d.socket.serverClose();
    QCOMPARE(d.transcript(), quiet + u"+OK\r\nstray"_s);
}

// Bytes behind the end of a reply, in the same piece, belong to no command.
void ReplyOrderTest::unaskedBytesBehindAReply()
{
    Dialogue d;
    listed(d);
    d.click(CommandButton::ComNoop);
    d.sent();
    const QString before = d.transcript();
    d.server("+OK\r\n+OK again\r\n");
    QCOMPARE(d.transcript(), before + u"+OK\r\n+OK again\r\n"_s + unasked);
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nmail\r\n.\r\n-ERR later\r\n");
    QCOMPARE(readFile(d.dir.filePath(u"tmp.txt"_s)), QByteArray("mail\r\n"));
    // LIST said 120 octets; the comment on that comes before what nobody asked for.
    QVERIFY(d.transcript().endsWith(u"RETR 1\r\n"_s + comment::sizeDiffers(120, 6) +
                                    u"\r\n-ERR later\r\n\r\n"_s));
}

void ReplyOrderTest::silentServerIsLeft_data()
{
    QTest::addColumn<bool>("greeted"); // silent from the start, or in the middle of a listing
    QTest::newRow("never greets") << false;
    QTest::newRow("stops in a listing") << true;
}

void ReplyOrderTest::silentServerIsLeft()
{
    QFETCH(bool, greeted);
    Dialogue d;
    if (greeted) {
        loggedIn(d);
        d.click(CommandButton::ComList);
        d.server("+OK\r\n1 120\r\n");
    } else {
        d.click(CommandButton::ComConnect);
        d.connected();
    }
    QVERIFY(d.alarm.armed());
    QCOMPARE(d.alarm.armedFor, Session::ReplyTimeoutMs);
    d.alarm.ring();
    QCOMPARE(d.boxes.texts(), QStringList{u"サーバから60秒間応答がないため、接続を切断しました"_s});
    QVERIFY(!d.socket.open);
    QCOMPARE(d.view.enabledButtons(), QList<CommandButton>{CommandButton::ComConnect});
    // 開始 works again, and what the old connection sends late is never read.
    QVERIFY(d.click(CommandButton::ComConnect));
    d.connected("+OK ready\r\n");
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

void ReplyOrderTest::slowDripIsNoSilence()
{
    Dialogue d;
    d.click(CommandButton::ComConnect);
    d.connected();
    for (const char c : QByteArray("+OK ready\r")) {
        const int sets = d.alarm.sets;
        d.server(QByteArray(1, c));
        QCOMPARE(d.alarm.sets, sets + 1); // every byte starts the wait again
        QVERIFY(d.alarm.armed());
    }
    d.server("\n");
    QVERIFY(!d.alarm.armed()); // nothing owed: nothing to wait for
    QVERIFY(d.boxes.boxes.isEmpty());
}

// A greeting that goes on and on: kept in part, shown with what was left out, and the
// dialogue goes on.
void ReplyOrderTest::lineWithoutEndIsShownInPart()
{
    Dialogue d;
    d.click(CommandButton::ComConnect);
    d.connected();
    const QString before = d.transcript();
    d.server("+OK ");
    const QByteArray piece(4096, 'y');
    constexpr int pieces = 64; // 256 KiB
    for (int i = 0; i < pieces; ++i)
        d.server(piece);
    QCOMPARE(d.transcript(), before); // nothing yet: the line has not ended
    d.server("\r\n");
    const qint64 leftOut = 4 + qint64(pieces) * piece.size() - LineBuffer::Kept;
    const QString shown = d.transcript().mid(before.size());
    QVERIFY(shown.startsWith(
        u"★次の行は長すぎるため、途中の%1バイトを省略しました\r\n+OK yyy"_s.arg(leftOut)));
    QVERIFY(shown.endsWith(u"yyy\r\n"_s));
    QVERIFY(shown.size() < LineBuffer::Kept + 100);
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser)); // a greeting all the same
}

// The greeting and a "+OK" that no command asked for, in one piece: AUTO sends USER on the
// greeting, and the "+OK", which came before USER went out, sends no PASS.
void ReplyOrderTest::autoSendsNothingOnAReplyThatCameBeforeItsCommand()
{
    Dialogue d;
    d.session.CheckAutoClick();
    d.click(CommandButton::ComConnect);
    d.connected("+OK ready\r\n+OK\r\n");
    QCOMPARE(d.sent(), QByteArray("USER alice\r\n"));
    QVERIFY(d.transcript().endsWith(u"USER alice\r\n+OK\r\n"_s + unasked));
    d.server("+OK\r\n");
    QCOMPARE(d.sent(), QByteArray("PASS secret\r\n"));
}

void ReplyOrderTest::commandWaitingWhenTheConnectionEndsIsNotSentLater()
{
    Dialogue d;
    loggedIn(d);
    d.click(CommandButton::ComList);
    d.server("+OK\r\n1 120\r\n");
    d.sent();
    QVERIFY(d.click(CommandButton::ComNoop)); // waits for the listing's end
    d.socket.serverClose();
    QVERIFY(d.script(u"[ComConnect]\nS: +OK ready"_s)); // and never goes
    QVERIFY(d.click(CommandButton::ComUser));
    QCOMPARE(d.sent(), QByteArray("USER alice\r\n"));
}

void ReplyOrderTest::strayLineBehindAnUnaskedErrorIsShown()
{
    Dialogue d;
    d.login();
    d.server("-ERR going\r\n+OK stray\r\n");
    QVERIFY(d.transcript().endsWith(u"-ERR going\r\n\r\n+OK stray\r\n"_s + unasked));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect)); // offered while logged in
}

void ReplyOrderTest::twoCommandsPressedDuringOneListingBothGo()
{
    Dialogue d;
    listed(d);
    d.click(CommandButton::ComList);
    d.sent();
    d.server("+OK\r\n1 120\r\n");
    QVERIFY(d.click(CommandButton::ComNoop));
    QVERIFY(d.click(CommandButton::ComDele));
    QCOMPARE(d.sent(), QByteArray());
    d.server("2 200\r\n.\r\n");
    QCOMPARE(d.sent(), QByteArray("NOOP\r\nDELE 1\r\n"));
    d.server("+OK\r\n+OK marked\r\n");
    QVERIFY(d.transcript().endsWith(
        u"NOOP\r\nDELE 1\r\n+OK\r\n+OK marked\r\n★1番のメールに削除フラグをたてました\r\n"_s));
}

void ReplyOrderTest::longGreetingInOnePieceIsShownInPart()
{
    Dialogue d;
    d.click(CommandButton::ComConnect);
    const QByteArray greeting = "+OK " + QByteArray(100 * 1024, 'g') + "\r\n";
    d.connected(greeting);
    const qint64 leftOut = greeting.size() - 2 - LineBuffer::Kept;
    QVERIFY(d.transcript().contains(
        u"★次の行は長すぎるため、途中の%1バイトを省略しました\r\n+OK ggg"_s.arg(leftOut)));
    QVERIFY(d.transcript().endsWith(u"ggg\r\n"_s));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

// A listing line too long to be an entry is dropped whole: its tail names no message.
void ReplyOrderTest::overlongListingLineMakesNoEntry()
{
    Dialogue d;
    loggedIn(d);
    d.click(CommandButton::ComList);
    d.server("+OK\r\n1 120\r\n" + QByteArray(64 * 1024 + 1, 'x'));
    d.server("xx4 5\r\n2 200\r\n.\r\n");
    QCOMPARE(d.view.messageList, (QStringList{u"1 120"_s, u"2 200"_s}));
    // Shown in part, as an overlong first line is, and the rest counted after its end.
    QVERIFY(d.transcript().size() < 2 * LineBuffer::Kept);
    QVERIFY(d.transcript().endsWith(u"xxx\r\n★前の行は長すぎるため、途中の6バイトを省略しました\r\n"
                                    "2 200\r\n.\r\n"_s));
}

QTEST_GUILESS_MAIN(ReplyOrderTest)
#include "ReplyOrderTest.moc"
