#include "support/Dialogue.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// The message list and retrieval as the window shows them: server bytes in, then the list,
// the buttons, the tag, the title and the files.

namespace {

using testfiles::readFile;
using testfiles::writeFile;

// The order is that of the digits in buttonPattern(), so "10101" means ComRetr, ComTop and
// ComList2 enabled; a change here shifts the meaning of the strings expected in listStates_data().
const QList<CommandButton> messageButtons = {CommandButton::ComRetr, CommandButton::ComUidl,
                                             CommandButton::ComTop, CommandButton::ComDele,
                                             CommandButton::ComList2};
const QString defaultTitle = QStringLiteral("Quillon ～Orvanta～");

// Logged in, STAT answered with the given count: LIST is enabled.
void loggedIn(Dialogue& d, int statCount)
{
    d.fill(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("pop.example"));
    d.login();
    d.click(CommandButton::ComStat);
    d.server("+OK " + QByteArray::number(statCount) + " 1234\r\n");
    // Drops the login and STAT commands from the record, so that a later sent() returns the next
    // command alone.
    d.sent();
}

// Logged in and the list holds the given listing, its first entry selected.
void listed(Dialogue& d, const QByteArray& listing)
{
    // The count is 3 whatever the listing holds. It need not match the number of lines, but with 0
    // the listing would not reach the list, as a row of listStates_data() shows.
    loggedIn(d, 3);
    d.click(CommandButton::ComList);
    // The caller ends its own lines with CR LF; the closing "." line is added here.
    d.server("+OK\r\n" + listing + ".\r\n");
    d.sent();
}

QString buttonPattern(const FakeSessionView& view)
{
    QString out;
    for (CommandButton b : messageButtons)
        out += view.isButtonEnabled(b) ? u'1' : u'0';
    return out;
}

} // namespace

// The tests share no state, since each builds its own Dialogue, so one can be run alone or moved
// without touching the others.
class MailboxBranchTest : public QObject {
    Q_OBJECT
private slots:
    void listStates_data();
    void listStates();
    void secondListReplacesEntries_data();
    void secondListReplacesEntries();
    void retrSendsSelectedNumberAndReadsSize();
    void retrWithoutSelectionOnlyWarns();
    void retrWithoutConnectionSetsNoTag();
    void largeMessageQuestion_data();
    void largeMessageQuestion();
    void emlLeavesTxtUntouched();
    void messageInOneChunk();
    void messageInThreeChunks();
    void secondRetrievalCountsFromZero();
    void progressTitleIsPaced();
    void newCommandWaitsForTheRetrieval();
    void negativeReplyWritesNothing();
    void unwritableFileIsReportedOnce();

    void cutErrorReplyIsHandledAsWhole_data();
    void cutErrorReplyIsHandledAsWhole();
    void errorAfterFinishedReplyIsShown_data();
    void errorAfterFinishedReplyIsShown();
    void restartDuringRetrievalRestoresTitle();
    void lostConnectionRestoresTitleBeforeItsBox_data();
    void lostConnectionRestoresTitleBeforeItsBox();
    void overlongMessageIsNotStored();
    void replacedFileIsNotOpened();
    void openerFailureTellsWhereTheMailIs();
    void retrievedMailGoesWhereChosen_data();
    void retrievedMailGoesWhereChosen();
    void retrAgainDuringRetrievalThenCancel();
};

void MailboxBranchTest::listStates_data()
{
    // The first two columns are input, the chunks being fed one by one; the others describe the
    // state after the last chunk.
    QTest::addColumn<int>("statCount");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("buttons"); // ComRetr, ComUidl, ComTop, ComDele, ComList2
    QTest::addColumn<int>("lastScrolls"); // caret moves while handling the last chunk

    // Before each row the list holds "9 99", selected, with a mixed button pattern, so that
    // "unchanged" can be told apart.
    const QString unchanged = QStringLiteral("10101");
    const QString enabled = QStringLiteral("11111");
    const QString disabled = QStringLiteral("00000");
    const QStringList old = {QStringLiteral("9 99")};
    const QStringList three = {QStringLiteral("1 120"), QStringLiteral("2 200"),
                               QStringLiteral("3 914")};
    const QByteArray status = "+OK 3 messages (1234 octets)\r\n";
    const QByteArray lines = "1 120\r\n2 200\r\n3 914\r\n";

    // No status line has come yet, so a lone "." changes neither the list, the selection nor the
    // tag.
    QTest::newRow("LIST: \".\" CRLF")
        << 3 << QList<QByteArray>{".\r\n"} << "LIST" << old << 0 << unchanged << 0;
    // STAT said 0, so the three lines are shown in the transcript but do not reach the list,
    // although the reply is complete.
    QTest::newRow("LIST: count below 1")
        << 0 << QList<QByteArray>{status + lines + ".\r\n"} << "LIST" << old << 0 << unchanged << 1;
    // The status line by itself already empties the list and moves the tag on, but the buttons
    // wait for what follows.
    QTest::newRow("LIST: status line alone")
        << 3 << QList<QByteArray>{status} << "NEXTL" << QStringList{} << -1 << unchanged << 0;
    // Here the end has come as well, and with no message to act on the five buttons are disabled.
    QTest::newRow("LIST: empty listing") << 2 << QList<QByteArray>{"+OK 0 messages\r\n.\r\n"}
                                         << "NEXTL" << QStringList{} << -1 << disabled << 1;
    // The "." line arrives in the first chunk, so the tag stays LIST; the next row lacks that line
    // and goes to NEXTL with the same entries.
    QTest::newRow("LIST: \".\" line reached")
        << 3 << QList<QByteArray>{status + lines + ".\r\n"} << "LIST" << three << 0 << enabled << 1;
    QTest::newRow("LIST: chunk used up")
        << 3 << QList<QByteArray>{status + lines} << "NEXTL" << three << 0 << enabled << 1;
    // "2 2" has no CR LF yet. Taken at once, it would list message 2 with 2 octets when the number
    // may still grow, say to 200.
    QTest::newRow("LIST: last line unfinished")
        << 3 << QList<QByteArray>{"+OK 3 messages\r\n1 120\r\n2 2"} << "NEXTL"
        << QStringList{QStringLiteral("1 120")} << 0 << enabled << 1;
    // The entries came with the first chunk, so the end mark alone changes nothing and does not
    // move the caret.
    QTest::newRow("NEXTL: \".\" CRLF")
        << 3 << QList<QByteArray>{status + lines, ".\r\n"} << "NEXTL" << three << 0 << enabled << 0;
    QTest::newRow("NEXTL: \".\" line reached")
        << 3 << QList<QByteArray>{status, lines + ".\r\n"} << "NEXTL" << three << 0 << enabled << 1;
    QTest::newRow("NEXTL: chunk used up")
        << 3 << QList<QByteArray>{status, lines} << "NEXTL" << three << 0 << enabled << 1;
    // Unlike the LIST row with the same cut, the complete line is listed here, but selection and
    // buttons wait for a later chunk.
    QTest::newRow("NEXTL: line unfinished")
        << 3 << QList<QByteArray>{status, "1 120\r\n2 2"} << "NEXTL"
        << QStringList{QStringLiteral("1 120")} << -1 << unchanged << 0;
    // "2 2" and "00" must join to "2 200"; the second chunk must not begin a line of its own.
    QTest::newRow("NEXTL: line completed")
        << 3 << QList<QByteArray>{"+OK 3 messages\r\n1 120\r\n2 2", "00\r\n3 300\r\n.\r\n"}
        << "NEXTL"
        << QStringList{QStringLiteral("1 120"), QStringLiteral("2 200"), QStringLiteral("3 300")}
        << 0 << enabled << 1;
    // A listing may begin at 2, for instance after message 1 was marked deleted; its first entry
    // is selected all the same.
    QTest::newRow("NEXTL: listing from 2 after the status line alone")
        << 3 << QList<QByteArray>{"+OK\r\n", "2 200\r\n3 914\r\n.\r\n"} << "NEXTL"
        << QStringList{QStringLiteral("2 200"), QStringLiteral("3 914")} << 0 << enabled << 1;
    // The same ".\r\n" that changes nothing after three entries disables the buttons here, because
    // no entry came before it.
    QTest::newRow("NEXTL: empty listing cut behind the status line")
        << 2 << QList<QByteArray>{"+OK 0 messages\r\n", ".\r\n"} << "NEXTL" << QStringList{} << -1
        << disabled << 1;
}

void MailboxBranchTest::listStates()
{
    QFETCH(int, statCount);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, tag);
    QFETCH(QStringList, list);
    QFETCH(int, selected);
    QFETCH(QString, buttons);
    QFETCH(int, lastScrolls);

    Dialogue d;
    loggedIn(d, statCount);
    d.view.messageList = {QStringLiteral("9 99")};
    d.view.selected = 0;
    // Sets 1, 0, 1, 0, 1, a pattern that neither enabling nor disabling the five together would
    // give.
    for (int i = 0; i < messageButtons.size(); ++i)
        d.view.setButtonEnabled(messageButtons[i], i % 2 == 0);
    QVERIFY(d.click(CommandButton::ComList));
    QCOMPARE(d.sent(), QByteArray("LIST\r\n"));
    // Taken after the click, so the echo of LIST is already in it and the chunks alone may be
    // added.
    const QString before = d.transcript();

    int scrolls = 0;
    for (const QByteArray& chunk : chunks) {
        // The variable first keeps the counter from before the chunk, then becomes the difference;
        // after the loop it holds the last chunk's moves.
        scrolls = d.view.scrolls;
        d.server(chunk);
        scrolls = d.view.scrolls - scrolls;
    }
    QCOMPARE(d.transcript(), before + QString::fromLatin1(chunks.join()));
    QCOMPARE(d.state(), tag);
    QCOMPARE(d.view.messageList, list);
    QCOMPARE(d.view.selected, selected);
    QCOMPARE(buttonPattern(d.view), buttons);
    QCOMPARE(scrolls, lastScrolls);
}

void MailboxBranchTest::secondListReplacesEntries_data()
{
    QTest::addColumn<QList<QByteArray>>("second");
    QTest::newRow("whole") << QList<QByteArray>{"+OK 1 messages\r\n2 200\r\n.\r\n"};
    QTest::newRow("split behind the status line")
        << QList<QByteArray>{"+OK 1 messages\r\n", "2 200\r\n.\r\n"};
}

void MailboxBranchTest::secondListReplacesEntries()
{
    QFETCH(QList<QByteArray>, second);
    Dialogue d;
    // Two entries before, one after: appending would give three. The split row checks that the old
    // entries also go when the status line comes alone.
    listed(d, "1 120\r\n2 200\r\n");
    QCOMPARE(d.view.messageList.size(), 2);
    d.click(CommandButton::ComList);
    for (const QByteArray& chunk : second)
        d.server(chunk);
    QCOMPARE(d.view.messageList, QStringList{QStringLiteral("2 200")});
    QCOMPARE(d.view.selectedMessageEntry(), QStringLiteral("2 200"));
}

void MailboxBranchTest::retrSendsSelectedNumberAndReadsSize()
{
    Dialogue d;
    // The entry is in row 0 but has number 3, so the command must take its number from the text "3
    // 2048", not from the row; the second figure becomes MailSize.
    listed(d, "3 2048\r\n");
    const QString before = d.transcript();
    QVERIFY(d.click(CommandButton::ComRetr));
    QCOMPARE(d.sent(), QByteArray("RETR 3\r\n"));
    QCOMPARE(d.transcript(), before + QStringLiteral("RETR 3\r\n"));
    QCOMPARE(d.vars().MailSize, 2048);
    QCOMPARE(d.vars().MailNo, 3);
    QCOMPARE(d.vars().MailFilePath, d.dir.filePath(QStringLiteral("tmp.txt")));
    QCOMPARE(d.state(), QStringLiteral("RETR"));
    // 2048 octets are below the limit for the size question, so no box appears.
    QVERIFY(d.boxes.boxes.isEmpty());
}

void MailboxBranchTest::retrWithoutSelectionOnlyWarns()
{
    Dialogue d;
    listed(d, "1 120\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    // RETR deletes the file of an earlier retrieval, see largeMessageQuestion(). Without a
    // selection it must stop before that step, which the kept content proves.
    writeFile(txt, "kept");
    d.view.selected = -1;
    const QString before = d.transcript();
    QVERIFY(d.click(CommandButton::ComRetr));
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.transcript(), before);
    QCOMPARE(d.state(), QStringLiteral("LIST"));
    QCOMPARE(readFile(txt), QByteArray("kept"));
    QCOMPARE(d.boxes.boxes.size(), 1);
    QVERIFY(d.boxes.boxes.first().icon == MessageBoxes::Icon::Warning);
}

void MailboxBranchTest::retrWithoutConnectionSetsNoTag()
{
    Dialogue d;
    listed(d, "1 120\r\n");
    // With the socket closed the command is still echoed, but the tag stays LIST because no reply
    // can follow, and one box appears.
    d.socket.open = false;
    QVERIFY(d.click(CommandButton::ComRetr));
    QVERIFY(d.transcript().endsWith(QStringLiteral("RETR 1\r\n")));
    QCOMPARE(d.state(), QStringLiteral("LIST"));
    QCOMPARE(d.boxes.boxes.size(), 1);
}

void MailboxBranchTest::largeMessageQuestion_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<QString>("question"); // empty: none asked
    QTest::addColumn<bool>("sends");
    const QString k100 =
        QStringLiteral("100キロバイトのメールを閲覧しようとしています。よろしいですか？");
    // 100000 octets pass without a question and 100001 asks. The text shows the size divided by
    // 1000 without the remainder, so 100001 gives 100.
    QTest::newRow("100000: no question") << QByteArray("100000") << true << QString() << true;
    QTest::newRow("100001: OK") << QByteArray("100001") << true << k100 << true;
    QTest::newRow("100001: Cancel") << QByteArray("100001") << false << k100 << false;
    // 5000000000 does not fit in 32 bits; the question must show 5000000, which a wrapped number
    // would not give.
    QTest::newRow("above 32 bits")
        << QByteArray("5000000000") << true
        << QStringLiteral("5000000キロバイトのメールを閲覧しようとしています。よろしいですか？")
        << true;
}

void MailboxBranchTest::largeMessageQuestion()
{
    QFETCH(QByteArray, size);
    QFETCH(bool, answerOk);
    QFETCH(QString, question);
    QFETCH(bool, sends);
    Dialogue d;
    listed(d, "1 " + size + "\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    // Present in every row, so that the last check shows the deletion even where the answer is
    // Cancel.
    writeFile(txt, "an older message");
    d.boxes.answerOk = answerOk;
    d.click(CommandButton::ComRetr);
    QCOMPARE(d.boxes.texts(), question.isEmpty() ? QStringList{} : QStringList{question});
    QCOMPARE(d.sent(), sends ? QByteArray("RETR 1\r\n") : QByteArray());
    QCOMPARE(d.state(), sends ? QStringLiteral("RETR") : QStringLiteral("LIST"));
    QVERIFY(!QFileInfo::exists(txt)); // deleted before the question
}

void MailboxBranchTest::emlLeavesTxtUntouched()
{
    Dialogue d;
    listed(d, "1 10\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    const QString eml = d.dir.filePath(QStringLiteral("tmp.eml"));
    writeFile(txt, "earlier retrieval");
    // Makes tmp.eml the target. If the choice were ignored when the old file is deleted, the
    // earlier tmp.txt would be lost.
    d.view.optTxt = false;
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nSubject: x\r\n\r\nhi\r\n.\r\n");
    QCOMPARE(readFile(eml), QByteArray("Subject: x\r\n\r\nhi\r\n"));
    QCOMPARE(d.opener.opened, QStringList{eml});
    QCOMPARE(readFile(txt), QByteArray("earlier retrieval"));
}

void MailboxBranchTest::messageInOneChunk()
{
    Dialogue d;
    listed(d, "1 16\r\n");
    d.click(CommandButton::ComRetr);
    const QString before = d.transcript();
    const int scrolls = d.view.scrolls;
    d.server("+OK 16 octets\r\nline one\r\n..dot\r\n.\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    QCOMPARE(readFile(txt), QByteArray("line one\r\n.dot\r\n"));
    QCOMPARE(d.opener.opened, QStringList{txt});
    QCOMPARE(d.view.title, defaultTitle);
    QCOMPARE(d.transcript(), before); // the message is not shown
    QCOMPARE(d.view.scrolls, scrolls + 1);
    QCOMPARE(d.state(), QStringLiteral("RETR"));
    QVERIFY(d.vars().RetrDone);
}

void MailboxBranchTest::messageInThreeChunks()
{
    Dialogue d;
    listed(d, "1 37\r\n");
    d.click(CommandButton::ComRetr);
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    const QString before = d.transcript();

    int scrolls = d.view.scrolls;
    d.server("+OK 37 octets\r\nline one\r\n");
    QCOMPARE(d.state(), QStringLiteral("NEXTR"));
    QCOMPARE(d.view.title, defaultTitle);
    QCOMPARE(d.view.scrolls, scrolls); // returns at once
    QCOMPARE(readFile(txt), QByteArray("line one\r\n"));

    scrolls = d.view.scrolls;
    d.server("-ERR is data here\r\nend.\r\n"); // ends with "." CR LF, yet goes on
    QCOMPARE(d.view.title, QStringLiteral("35 / 37 受信完了"));
    QCOMPARE(d.view.scrolls, scrolls); // nothing was shown: nothing to scroll to
    QVERIFY(d.opener.opened.isEmpty());
    QVERIFY(!d.vars().RetrDone);

    d.server("\r\n.\r\n");
    QCOMPARE(readFile(txt), QByteArray("line one\r\n-ERR is data here\r\nend.\r\n\r\n"));
    QCOMPARE(d.view.title, defaultTitle);
    QCOMPARE(d.opener.opened, QStringList{txt});
    QCOMPARE(d.state(), QStringLiteral("NEXTR"));
    QVERIFY(d.vars().RetrDone);
    QCOMPARE(d.transcript(), before);
}

void MailboxBranchTest::secondRetrievalCountsFromZero()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\n0123456789\r\n");
    d.server("0123456789\r\n");
    d.server(".\r\n");
    // Two lines of 10 digits with CR LF make 12 + 12 = 24; the closing "." line is not counted.
    QCOMPARE(d.vars().RecvTotal, 24);
    d.click(CommandButton::ComRetr);
    QCOMPARE(d.vars().RecvTotal, 0);
    d.server("+OK\r\nab\r\n");
    d.server("cd\r\n");
    // 4 + 4 = 8 octets; a total carried over from the first message would show 32.
    QCOMPARE(d.view.title, QStringLiteral("8 / 40 受信完了"));
    // The second message has not ended, so the opener has received the first one alone.
    QCOMPARE(d.opener.opened.size(), 1);
}

// A fast server delivers hundreds of chunks a second: the title changes at once, then at
// most once an interval, showing the latest count; nothing of it outlives the retrieval.
void MailboxBranchTest::progressTitleIsPaced()
{
    Dialogue d;
    listed(d, "1 100\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\n");
    // The status line brings no octet of the message, so there is no progress to show and no
    // interval to start.
    QVERIFY(!d.progressAlarm.armed());
    d.server("0123456789\r\n");
    QCOMPARE(d.view.title, QStringLiteral("12 / 100 受信完了"));
    QVERIFY(d.progressAlarm.armed());
    QCOMPARE(d.progressAlarm.armedFor, Session::ProgressIntervalMs);
    // These two chunks add 24 octets that stay out of the title until the alarm rings and shows 12
    // + 24 = 36.
    d.server("0123456789\r\n");
    d.server("0123456789\r\n");
    QCOMPARE(d.view.title, QStringLiteral("12 / 100 受信完了")); // within the interval
    d.progressAlarm.ring();
    QCOMPARE(d.view.title, QStringLiteral("36 / 100 受信完了"));
    QVERIFY(d.progressAlarm.armed());
    d.progressAlarm.ring(); // an interval with nothing new: the pacing ends
    QCOMPARE(d.view.title, QStringLiteral("36 / 100 受信完了"));
    QVERIFY(!d.progressAlarm.armed());
    d.server("ab\r\n");
    QCOMPARE(d.view.title, QStringLiteral("40 / 100 受信完了")); // at once again
    // The total is now 44 but falls within the interval, so it is not shown. The end must also
    // disarm the alarm: a late ring could put a progress title over the default one.
    d.server("cd\r\n");
    d.server(".\r\n");
    QCOMPARE(d.view.title, defaultTitle);
    QVERIFY(!d.progressAlarm.armed());
    QCOMPARE(d.opener.opened.size(), 1);
}

// A command pressed while a message arrives waits for its end: no byte of the message is
// taken for the command's reply, and the command goes out once the message is complete.
void MailboxBranchTest::newCommandWaitsForTheRetrieval()
{
    Dialogue d;
    listed(d, "1 46\r\n");
    d.click(CommandButton::ComRetr);
    d.sent();
    d.server("+OK\r\nfirst part\r\n");
    d.server("second part\r\n");
    QCOMPARE(d.view.title, QStringLiteral("25 / 46 受信完了"));
    const QString before = d.transcript();
    QVERIFY(d.click(CommandButton::ComNoop));
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.transcript(), before); // its echo comes when it is sent
    d.server("rest of the message\r\n.\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    QCOMPARE(readFile(txt), QByteArray("first part\r\nsecond part\r\nrest of the message\r\n"));
    QCOMPARE(d.opener.opened, QStringList{txt});
    QCOMPARE(d.view.title, defaultTitle);
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
    QCOMPARE(d.state(), QStringLiteral("OTHER"));
    QCOMPARE(d.transcript(), before + QStringLiteral("NOOP\r\n"));
    d.server("+OK\r\n");
    QVERIFY(d.transcript().endsWith(QStringLiteral("NOOP\r\n+OK\r\n")));
}

void MailboxBranchTest::negativeReplyWritesNothing()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("-ERR no such message\r\n");
    QVERIFY(!QFileInfo::exists(d.dir.filePath(QStringLiteral("tmp.txt"))));
    QVERIFY(d.opener.opened.isEmpty());
    QCOMPARE(d.state(), QStringLiteral("RETR"));
    // Unlike a message, a refusal is shown in the transcript, followed by an empty line.
    QVERIFY(d.transcript().endsWith(QStringLiteral("-ERR no such message\r\n\r\n")));
}

void MailboxBranchTest::unwritableFileIsReportedOnce()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    QVERIFY(QDir().mkpath(txt)); // a directory where the file should go
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst\r\n");
    // The file already failed with the first chunk. The later ones must still be read up to the
    // "." line, or the reply would never count as ended, but they must not bring up another box.
    d.server("second\r\n");
    d.server("third\r\n.\r\n");
    QCOMPARE(d.boxes.boxes.size(), 1);
    QCOMPARE(d.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    QVERIFY(d.boxes.boxes[0].text.contains(txt));
    QVERIFY(d.opener.opened.isEmpty());
    QCOMPARE(d.view.title, defaultTitle);
    QVERIFY(d.vars().RetrDone);
}

// main() stands here, ahead of the last test bodies, which works because the class above declares
// them. The moc file is included at the end because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(MailboxBranchTest)
// "-ERR" cut before its fourth octet looks like any other reply until its line is
// complete; then it is handled as a whole one: shown with an empty line, the tag back,
// 開始 enabled while logged in, nothing else changed.
void MailboxBranchTest::cutErrorReplyIsHandledAsWhole_data()
{
    QTest::addColumn<CommandButton>("command");
    QTest::addColumn<QString>("tag");
    QTest::newRow("LIST") << CommandButton::ComList << QStringLiteral("LIST");
    QTest::newRow("RETR") << CommandButton::ComRetr << QStringLiteral("RETR");
}

void MailboxBranchTest::cutErrorReplyIsHandledAsWhole()
{
    QFETCH(CommandButton, command);
    QFETCH(QString, tag);
    Dialogue d;
    listed(d, "1 120\r\n");
    // Disabled by hand, so that the check below can show the refusal enabling it.
    d.view.setButtonEnabled(CommandButton::ComConnect, false);
    const QStringList list = d.view.messageList;
    QVERIFY(d.click(command));
    d.sent();
    const QString before = d.transcript();
    d.server("-E");
    d.server("RR locked\r\n");
    QCOMPARE(d.transcript(), before + QStringLiteral("-ERR locked\r\n\r\n"));
    QCOMPARE(d.state(), tag);
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect));
    QVERIFY(d.view.caretAtEnd);
    QCOMPARE(d.view.messageList, list);
    QCOMPARE(buttonPattern(d.view), QStringLiteral("11111"));
    // For the RETR row: "-E" must not have been written as message data while the line was still
    // undecided.
    QVERIFY(!QFileInfo::exists(d.dir.filePath(QStringLiteral("tmp.txt"))));
    QVERIFY(d.opener.opened.isEmpty());
}

// Once a listing or a message has ended, a chunk that begins with "-ERR" is a reply again
// (a server's idle logout notice, say), not data of the finished one.
void MailboxBranchTest::errorAfterFinishedReplyIsShown_data()
{
    QTest::addColumn<CommandButton>("command");
    QTest::addColumn<QList<QByteArray>>("reply");
    // Two chunks leave the tag at NEXTL, and in the next row at NEXTR. In messageInThreeChunks()
    // "-ERR" is data under NEXTR; the difference here is that the reply has already ended.
    QTest::newRow("listing in two chunks")
        << CommandButton::ComList << QList<QByteArray>{"+OK\r\n", "1 120\r\n.\r\n"};
    QTest::newRow("message in two chunks")
        << CommandButton::ComRetr << QList<QByteArray>{"+OK\r\nhi\r\n", ".\r\n"};
}

void MailboxBranchTest::errorAfterFinishedReplyIsShown()
{
    QFETCH(CommandButton, command);
    QFETCH(QList<QByteArray>, reply);
    Dialogue d;
    listed(d, "1 120\r\n");
    d.view.setButtonEnabled(CommandButton::ComConnect, false);
    QVERIFY(d.click(command));
    for (const QByteArray& chunk : reply)
        d.server(chunk);
    const QString before = d.transcript();
    d.server("-ERR Disconnected for inactivity.\r\n");
    QCOMPARE(d.transcript(), before + QStringLiteral("-ERR Disconnected for inactivity.\r\n\r\n"));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect));
}

void MailboxBranchTest::restartDuringRetrievalRestoresTitle()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst part\r\n");
    // The first chunk leaves the title as it was; this second one puts progress there for the
    // restart to clear.
    d.server("second part\r\n");
    QVERIFY(d.view.title != defaultTitle);
    d.view.setButtonEnabled(CommandButton::ComConnect, true);
    QVERIFY(d.click(CommandButton::ComConnect));
    QCOMPARE(d.view.title, defaultTitle);
}

void MailboxBranchTest::lostConnectionRestoresTitleBeforeItsBox_data()
{
    QTest::addColumn<bool>("reset"); // a reset (Error event), or a close by the server
    QTest::newRow("reset") << true;
    QTest::newRow("closed by the server") << false;
}

void MailboxBranchTest::lostConnectionRestoresTitleBeforeItsBox()
{
    QFETCH(bool, reset);
    Dialogue d;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst part\r\n");
    d.server("second part\r\n");
    QVERIFY(d.view.title != defaultTitle);
    QString titleWhileShown;
    // Reads the title while the box is open. Checked after the box had closed, a title restored
    // too late would look the same.
    d.boxes.whileShown = [&] { titleWhileShown = d.view.title; };
    if (reset)
        d.socket.error(Winsock::ConnectionReset);
    else
        d.socket.serverClose();
    QCOMPARE(d.boxes.boxes.size(), 1);
    QCOMPARE(titleWhileShown, defaultTitle);
}

// A server that keeps sending after the size it listed cannot fill the disk.
void MailboxBranchTest::overlongMessageIsNotStored()
{
    Dialogue d;
    listed(d, "1 10\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\n");
    // A line has 1022 + 2 = 1024 octets. 1024 lines make 1048576, still within the limit of 20 +
    // 1048576 = 1048596; the 1025th would pass it.
    const QByteArray line = QByteArray(1022, 'x') + "\r\n";
    constexpr int lines = 1100; // 1.1 MB, beyond 2 * 10 + 1 MB
    for (int i = 0; i < lines; ++i)
        d.server(line);
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    // QFileInfo gives size 0 for a missing file, so this bounds what is stored without requiring
    // that a file is left.
    QVERIFY(QFileInfo(txt).size() <= 2 * 10 + 1024 * 1024);
    QCOMPARE(d.boxes.boxes.size(), 1);
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
    QVERIFY2(d.boxes.texts().first().startsWith(QStringLiteral("一覧では10バイトのメールに、")),
             qPrintable(d.boxes.texts().first()));
    // The reply is followed to its "." line although storing has stopped; otherwise the NOOP below
    // would be held back.
    d.server(".\r\n");
    QVERIFY(d.opener.opened.isEmpty()); // the partial file is not handed on
    QCOMPARE(d.boxes.boxes.size(), 1);
    QCOMPARE(d.view.title, defaultTitle);
    d.sent();
    QVERIFY(d.click(CommandButton::ComNoop)); // the reply has ended: the next goes out
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
}

// A link put where the mail was being saved: the desktop is not handed the other file.
void MailboxBranchTest::replacedFileIsNotOpened()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst part\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    const QString other = d.dir.filePath(QStringLiteral("notes.txt"));
    writeFile(other, "the user's notes\r\n");
    // On Unix QFile::link makes a symbolic link, so the path stays the same while it leads to
    // another file; comparing names would not notice. The content check below shows that "rest"
    // was not written through the link.
    QVERIFY(QFile::remove(txt));
    QVERIFY(QFile::link(other, txt));
    d.server("rest\r\n.\r\n");
    QVERIFY(d.opener.opened.isEmpty());
    QCOMPARE(readFile(other), QByteArray("the user's notes\r\n"));
    QCOMPARE(d.boxes.texts(),
             QStringList{QStringLiteral("受信中にファイル「") + txt +
                         QStringLiteral("」が別のものに置き換えられたため、開きません")});
}

void MailboxBranchTest::openerFailureTellsWhereTheMailIs()
{
    Dialogue d;
    listed(d, "1 40\r\n");
    d.opener.succeeds = false;
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nhello\r\n.\r\n");
    const QString txt = d.dir.filePath(QStringLiteral("tmp.txt"));
    // The fake records the path even when it is told to fail, so the attempt itself can be
    // checked.
    QCOMPARE(d.opener.opened, QStringList{txt});
    QCOMPARE(d.boxes.texts(),
             QStringList{QStringLiteral("メールはファイル「") + txt +
                         QStringLiteral(
                             "」に保存しましたが、開くアプリケーションを起動できませんでした。")});
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
}

// With the message window at hand: the option sends the mail there instead of to the
// desktop; without it the desktop opens it, and when the desktop cannot, the window is
// offered in a question that names the file.
void MailboxBranchTest::retrievedMailGoesWhereChosen_data()
{
    // The first four columns set the scene, the last three say who must receive the file and
    // whether a question appears.
    QTest::addColumn<bool>("openInWindow");
    QTest::addColumn<bool>("eml");
    QTest::addColumn<bool>("openerWorks");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<bool>("toOpener");
    QTest::addColumn<bool>("toWindow");
    QTest::addColumn<bool>("asked");
    QTest::newRow("option off: the desktop")
        << false << false << true << true << true << false << false;
    QTest::newRow("option on: the window alone")
        << true << false << true << true << false << true << false;
    // The opener is set to fail here, so that trying the desktop by mistake would also bring up a
    // box.
    QTest::newRow("option on, .eml") << true << true << false << true << false << true << false;
    QTest::newRow("desktop fails, OK: the window")
        << false << false << false << true << true << true << true;
    // Cancel leaves the mail in its file: the desktop was tried, the window gets nothing.
    QTest::newRow("desktop fails, cancel: nothing more")
        << false << true << false << false << true << false << true;
}

void MailboxBranchTest::retrievedMailGoesWhereChosen()
{
    QFETCH(bool, openInWindow);
    QFETCH(bool, eml);
    QFETCH(bool, openerWorks);
    QFETCH(bool, answerOk);
    QFETCH(bool, toOpener);
    QFETCH(bool, toWindow);
    QFETCH(bool, asked);
    Dialogue d;
    // This makes the window available. Without it a failing desktop brings the plain warning of
    // openerFailureTellsWhereTheMailIs(), with no question.
    d.session.setMessageViewer(&d.viewer);
    d.view.openInWindow = openInWindow;
    d.view.optTxt = !eml;
    d.opener.succeeds = openerWorks;
    d.boxes.answerOk = answerOk;
    listed(d, "1 40\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nhello\r\n.\r\n");

    const QString path =
        d.dir.filePath(eml ? QStringLiteral("tmp.eml") : QStringLiteral("tmp.txt"));
    QCOMPARE(readFile(path), QByteArray("hello\r\n"));
    QCOMPARE(d.opener.opened, toOpener ? QStringList{path} : QStringList());
    QCOMPARE(d.viewer.shown, toWindow ? QStringList{path} : QStringList());
    // Rows without a question must show no box of another kind either.
    if (!asked) {
        QCOMPARE(d.boxes.texts(), QStringList());
        return;
    }
    // The same sentence as in the plain warning, with the question on a second line.
    QCOMPARE(d.boxes.texts(),
             QStringList{
                 QStringLiteral("メールはファイル「") + path +
                 QStringLiteral("」に保存しましたが、開くアプリケーションを起動できませんでした。\n"
                                "この画面で開きますか？")});
    QVERIFY(d.boxes.boxes.first().question);
}

// RETR pressed again while a message still arrives, and the size question cancelled: the
// rest of the first message must not bring the deleted file back, cut and world-readable.
void MailboxBranchTest::retrAgainDuringRetrievalThenCancel()
{
    Dialogue d;
    // 200000 octets are above the limit of 100000, so both clicks on RETR ask: the first is
    // answered OK, the second Cancel.
    listed(d, "1 200000\r\n");
    d.boxes.answerOk = true;
    d.click(CommandButton::ComRetr);
    d.server("+OK\r\nfirst part\r\n");
    d.boxes.answerOk = false;
    // RETR deletes the file before it asks, and here it does so while the first message is still
    // arriving.
    d.click(CommandButton::ComRetr);
    d.server("second part\r\n");
    // The first message is followed to its "." line, but its remaining octets are dropped, and its
    // end brings the default title back.
    d.server("third part\r\n.\r\n");
    QVERIFY(!QFileInfo::exists(d.dir.filePath(QStringLiteral("tmp.txt"))));
    QVERIFY(d.opener.opened.isEmpty());
    QCOMPARE(d.view.title, defaultTitle);
}

#include "MailboxBranchTest.moc"
