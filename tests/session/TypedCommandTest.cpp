// Any command the learner types, and APOP: each reply read as its verb's, so that the next
// command's reply is still its own.
#include "protocol/Apop.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Logs in, then calls sent() to drop the bytes the login wrote. sent() hands over what has gone
// out since its last call, so without this a test's first check would also see the login's
// commands.
void loggedIn(Dialogue& d)
{
    d.login();
    d.sent();
}

} // namespace

class TypedCommandTest : public QObject {
    Q_OBJECT
private slots:
    void replyIsReadAsItsVerbs_data();
    void replyIsReadAsItsVerbs();
    void refusedText_data();
    void refusedText();
    void longReplyShowsInPart();
    void apopDigestOfTheRfcExample();
    void apopLogsIn();
    void apopNeedsATimestamp();
    void apopAvailability_data();
    void apopAvailability();
    void typedLoginCountsAsTheButtons_data();
    void typedLoginCountsAsTheButtons();
    void typedRepliesAreEachTheirOwn();
    void authListsItsMechanisms();
    void unknownVerbIsReadAsOneLine();
    void lineThatCannotGoOutIsRefused_data();
    void lineThatCannotGoOutIsRefused();
    void loginLeavesNoLoginButton_data();
    void loginLeavesNoLoginButton();
};

// The verb alone does not settle where a reply ends. LIST and UIDL run to a lone "." without an
// argument but are one line with a number, and an -ERR is one line whatever the verb. The RETR row
// holds a ".." line, a stuffed dot, which must not be taken for the end.
void TypedCommandTest::replyIsReadAsItsVerbs_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray listing = "+OK\r\n1 120\r\n2 200\r\n.\r\n";
    QTest::newRow("LIST, all") << u"LIST"_s << listing;
    QTest::newRow("list, lower case") << u"list"_s << listing;
    QTest::newRow("LIST n") << u"LIST 1"_s << QByteArray("+OK 1 120\r\n");
    QTest::newRow("UIDL, all") << u"UIDL"_s << QByteArray("+OK\r\n1 abc\r\n.\r\n");
    QTest::newRow("UIDL n") << u"UIDL 2"_s << QByteArray("+OK 2 def\r\n");
    QTest::newRow("TOP n m") << u"TOP 1 0"_s << QByteArray("+OK\r\nSubject: x\r\n\r\n.\r\n");
    QTest::newRow("RETR") << u"RETR 1"_s << QByteArray("+OK\r\nhi\r\n..\r\n.\r\n");
    QTest::newRow("CAPA") << u"CAPA"_s << QByteArray("+OK\r\nTOP\r\n.\r\n");
    QTest::newRow("multi-line verb, -ERR") << u"RETR 9"_s << QByteArray("-ERR no such message\r\n");
    QTest::newRow("mistyped") << u"STATT"_s << QByteArray("-ERR unknown command\r\n");
    QTest::newRow("NOOP") << u"noop"_s << QByteArray("+OK\r\n");
}

void TypedCommandTest::replyIsReadAsItsVerbs()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    Dialogue d;
    loggedIn(d);
    QVERIFY(d.session.SendTypedCommand(typed));
    QCOMPARE(d.sent(), typed.toLatin1() + "\r\n");
    // Taken after the command went out, so that only the reply can follow it.
    const QString before = d.transcript();
    // Cut in two anywhere: the pieces still make one reply.
    d.server(reply.first(reply.size() / 2));
    // For the NOOP row the reply is 5 bytes and the cut falls at 2: "+O", then "K\r\n". For longer
    // replies it can fall inside the listing.
    d.server(reply.sliced(reply.size() / 2));
    // The transcript shows the reply as received, with its stuffed dots and closing "." still in
    // place.
    QVERIFY(d.transcript().startsWith(before + QString::fromLatin1(reply)));
    QVERIFY(d.click(CommandButton::ComNoop));
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n")); // the reply had ended
    d.server("+OK noop\r\n");
    QVERIFY(d.transcript().endsWith(u"NOOP\r\n+OK noop\r\n"_s));
    // Guards the opposite mistake: a reply taken as ended too early would leave its remaining
    // lines belonging to no command.
    QVERIFY(!d.transcript().contains(u"どのコマンドへの応答でもない"_s));
}

// A CR or LF inside the text could put a second command on the wire, here DELE 1, whose reply the
// session would not be expecting.
void TypedCommandTest::refusedText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box");
    const QString lineBreak = u"コマンドに改行やNUL文字を含めることはできません"_s;
    QTest::newRow("empty") << QString() << u"コマンドが入力されていません"_s;
    QTest::newRow("CR") << u"NOOP\rDELE 1"_s << lineBreak;
    QTest::newRow("LF") << u"NOOP\nDELE 1"_s << lineBreak;
    QTest::newRow("NUL") << (u"NOOP"_s + QChar(0)) << lineBreak;
}

// A refusal leaves no trace but its one box: SendTypedCommand returns false, nothing is sent and
// the transcript stays as it was.
void TypedCommandTest::refusedText()
{
    QFETCH(QString, typed);
    Dialogue d;
    loggedIn(d);
    const QString before = d.transcript();
    QVERIFY(!d.session.SendTypedCommand(typed));
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.transcript(), before);
    QFETCH(QString, box);
    QCOMPARE(d.boxes.texts(), QStringList{box});
}

void TypedCommandTest::longReplyShowsInPart()
{
    Dialogue d;
    loggedIn(d);
    QVERIFY(d.session.SendTypedCommand(u"RETR 1"_s));
    d.sent();
    const QString before = d.transcript();
    // 1024 bytes with its line end, and no leading dot that could be read as the end of the reply.
    const QByteArray line = QByteArray(1022, 'm') + "\r\n";
    d.server("+OK\r\n");
    constexpr int lines = 512; // 512 KiB, twice what shows
    int scrolls = 0;
    for (int i = 0; i < lines; ++i) {
        d.server(line);
        // By i = 257, 258 lines have come: 5 + 258 * 1024 = 264197 bytes, just past half the
        // reply. From here on the scroll count must stand still.
        if (i == lines / 2 + 1)
            scrolls = d.view.scrolls;
    }
    QCOMPARE(d.view.scrolls, scrolls); // beyond what shows, nothing to scroll to
    d.server(".\r\n");
    QCOMPARE(d.view.scrolls, scrolls + 1); // to the note on what was left out
    const QString shown = d.transcript().mid(before.size());
    const qint64 all = 5 + qint64(lines) * line.size() + 3;
    const qint64 leftOut = all - Session::TypedShownLimit;
    // The slack of 200 characters leaves room for the note itself.
    QVERIFY(shown.size() < Session::TypedShownLimit + 200);
    QVERIFY(shown.endsWith(
        u"★この応答は長いため、残りの%1バイトは表示を省略しました\r\n"_s.arg(leftOut)));
    // The end must be recognised even though it lies in the part not shown, or the next command
    // could not go out.
    QVERIFY(d.click(CommandButton::ComNoop));
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
}

void TypedCommandTest::apopDigestOfTheRfcExample()
{
    // RFC 1939 section 7.
    const auto timestamp =
        apopTimestamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
    QVERIFY(timestamp);
    // The angle brackets belong to the time stamp and go into the digest with it.
    QCOMPARE(*timestamp, QByteArray("<1896.697170952@dbc.mtview.ca.us>"));
    QCOMPARE(apopDigest(*timestamp, "tanstaaf"), QByteArray("c4c9334bac560ecc979e58001b3e22fb"));
    QVERIFY(!apopTimestamp("+OK ready\r\n"));
    QVERIFY(!apopTimestamp("+OK <no at sign>\r\n"));
    // Only the greeting's first line is searched, so a stamp in bytes that follow it does not
    // count.
    QVERIFY(!apopTimestamp("+OK ready\r\n<1@x> on the next line"));
}

void TypedCommandTest::apopLogsIn()
{
    Dialogue d;
    d.fill(u"mrose"_s, u"tanstaaf"_s, u"pop.example"_s);
    d.start("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
    QVERIFY(d.session.ApopOffered());
    d.session.ComApopClick();
    QCOMPARE(d.sent(), QByteArray("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"));
    QVERIFY(d.transcript().contains(u"パスワードそのものは送られず"_s));
    // Only a digest went out: no warning about the password, though nothing is encrypted.
    QVERIFY(!d.transcript().contains(u"★パスワードは暗号化されずに送られました"_s));
    d.server("+OK maildrop has 1 message (369 octets)\r\n");
    // The server's +OK makes the login count, not the sending of APOP.
    QVERIFY(d.vars().LoggedIn);
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComStat));
}

void TypedCommandTest::apopNeedsATimestamp()
{
    Dialogue d;
    d.start("+OK ready\r\n");
    QVERIFY(!d.session.ApopOffered());
    // Called directly, so the handler itself must refuse, whatever the view lets the user press.
    d.session.ComApopClick();
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.boxes.texts(),
             QStringList{u"サーバの挨拶にタイムスタンプ（<…>）がないため、APOPは使えません"_s});
}

void TypedCommandTest::apopAvailability_data()
{
    QTest::addColumn<QByteArray>("greeting"); // empty: never connected
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("why");
    const QByteArray stamped = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";
    const QString notConnected = u"サーバに接続していないため、APOPは使えません"_s;
    const QString noStamp = u"サーバの挨拶にタイムスタンプ（<…>）がないため、APOPは使えません"_s;
    // Hides the helper function of the same name within this table.
    const QString loggedIn =
        u"ログインした後は、APOPは使えません（APOPは認証 (AUTHORIZATION) の状態でだけ使えます）"_s;
    QTest::newRow("before any connection") << QByteArray() << u""_s << false << notConnected;
    QTest::newRow("connected, greeting awaited")
        << QByteArray() << u"connect"_s << false << notConnected;
    QTest::newRow("a time stamp") << stamped << u""_s << true << QString();
    QTest::newRow("no time stamp") << QByteArray("+OK ready\r\n") << u""_s << false << noStamp;
    QTest::newRow("a stamp that is no time stamp")
        << QByteArray("+OK <no at sign>\r\n") << u""_s << false << noStamp;
    // A refusal keeps the connection and its greeting, so the same stamp can serve for another
    // try.
    QTest::newRow("a refused APOP") << stamped << u"apop refused"_s << true << QString();
    QTest::newRow("logged in by APOP") << stamped << u"apop"_s << false << loggedIn;
    QTest::newRow("logged in by USER and PASS") << stamped << u"user pass"_s << false << loggedIn;
    // The test gives no reply to QUIT: sending it is enough to end the availability.
    QTest::newRow("QUIT sent") << stamped << u"quit"_s << false << notConnected;
    QTest::newRow("the server closed") << stamped << u"close"_s << false << notConnected;
    QTest::newRow("again, to a server without") << stamped << u"reconnect"_s << false << noStamp;
}

void TypedCommandTest::apopAvailability()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QString, then);
    Dialogue d;
    d.fill(u"mrose"_s, u"tanstaaf"_s, u"127.0.0.1"_s);
    if (then == u"connect") {
        d.click(CommandButton::ComConnect);
        // No greeting is passed, so the connection is up but the session has yet to hear from the
        // server.
        d.connected();
    }
    if (!greeting.isEmpty())
        d.start(greeting);
    if (then == u"apop" || then == u"apop refused") {
        d.session.ComApopClick();
        d.server(then == u"apop" ? "+OK\r\n" : "-ERR permission denied\r\n");
    } else if (then == u"user pass") {
        QVERIFY(d.script(u"[ComUser]\nC: USER mrose\nS: +OK\n[ComPass]\nC: PASS tanstaaf\n"
                         "S: +OK"_s));
    } else if (then == u"quit") {
        QVERIFY(d.click(CommandButton::ComQuit));
    } else if (then == u"close") {
        d.socket.serverClose();
    } else if (then == u"reconnect") {
        // The test does not close the first connection beforehand. The new greeting has no stamp,
        // and the one kept from the old greeting must not outlive it.
        d.session.ComConnectClick();
        d.connected("+OK ready\r\n");
    }
    QFETCH(bool, available);
    QFETCH(QString, why);
    QCOMPARE(d.view.apopAvailable, available);
    // The reason is empty exactly in the rows where APOP is available.
    QCOMPARE(d.view.apopUnavailableWhy, why);
}

void TypedCommandTest::typedLoginCountsAsTheButtons_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("warned"); // the password itself went out unencrypted
    const QByteArray digest = "c4c9334bac560ecc979e58001b3e22fb";
    QTest::newRow("PASS") << u"PASS tanstaaf"_s << QByteArray("+OK\r\n") << true << true;
    QTest::newRow("pass, lower case")
        << u"pass tanstaaf"_s << QByteArray("+OK\r\n") << true << true;
    // The warning depends on what was sent, not on the answer: a refused password has still
    // crossed the network in the clear.
    QTest::newRow("PASS, refused") << u"PASS wrong"_s << QByteArray("-ERR no\r\n") << false << true;
    QTest::newRow("APOP") << u"APOP mrose "_s + QString::fromLatin1(digest) << QByteArray("+OK\r\n")
                          << true << false;
    // "0" is no real digest. Typed text goes out as it stands, and the reply alone decides the
    // login.
    QTest::newRow("apop, refused")
        << u"apop mrose 0"_s << QByteArray("-ERR no\r\n") << false << false;
}

void TypedCommandTest::typedLoginCountsAsTheButtons()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(bool, loggedIn);
    QFETCH(bool, warned);
    Dialogue d; // pop.example: not this machine
    d.start("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
    QVERIFY(d.session.SendTypedCommand(u"USER mrose"_s));
    d.server("+OK\r\n");
    QVERIFY(d.session.SendTypedCommand(typed));
    d.server(reply);
    // sent() was not called in between, so both commands come back together, with typed in the
    // case it was entered.
    QCOMPARE(d.sent(), "USER mrose\r\n" + typed.toLatin1() + "\r\n");
    QCOMPARE(d.transcript().contains(u"★パスワードは暗号化されずに送られました"_s), warned);
    QCOMPARE(d.vars().LoggedIn, loggedIn);
    QCOMPARE(d.view.isButtonEnabled(CommandButton::ComStat), loggedIn);
    QCOMPARE(d.view.sessionState, loggedIn ? u"処理 (TRANSACTION)"_s : u"認証 (AUTHORIZATION)"_s);
    // After a refusal the session is still in AUTHORIZATION with a stamped greeting, so APOP stays
    // on offer.
    QCOMPARE(d.view.apopAvailable, !loggedIn);
}

// Typed one after another: each reply is shown and counted on its own.
void TypedCommandTest::typedRepliesAreEachTheirOwn()
{
    Dialogue d;
    loggedIn(d);
    for (const QString& typed : {u"RETR 1"_s, u"NOOP"_s, u"LIST"_s})
        QVERIFY(d.session.SendTypedCommand(typed));
    QCOMPARE(d.sent(), QByteArray("RETR 1\r\nNOOP\r\nLIST\r\n"));
    const QByteArray line = QByteArray(1022, 'm') + "\r\n";
    QByteArray replies = "+OK\r\n" + line.repeated(300) + ".\r\n";
    const qint64 leftOut = replies.size() - Session::TypedShownLimit;
    replies += "+OK noop\r\n+OK 1 messages\r\n1 306617\r\n.\r\n";
    for (qsizetype at = 0; at < replies.size(); at += 65536)
        d.server(replies.mid(at, 65536));
    const QString note =
        u"★この応答は長いため、残りの%1バイトは表示を省略しました\r\n"_s.arg(leftOut);
    QCOMPARE(d.transcript().count(u"残りの"_s), 1);
    QVERIFY(d.transcript().endsWith(note + u"+OK noop\r\n+OK 1 messages\r\n1 306617\r\n.\r\n"_s));
}

// RFC 5034 section 4, as Dovecot and Cyrus answer it: AUTH alone lists the mechanisms.
void TypedCommandTest::authListsItsMechanisms()
{
    Dialogue d;
    d.start();
    QVERIFY(d.session.SendTypedCommand(u"AUTH"_s));
    d.server("+OK\r\nPLAIN\r\n");
    d.server("LOGIN\r\n.\r\n");
    QVERIFY(d.session.SendTypedCommand(u"NOOP"_s));
    QCOMPARE(d.sent(), QByteArray("AUTH\r\nNOOP\r\n"));
    d.server("-ERR not yet\r\n");
    QVERIFY(d.transcript().endsWith(
        u"AUTH\r\n+OK\r\nPLAIN\r\nLOGIN\r\n.\r\nNOOP\r\n-ERR not yet\r\n\r\n"
        "★NOOPは処理 (TRANSACTION)の状態でだけ使えるコマンドです。いまは認証 (AUTHORIZATION)"
        "の状態なので、サーバが断りました（RFC 1939 3章）\r\n"_s));
    QVERIFY(!d.transcript().contains(u"どのコマンドへの応答でもない"_s));
}

void TypedCommandTest::unknownVerbIsReadAsOneLine()
{
    Dialogue d;
    loggedIn(d);
    QVERIFY(d.session.SendTypedCommand(u"XTND XMIT"_s));
    d.server("+OK go ahead\r\n");
    QVERIFY(d.transcript().endsWith(u"XTND XMIT\r\n+OK go ahead\r\n★「XTND」はこのプログラムの"
                                    "知らないコマンドのため、応答は1行として読みます\r\n"_s));
    d.view.help = false;
    QVERIFY(d.session.SendTypedCommand(u"XTND XMIT"_s));
    d.server("+OK again\r\n");
    QVERIFY(d.transcript().endsWith(u"XTND XMIT\r\n+OK again\r\n"_s));
}

// Nothing the learner typed is changed on its way out: what cannot go as it stands is
// refused, with why.
void TypedCommandTest::lineThatCannotGoOutIsRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("box"); // empty: sent
    const QString character = u"コマンドに、送れない文字「%1」（U+%2）が含まれています。"
                              "コマンドはシフトJIS（コードページ932）で送るため、そこにない文字は"
                              "送れません"_s;
    const QString tooLong = u"コマンドの行が長すぎるため、送りません（CR LFを含めて%1オクテット）。"
                            "RFC 2449（4章）では、コマンドの行はCR LFを含めて255オクテットまで"
                            "です"_s;
    QTest::newRow("é") << u"USER josé"_s << character.arg(u"é"_s, u"00E9"_s);
    QTest::newRow("emoji") << u"NOOP 😀"_s << character.arg(u"😀"_s, u"1F600"_s);
    QTest::newRow("line separator") << u"NOOP \u2028"_s << character.arg(u"\u2028"_s, u"2028"_s);
    QTest::newRow("next line") << u"NOOP \u0085"_s << character.arg(u"\u0085"_s, u"0085"_s);
    QTest::newRow("255 octets") << u"NOOP "_s + QString(248, u'x') << QString();
    QTest::newRow("256 octets") << u"NOOP "_s + QString(249, u'x') << tooLong.arg(256);
    QTest::newRow("pasted, 40,000 characters") << QString(40000, u'y') << tooLong.arg(40002);
    QTest::newRow("Japanese counts in octets")
        << u"NOOP "_s + QString(125, u'あ') << tooLong.arg(257);
}

void TypedCommandTest::lineThatCannotGoOutIsRefused()
{
    QFETCH(QString, typed);
    QFETCH(QString, box);
    Dialogue d;
    loggedIn(d);
    const QString before = d.transcript();
    QCOMPARE(d.session.SendTypedCommand(typed), box.isEmpty());
    if (box.isEmpty()) {
        QCOMPARE(d.sent(), cp932::encode(typed) + "\r\n");
        return;
    }
    QCOMPARE(d.boxes.texts(), QStringList{box});
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.transcript(), before);
}

// After any login the buttons of the AUTHORIZATION state go, as the command table says.
void TypedCommandTest::loginLeavesNoLoginButton_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("APOP") << u"apop"_s;
    QTest::newRow("USER and PASS typed") << u"typed"_s;
}

void TypedCommandTest::loginLeavesNoLoginButton()
{
    QFETCH(QString, how);
    Dialogue d;
    d.fill(u"mrose"_s, u"tanstaaf"_s, u"pop.example"_s);
    d.start("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n");
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
    if (how == u"apop") {
        d.session.ComApopClick();
    } else {
        QVERIFY(d.session.SendTypedCommand(u"USER mrose"_s));
        d.server("+OK\r\n");
        QVERIFY(d.view.isButtonEnabled(CommandButton::ComPass));
        QVERIFY(d.session.SendTypedCommand(u"PASS tanstaaf"_s));
    }
    d.server("+OK maildrop has 1 message (369 octets)\r\n");
    QVERIFY(d.vars().LoggedIn);
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComUser));
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComPass));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComStat));
    QVERIFY(!d.view.menuAvailable.value(CommandId::Stls));
}

QTEST_GUILESS_MAIN(TypedCommandTest)
#include "TypedCommandTest.moc"
