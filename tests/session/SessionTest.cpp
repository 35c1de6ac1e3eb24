#include "protocol/StatReply.h"
#include "session/ServerAddress.h"
#include "support/CommentTexts.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString plainPasswordWarning =
    u"★パスワードは暗号化されずに送られました。途中の経路で読まれるおそれがあります"
    "（暗号化: STLS か SSL/TLS を選ぶと防げます）\r\n"_s;

QString buttonName(CommandButton button)
{
    return QString::fromUtf16(commandButton(button).objectName);
}

QStringList names(const QList<CommandButton>& buttons)
{
    QStringList out;
    for (CommandButton b : buttons)
        out.append(buttonName(b));
    return out;
}

// The buttons whose state went to `enabled` between two snapshots, in button order.
QStringList changed(const QMap<CommandButton, bool>& before, const QMap<CommandButton, bool>& after,
                    bool enabled)
{
    QStringList out;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (it.value() == enabled && before.value(it.key()) != enabled)
            out.append(buttonName(it.key()));
    return out;
}

// Brings a fresh dialogue to the point where the next reply answers `tag`.
void reach(Dialogue& d, const QString& tag)
{
    d.fill(u"alice"_s, u"secret"_s, u"pop.example"_s);
    if (tag.isEmpty())
        return;
    d.click(CommandButton::ComConnect);
    d.connected();
    if (tag == u"CONECT")
        return;
    d.server("+OK ready\r\n");
    d.click(CommandButton::ComUser);
    if (tag == u"USER")
        return;
    d.server("+OK\r\n");
    d.click(CommandButton::ComPass);
    if (tag == u"PASS")
        return;
    d.server("+OK\r\n");
    if (tag == u"STAT") {
        d.click(CommandButton::ComStat);
    } else if (tag == u"DELE") {
        // As the message list leaves it after listing message 12.
        d.view.messageList = {u"12 3456"_s};
        d.view.selected = 0;
        d.view.buttons[CommandButton::ComDele] = true;
        d.click(CommandButton::ComDele);
    } else if (tag == u"RSET") {
        d.click(CommandButton::ComRset);
    } else if (tag == u"OTHER") {
        d.click(CommandButton::ComNoop);
    } else if (tag == u"OTHER (TOP)") {
        // A multi-line reply: TOP of message 1, as the message list leaves it.
        d.view.messageList = {u"1 100"_s};
        d.view.selected = 0;
        d.view.buttons[CommandButton::ComTop] = true;
        d.click(CommandButton::ComTop);
    } else if (tag == u"QUIT") {
        d.click(CommandButton::ComQuit);
    }
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();

    void startChecks_data();
    void startChecks();
    void connectNotice_data();
    void connectNotice();
    void commandsAsSent_data();
    void commandsAsSent();
    void selectedMessageNumber_data();
    void selectedMessageNumber();
    void passMasking_data();
    void passMasking();
    void statStaysDisabledListSendsAgain();
    void checkAutoToggles();

    void fullAutoChain();
    void quitWithoutConnection();
    void errorTexts_data();
    void errorTexts();
    void closeEvent_data();
    void closeEvent();
    void secondStartWhileConnected();
    void newConnectionDecodesAfresh_data();
    void newConnectionDecodesAfresh();
    void formUnload_data();
    void formUnload();

    void eventsWaitForOpenBox();
    void lineBreakNotSent_data();
    void lineBreakNotSent();
    void lineBreakStopsAutoChain();
    void perMessageWithoutSelection_data();
    void perMessageWithoutSelection();
    void sendWithoutConnection_data();
    void sendWithoutConnection();

    void serverAddress_data();
    void serverAddress();
    void statCount_data();
    void statCount();
    void topBodyLineStartingWithErr();
    void unfinishedLineIsShownWhenTheConnectionEnds();
};

// ---- The dispatcher, one reply at a time --------------------------------------------

void SessionTest::dispatch_data()
{
    QTest::addColumn<QString>("tag"); // what the reply answers
    QTest::addColumn<bool>("help");   // comments switch
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("shown");   // what the transcript gains
    QTest::addColumn<QByteArray>("sent"); // what the client sends meanwhile
    QTest::addColumn<QString>("stateAfter");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QStringList>("enabled");  // buttons the reply enables
    QTest::addColumn<QStringList>("disabled"); // buttons it disables
    QTest::addColumn<int>("scrolls");          // caret moves to the end
    QTest::addColumn<bool>("closed");          // the client closed the socket
    QTest::addColumn<qint64>("mailCount");

    using L = QList<QByteArray>;
    const QStringList none;
    const QString starStat = u"★ユーザ認証に成功しました\r\n"_s;

    // Error replies: shown with an empty line, the tag stays, one scroll and no other.
    QTest::newRow("-ERR, logged out")
        << u"PASS"_s << true << false << L{"-ERR invalid password\r\n"}
        << u"-ERR invalid password\r\n\r\n"_s + expected::passRefused << QByteArray() << u"PASS"_s
        << false << none << none << 1 << false << qint64(0);
    QTest::newRow("-ERR, logged in")
        << u"DELE"_s << true << false << L{"-ERR no such message\r\n"}
        << u"-ERR no such message\r\n\r\n"_s + expected::noSuchMessage << QByteArray() << u"DELE"_s
        << true << QStringList{u"ComConnect"_s} << none << 1 << false << qint64(0);
    QTest::newRow("-ERR to STAT keeps STAT disabled")
        << u"STAT"_s << true << true << L{"-ERR locked\r\n"}
        << u"-ERR locked\r\n\r\n"_s + expected::refusedInTransaction(u"STAT"_s) << QByteArray()
        << u"STAT"_s << true << QStringList{u"ComConnect"_s} << none << 1 << false << qint64(0);
    QTest::newRow("lower-case -err is a reply")
        << u"PASS"_s << true << false << L{"-err whatever\r\n"}
        << (u"-err whatever\r\n"_s + starStat) << QByteArray() << u"PASS"_s << true
        << QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s} << none << 1 << false << qint64(0);
    // A reply line cut by chunk boundaries is still one reply: handled once it is whole.
    QTest::newRow("reply line in pieces, AUTO on")
        << u"PASS"_s << true << true << L{"+O", "K Logged", " in.\r\n"}
        << (u"+OK Logged in.\r\n"_s + starStat + u"STAT\r\n"_s) << QByteArray("STAT\r\n")
        << u"STAT"_s << true << QStringList{u"ComRset"_s, u"ComNoop"_s} << none << 2 << false
        << qint64(0);
    QTest::newRow("-ERR cut before its fourth byte")
        << u"DELE"_s << true << false << L{"-E", "RR no such message\r\n"}
        << u"-ERR no such message\r\n\r\n"_s + expected::noSuchMessage << QByteArray() << u"DELE"_s
        << true << QStringList{u"ComConnect"_s} << none << 1 << false << qint64(0);
    QTest::newRow("-ERR cut after its fourth byte")
        << u"DELE"_s << true << false << L{"-ERR", " no such message\r\n"}
        << u"-ERR no such message\r\n\r\n"_s + expected::noSuchMessage << QByteArray() << u"DELE"_s
        << true << QStringList{u"ComConnect"_s} << none << 1 << false << qint64(0);
    QTest::newRow("no bytes waiting")
        << u"CONECT"_s << true << true << L{""} << QString() << QByteArray() << u"CONECT"_s << false
        << none << none << 0 << false << qint64(0);

    // The greeting and the login.
    QTest::newRow("greeting") << u"CONECT"_s << true << false << L{"+OK ready\r\n"}
                              << u"+OK ready\r\n"_s + expected::greeting << QByteArray()
                              << u"CONECT"_s << false << QStringList{u"ComUser"_s, u"ComQuit"_s}
                              << none << 1 << false << qint64(0);
    QTest::newRow("greeting, AUTO") << u"CONECT"_s << true << true << L{"+OK ready\r\n"}
                                    << u"+OK ready\r\n"_s + expected::greeting + u"USER alice\r\n"_s
                                    << QByteArray("USER alice\r\n") << u"USER"_s << false
                                    << QStringList{u"ComQuit"_s} << none << 2 << false << qint64(0);
    QTest::newRow("USER") << u"USER"_s << true << false << L{"+OK\r\n"}
                          << u"+OK\r\n"_s + expected::userAccepted << QByteArray() << u"USER"_s
                          << false << QStringList{u"ComPass"_s} << none << 1 << false << qint64(0);
    QTest::newRow("USER, AUTO") << u"USER"_s << true << true << L{"+OK\r\n"}
                                << u"+OK\r\n"_s + expected::userAccepted + u"PASS *******\r\n"_s +
                                       plainPasswordWarning
                                << QByteArray("PASS secret\r\n") << u"PASS"_s << false << none
                                << none << 2 << false << qint64(0);
    QTest::newRow("PASS") << u"PASS"_s << true << false << L{"+OK logged in\r\n"}
                          << (u"+OK logged in\r\n"_s + starStat) << QByteArray() << u"PASS"_s
                          << true << QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s} << none
                          << 1 << false << qint64(0);
    QTest::newRow("PASS, comments off")
        << u"PASS"_s << false << false << L{"+OK logged in\r\n"} << u"+OK logged in\r\n"_s
        << QByteArray() << u"PASS"_s << true
        << QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s} << none << 1 << false << qint64(0);
    QTest::newRow("PASS, AUTO") << u"PASS"_s << true << true << L{"+OK\r\n"}
                                << (u"+OK\r\n"_s + starStat + u"STAT\r\n"_s)
                                << QByteArray("STAT\r\n") << u"STAT"_s << true
                                << QStringList{u"ComRset"_s, u"ComNoop"_s} << none << 2 << false
                                << qint64(0);

    // Commands on messages and the ones without a comment.
    QTest::newRow("DELE, MailNo 12")
        << u"DELE"_s << true << false << L{"+OK message 12 deleted\r\n"}
        << u"+OK message 12 deleted\r\n★12番のメールに削除フラグをたてました\r\n"_s << QByteArray()
        << u"DELE"_s << true << none << none << 1 << false << qint64(0);
    QTest::newRow("DELE, comments off")
        << u"DELE"_s << false << false << L{"+OK\r\n"} << u"+OK\r\n"_s << QByteArray() << u"DELE"_s
        << true << none << none << 1 << false << qint64(0);
    QTest::newRow("RSET") << u"RSET"_s << true << false << L{"+OK\r\n"}
                          << u"+OK\r\n★全ての削除フラグを取り除きました\r\n"_s << QByteArray()
                          << u"RSET"_s << true << none << none << 1 << false << qint64(0);
    QTest::newRow("NOOP, shown in code page 932")
        << u"OTHER"_s << true << false << L{"+OK \x82\xa0\x81\x60\r\n"} << u"+OK あ～\r\n"_s
        << QByteArray() << u"OTHER"_s << true << none << none << 1 << false << qint64(0);
    QTest::newRow("TOP in three chunks")
        << u"OTHER (TOP)"_s << true << true
        << L{"+OK\r\nSubject: hi\r", "\nFrom: a@example\r\n\r\nline 1\r\n", ".\r\n"}
        << u"+OK\r\nSubject: hi\r\nFrom: a@example\r\n\r\nline 1\r\n.\r\n"_s << QByteArray()
        << u"OTHER"_s << true << none << none << 3 << false << qint64(0);
    QTest::newRow("TOP, a double-byte character cut between chunks")
        << u"OTHER (TOP)"_s << true << false << L{"+OK\r\nSubject: \x82", "\xa0\r\n.\r\n"}
        << u"+OK\r\nSubject: あ\r\n.\r\n"_s << QByteArray() << u"OTHER"_s << true << none << none
        << 2 << false << qint64(0);

    // STAT: the count, its comment, and the logout on an empty mailbox.
    QTest::newRow("STAT 3") << u"STAT"_s << true << false << L{"+OK 3 1234\r\n"}
                            << u"+OK 3 1234\r\n★3通の新着メッセージがあります\r\n"_s << QByteArray()
                            << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none
                            << 1 << false << qint64(3);
    QTest::newRow("STAT 3, comments off")
        << u"STAT"_s << false << true << L{"+OK 3 1234\r\n"} << u"+OK 3 1234\r\n"_s << QByteArray()
        << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none << 1 << false
        << qint64(3);
    QTest::newRow("STAT 0, AUTO: logout")
        << u"STAT"_s << true << true << L{"+OK 0 0\r\n"}
        << u"+OK 0 0\r\n★新着メールはありませんでした。ログアウトします。\r\nQUIT\r\n"_s
        << QByteArray("QUIT\r\n") << u"QUIT"_s << false << QStringList{u"ComConnect"_s}
        << QStringList{u"ComRset"_s, u"ComNoop"_s, u"ComQuit"_s} << 2 << false << qint64(0);
    QTest::newRow("STAT 0, AUTO, comments off: stays")
        << u"STAT"_s << false << true << L{"+OK 0 0\r\n"} << u"+OK 0 0\r\n"_s << QByteArray()
        << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none << 1 << false
        << qint64(0);
    QTest::newRow("STAT 0, AUTO off: no comment")
        << u"STAT"_s << true << false << L{"+OK 0 0\r\n"} << u"+OK 0 0\r\n"_s << QByteArray()
        << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none << 1 << false
        << qint64(0);
    QTest::newRow("STAT above 16 bits")
        << u"STAT"_s << true << false << L{"+OK 40000 9999999\r\n"}
        << u"+OK 40000 9999999\r\n★40000通の新着メッセージがあります\r\n"_s << QByteArray()
        << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none << 1 << false
        << qint64(40000);
    QTest::newRow("STAT unreadable, AUTO: no logout")
        << u"STAT"_s << true << true << L{"+OK mailbox ready\r\n"} << u"+OK mailbox ready\r\n"_s
        << QByteArray() << u"STAT"_s << true << QStringList{u"ComStat"_s, u"ComList"_s} << none << 1
        << false << qint64(0);

    QTest::newRow("QUIT") << u"QUIT"_s << true << false << L{"+OK bye\r\n"} << u"+OK bye\r\n\r\n"_s
                          << QByteArray() << u"QUIT"_s << false << none << none << 1 << true
                          << qint64(0);
    QTest::newRow("empty tag") << QString() << true << true << L{"+OK hello\r\n"} << QString()
                               << QByteArray() << QString() << false << none << none << 1 << false
                               << qint64(0);
}

void SessionTest::dispatch()
{
    QFETCH(QString, tag);
    QFETCH(bool, help);
    QFETCH(bool, autoMode);
    QFETCH(QList<QByteArray>, chunks);

    Dialogue d;
    reach(d, tag);
    QCOMPARE(d.state(), tag.section(u' ', 0, 0));
    d.view.help = help;
    if (autoMode)
        d.session.CheckAutoClick();
    d.sent();
    const qsizetype before = d.transcript().size();
    const QMap<CommandButton, bool> buttonsBefore = d.view.buttons;
    const qsizetype callsBefore = d.socket.calls.size();
    d.view.caretAtEnd = false;
    d.view.scrolls = 0;

    for (const QByteArray& chunk : chunks)
        d.server(chunk);

    QTEST(d.transcript().mid(before), "shown");
    QTEST(d.sent(), "sent");
    QTEST(d.state(), "stateAfter");
    QTEST(d.vars().LoggedIn, "loggedIn");
    QTEST(changed(buttonsBefore, d.view.buttons, true), "enabled");
    QTEST(changed(buttonsBefore, d.view.buttons, false), "disabled");
    QTEST(d.view.scrolls, "scrolls");
    QFETCH(int, scrolls);
    QCOMPARE(d.view.caretAtEnd, scrolls > 0);
    QTEST(d.socket.calls.mid(callsBefore).contains(u"Close"_s), "closed");
    QTEST(d.vars().MailCount, "mailCount");
    QVERIFY(d.boxes.boxes.isEmpty());
}

// ---- Start button and the connection notice -------------------------------------------

void SessionTest::startChecks_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("warning"); // empty: the connection starts
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("all empty") << QString() << QString() << QString()
                               << u"ユーザ名が入力されていません"_s << QString() << 0;
    QTest::newRow("password empty") << u"alice"_s << QString() << u"pop.example"_s
                                    << u"パスワードが入力されていません"_s << QString() << 0;
    QTest::newRow("server empty") << u"alice"_s << u"secret"_s << QString()
                                  << u"POP3サーバが入力されていません"_s << QString() << 0;
    QTest::newRow("blanks pass") << u" "_s << u" "_s << u" "_s << QString() << u" "_s << 110;
    QTest::newRow("host") << u"alice"_s << u"secret"_s << u"pop.example"_s << QString()
                          << u"pop.example"_s << 110;
    QTest::newRow("host and port") << u"alice"_s << u"secret"_s << u"localhost:11110"_s << QString()
                                   << u"localhost"_s << 11110;
    QTest::newRow("IPv6 and port")
        << u"alice"_s << u"secret"_s << u"[::1]:2110"_s << QString() << u"::1"_s << 2110;
    QTest::newRow("bad port")
        << u"alice"_s << u"secret"_s << u"pop.example:pop3"_s
        << u"POP3サーバの指定が正しくありません（ホスト名、またはホスト名:ポート番号で入力して"
           u"ください）"_s
        << QString() << 0;
}

void SessionTest::startChecks()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, server);
    QFETCH(QString, warning);

    Dialogue d;
    d.fill(user, password, server);
    d.view.messageList = {u"1 120"_s};
    d.view.selected = 0;
    QVERIFY(d.click(CommandButton::ComConnect));

    if (!warning.isEmpty()) {
        QCOMPARE(d.boxes.texts(), QStringList{warning});
        QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
        // Nothing else changes: socket, list, buttons and tag stay as they were.
        QVERIFY(d.socket.calls.isEmpty());
        QCOMPARE(d.view.messageList, QStringList{u"1 120"_s});
        QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect));
        QCOMPARE(d.state(), QString());
        return;
    }
    QVERIFY(d.boxes.boxes.isEmpty());
    QCOMPARE(d.socket.calls, (QStringList{u"Close"_s, u"Connect"_s}));
    QTEST(d.socket.RemoteHost, "host");
    QFETCH(int, port);
    QCOMPARE(int(d.socket.RemotePort), port);
    QVERIFY(d.view.messageList.isEmpty());
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComConnect));
    QCOMPARE(d.state(), u"CONECT"_s);
    QVERIFY(!d.vars().LoggedIn);
}

void SessionTest::connectNotice_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("transcript");

    QTest::newRow("comments on") << u"pop.example"_s << true
                                 << u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n\r\n"_s;
    QTest::newRow("with a port")
        << u"localhost:11110"_s << true
        << u"★POP3サーバ(localhost:11110)と11110ポートで接続しました\r\n\r\n"_s;
    QTest::newRow("comments off") << u"pop.example"_s << false << QString();
}

void SessionTest::connectNotice()
{
    QFETCH(QString, server);
    QFETCH(bool, help);

    Dialogue d;
    d.fill(u"alice"_s, u"secret"_s, server);
    d.view.transcript = u"whatever was there\r\n"_s;
    d.view.help = help;
    d.click(CommandButton::ComConnect);
    d.connected();
    QTEST(d.transcript(), "transcript");
    QVERIFY(d.view.caretAtEnd);
}

// ---- Commands ---------------------------------------------------------------------

void SessionTest::commandsAsSent_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("entry"); // the selected ComboML entry
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("disablesItself");
    QTest::addColumn<int>("mailNo");

    auto row = [](const char* name, CommandButton b, const QString& entry, const char* bytes,
                  const QString& tag, bool self, int mailNo) {
        QTest::newRow(name) << int(b) << entry << QByteArray(bytes) << tag << self << mailNo;
    };
    row("STAT", CommandButton::ComStat, {}, "STAT\r\n", u"STAT"_s, true, 0);
    row("LIST", CommandButton::ComList, {}, "LIST\r\n", u"LIST"_s, false, 0);
    row("RSET", CommandButton::ComRset, {}, "RSET\r\n", u"RSET"_s, false, 0);
    row("NOOP", CommandButton::ComNoop, {}, "NOOP\r\n", u"OTHER"_s, false, 0);
    row("DELE n", CommandButton::ComDele, u"12 3456"_s, "DELE 12\r\n", u"DELE"_s, false, 12);
    row("TOP n 5", CommandButton::ComTop, u"12 3456"_s, "TOP 12 5\r\n", u"OTHER"_s, false, 12);
    row("UIDL n", CommandButton::ComUidl, u"12 3456"_s, "UIDL 12\r\n", u"OTHER"_s, false, 12);
    row("LIST n", CommandButton::ComList2, u"12 3456"_s, "LIST 12\r\n", u"OTHER"_s, false, 12);
    row("DELE above 16 bits", CommandButton::ComDele, u"40000 5"_s, "DELE 40000\r\n", u"DELE"_s,
        false, 40000);
}

void SessionTest::commandsAsSent()
{
    QFETCH(int, button);
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    const auto b = CommandButton(button);

    Dialogue d;
    d.login();
    d.view.messageList = {u"1 100"_s, entry};
    d.view.selected = 1;
    d.view.buttons[b] = true;
    const qsizetype before = d.transcript().size();

    QVERIFY(d.click(b));
    QCOMPARE(d.sent(), bytes);
    // The echo comes first, then the caret moves so that it shows.
    QCOMPARE(d.transcript().mid(before), QString::fromLatin1(bytes));
    QVERIFY(d.view.caretAtEnd);
    QTEST(d.state(), "tag");
    QFETCH(bool, disablesItself);
    QCOMPARE(d.view.isButtonEnabled(b), !disablesItself);
    QTEST(d.vars().MailNo, "mailNo");
}

void SessionTest::selectedMessageNumber_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("number"); // -1: none

    QTest::newRow("7 120") << QStringList{u"7 120"_s} << 0 << 7;
    QTest::newRow("second entry") << QStringList{u"1 5"_s, u"12 3456"_s} << 1 << 12;
    QTest::newRow("leading zeros") << QStringList{u"007 5"_s} << 0 << 7;
    QTest::newRow("above 16 bits") << QStringList{u"70000 5"_s} << 0 << 70000;
    QTest::newRow("nothing selected") << QStringList{u"7 120"_s} << -1 << -1;
    QTest::newRow("empty list") << QStringList() << -1 << -1;
    QTest::newRow("no blank") << QStringList{u"7"_s} << 0 << -1;
    QTest::newRow("no number") << QStringList{u"x 120"_s} << 0 << -1;
    QTest::newRow("beyond int") << QStringList{u"99999999999 5"_s} << 0 << -1;
}

void SessionTest::selectedMessageNumber()
{
    QFETCH(QStringList, list);
    QFETCH(int, selected);
    QFETCH(int, number);

    Dialogue d;
    d.view.messageList = list;
    d.view.selected = selected;
    QCOMPARE(d.session.SelectedMessageNumber().value_or(-1), number);
}

void SessionTest::passMasking_data()
{
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("echo");

    QTest::newRow("masked") << true << u"secret"_s << QByteArray("PASS secret\r\n")
                            << u"PASS *******\r\n"_s;
    QTest::newRow("masked, long") << true << u"a much longer secret"_s
                                  << QByteArray("PASS a much longer secret\r\n")
                                  << u"PASS *******\r\n"_s;
    QTest::newRow("shown") << false << u"secret"_s << QByteArray("PASS secret\r\n")
                           << u"PASS secret\r\n"_s;
    QTest::newRow("one blank") << false << u" "_s << QByteArray("PASS  \r\n") << u"PASS  \r\n"_s;
    QTest::newRow("code page 932")
        << false << u"ユーザ"_s << QByteArray("PASS \x83\x86\x81\x5b\x83\x55\r\n")
        << u"PASS ユーザ\r\n"_s;
}

void SessionTest::passMasking()
{
    QFETCH(bool, masked);
    QFETCH(QString, password);

    Dialogue d;
    d.view.passwordMasked = masked;
    // On this machine: no warning about a password sent in the clear follows the echo.
    d.fill(u"alice"_s, password, u"127.0.0.1"_s);
    d.start();
    QVERIFY(d.click(CommandButton::ComUser));
    QCOMPARE(d.sent(), "USER alice\r\n");
    d.server("+OK\r\n");
    QVERIFY(d.click(CommandButton::ComPass));
    QTEST(d.sent(), "bytes"); // the server gets the real password
    QFETCH(QString, echo);
    QVERIFY2(d.transcript().endsWith(echo), qPrintable(d.transcript()));
    if (masked)
        QVERIFY(!d.transcript().contains(u"secret"_s));
    QVERIFY(d.view.caretAtEnd);
    QCOMPARE(d.state(), u"PASS"_s);
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComPass));
}

void SessionTest::statStaysDisabledListSendsAgain()
{
    Dialogue d;
    d.login();
    QVERIFY(d.click(CommandButton::ComStat));
    QVERIFY(!d.click(CommandButton::ComStat));
    d.server("+OK 2 320\r\n");
    QVERIFY(d.click(CommandButton::ComList));
    QVERIFY(d.click(CommandButton::ComList));
    QCOMPARE(d.sent(), "STAT\r\nLIST\r\nLIST\r\n");
}

void SessionTest::checkAutoToggles()
{
    Dialogue d;
    d.session.CheckAutoClick();
    QVERIFY(d.vars().AutoMode);
    QVERIFY(d.view.checkAuto);
    d.session.CheckAutoClick();
    QVERIFY(!d.vars().AutoMode);
    QVERIFY(!d.view.checkAuto);
}

// ---- Whole dialogues ----------------------------------------------------------------

void SessionTest::fullAutoChain()
{
    Dialogue d;
    d.fill(u"alice"_s, u"secret"_s, u"pop.example"_s);
    d.session.CheckAutoClick();
    // One press; each reply sends the next command by itself.
    QVERIFY(d.script(u"[ComConnect]\n"
                     u"S: +OK POP3 ready\n"
                     u"C: USER alice\n"
                     u"S: +OK\n"
                     u"C: PASS secret\n"
                     u"S: +OK Logged in.\n"
                     u"C: STAT"_s));
    QVERIFY(d.vars().LoggedIn);
    QVERIFY(d.script(u"S: +OK 0 0\n"
                     u"C: QUIT\n"
                     u"S: +OK Logging out."_s));

    QCOMPARE(d.transcript(), u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n\r\n"
                             u"+OK POP3 ready\r\n"_s +
                                 expected::greeting + u"USER alice\r\n+OK\r\n"_s +
                                 expected::userAccepted + u"PASS *******\r\n"_s +
                                 plainPasswordWarning +
                                 u"+OK Logged in.\r\n"
                                 u"★ユーザ認証に成功しました\r\n"
                                 u"STAT\r\n"
                                 u"+OK 0 0\r\n"
                                 u"★新着メールはありませんでした。ログアウトします。\r\n"
                                 u"QUIT\r\n"
                                 u"+OK Logging out.\r\n\r\n"_s);
    QCOMPARE(d.socket.calls.last(), u"Close"_s);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
    QCOMPARE(d.state(), u"QUIT"_s);
    QVERIFY(!d.vars().LoggedIn);
    QVERIFY(d.boxes.boxes.isEmpty());
}

void SessionTest::quitWithoutConnection()
{
    Dialogue d;
    d.view.transcript = u"old\r\n"_s;
    d.session.ComQuitClick();
    QCOMPARE(d.transcript(), u"old\r\nQUIT\r\n"_s);
    QVERIFY(d.boxes.boxes.isEmpty());
    QCOMPARE(d.sent(), "");
    QCOMPARE(d.state(), u"QUIT"_s);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
}

void SessionTest::errorTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("10060") << 10060 << u"Connection timed out"_s;
    QTest::newRow("11001") << 11001 << u"Host not found"_s;
    QTest::newRow("10061") << 10061 << u"Winsock Error 10061"_s;
    QTest::newRow("negative") << -1 << u"Winsock Error -1"_s;
}

void SessionTest::errorTexts()
{
    QFETCH(int, number);
    Dialogue d;
    d.login();
    const QString transcript = d.transcript();
    bool resetWhileShown = true;
    d.boxes.whileShown = [&] {
        resetWhileShown = d.view.isButtonEnabled(CommandButton::ComConnect);
    };
    d.socket.calls.clear();
    d.socket.error(number);

    QCOMPARE(d.boxes.boxes.size(), 1);
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Error);
    QTEST(d.boxes.boxes.first().text, "text");
    QVERIFY(!resetWhileShown); // the buttons are reset once the box is closed
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
    QVERIFY(!d.vars().LoggedIn);
    QCOMPARE(d.socket.calls, QStringList{u"Close"_s});
    QCOMPARE(d.transcript(), transcript);
}

void SessionTest::closeEvent_data()
{
    QTest::addColumn<QString>("steps"); // after the login
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("state");

    QTest::newRow("logged in") << QString()
                               << QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s,
                                              u"ComQuit"_s}
                               << u"PASS"_s;
    QTest::newRow("listed: every command on")
        << u"[ComStat]\nC: STAT\nS: +OK 1 120\n[ComList]\nC: LIST\nS: +OK\nS: 1 120\nS: ."_s
        << QStringList{u"ComStat"_s, u"ComList"_s, u"ComRetr"_s, u"ComList2"_s, u"ComUidl"_s,
                       u"ComTop"_s,  u"ComDele"_s, u"ComRset"_s, u"ComNoop"_s,  u"ComQuit"_s}
        << u"NEXTL"_s;
}

void SessionTest::closeEvent()
{
    QFETCH(QString, steps);
    Dialogue d;
    d.login();
    QVERIFY(d.script(steps));
    QTEST(names(d.view.enabledButtons()), "before");
    const QString transcript = d.transcript();
    d.socket.calls.clear();
    d.socket.serverClose();

    QCOMPARE(d.boxes.texts(), QStringList{u"サーバとの接続が切断されました"_s});
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
    QVERIFY(!d.vars().LoggedIn);
    QCOMPARE(d.socket.calls, QStringList{u"Close"_s});
    QCOMPARE(d.transcript(), transcript);
    QTEST(d.state(), "state");
}

void SessionTest::secondStartWhileConnected()
{
    Dialogue d;
    d.login();
    d.click(CommandButton::ComStat);
    d.server("+OK 2 320\r\n");
    d.view.messageList = {u"1 120"_s, u"2 200"_s};
    d.view.selected = 0;
    d.server("-ERR anything\r\n"); // a failure while logged in offers a fresh start
    const QMap<CommandButton, bool> before = d.view.buttons;
    QVERIFY(before.value(CommandButton::ComConnect));
    d.socket.calls.clear();

    QVERIFY(d.click(CommandButton::ComConnect));
    QCOMPARE(d.socket.calls, (QStringList{u"Close"_s, u"Connect"_s}));
    QVERIFY(d.boxes.boxes.isEmpty());
    QVERIFY(d.view.messageList.isEmpty());
    QVERIFY(!d.vars().LoggedIn);
    QCOMPARE(d.state(), u"CONECT"_s);
    QCOMPARE(changed(before, d.view.buttons, true), QStringList());
    QCOMPARE(changed(before, d.view.buttons, false), QStringList{u"ComConnect"_s});

    d.connected("+OK again\r\n");
    QVERIFY(d.transcript().endsWith(u"ポートで接続しました\r\n\r\n+OK again\r\n"_s +
                                    expected::greeting));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

// A reply cut inside a double-byte character, then the connection lost: nothing of the
// lost byte may show before the next connection's greeting.
void SessionTest::newConnectionDecodesAfresh_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("server closes") << u"close"_s;
    QTest::newRow("socket error") << u"error"_s;
    QTest::newRow("開始 again") << u"start"_s;
}

void SessionTest::newConnectionDecodesAfresh()
{
    QFETCH(QString, end);
    Dialogue d;
    d.login();
    // The refusal while logged in offers 開始 again.
    QVERIFY(d.script(u"[ComNoop]\nC: NOOP\nS: -ERR busy\n[ComNoop]\nC: NOOP"_s));
    d.server("+OK \x82"); // the first byte of あ; the rest never comes
    if (end == u"close")
        d.socket.serverClose();
    else if (end == u"error")
        d.socket.error(Winsock::ConnectionReset);

    QVERIFY(d.script(u"[ComConnect]\nS: +OK ready"_s));
    QCOMPARE(d.transcript(),
             u"★POP3サーバ(pop.example)と110ポートで接続しました\r\n\r\n+OK ready\r\n"_s +
                 expected::greeting);
}

void SessionTest::formUnload_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged in") << true;
    QTest::newRow("no connection") << false;
}

void SessionTest::formUnload()
{
    QFETCH(bool, loggedIn);
    Dialogue d;
    if (loggedIn)
        d.login();
    const QString transcript = d.transcript();
    d.socket.calls.clear();

    d.session.FormUnload();
    QCOMPARE(d.sent(), loggedIn ? QByteArray("QUIT\r\n") : QByteArray());
    QCOMPARE(d.socket.calls, (QStringList{u"SendData"_s, u"Close"_s}));
    QCOMPARE(d.transcript(), transcript);
    QVERIFY(d.boxes.boxes.isEmpty());
}

// ---- Events while a box waits, and the mended inputs ----------------------------------

void SessionTest::eventsWaitForOpenBox()
{
    Dialogue d;
    d.login();
    d.click(CommandButton::ComNoop);
    const QString transcript = d.transcript();
    QString seenWhileShown;
    bool raised = false;
    d.boxes.whileShown = [&] {
        if (std::exchange(raised, true))
            return;
        // The reply to NOOP and the server's hang-up arrive while the box waits.
        d.server("+OK\r\n");
        d.socket.serverClose();
        seenWhileShown = d.transcript();
    };
    d.view.buttons[CommandButton::ComDele] = true;
    d.click(CommandButton::ComDele); // nothing selected: a box

    QCOMPARE(seenWhileShown, transcript);
    // Afterwards, in order: the reply under the tag in place, then the hang-up.
    QCOMPARE(d.transcript(), transcript + u"+OK\r\n"_s);
    QCOMPARE(d.boxes.texts().size(), 2);
    QCOMPARE(d.boxes.texts().last(), u"サーバとの接続が切断されました"_s);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
}

void SessionTest::lineBreakNotSent_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("warning");

    QTest::newRow("user with LF") << u"alice\nDELE 1"_s << u"secret"_s
                                  << int(CommandButton::ComUser)
                                  << u"ユーザ名に改行を含めることはできません"_s;
    QTest::newRow("user with CR") << u"alice\r"_s << u"secret"_s << int(CommandButton::ComUser)
                                  << u"ユーザ名に改行を含めることはできません"_s;
    QTest::newRow("password with CR LF")
        << u"alice"_s << u"se\r\ncret"_s << int(CommandButton::ComPass)
        << u"パスワードに改行を含めることはできません"_s;
}

void SessionTest::lineBreakNotSent()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, button);
    const auto b = CommandButton(button);

    Dialogue d;
    reach(d, b == CommandButton::ComUser ? u"CONECT"_s : u"USER"_s);
    d.server("+OK\r\n");
    d.fill(user, password, u"pop.example"_s);
    d.sent();
    const QString transcript = d.transcript();
    const QString state = d.state();

    QVERIFY(d.click(b));
    QFETCH(QString, warning);
    QCOMPARE(d.boxes.texts(), QStringList{warning});
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
    QCOMPARE(d.sent(), "");
    QCOMPARE(d.transcript(), transcript);
    QCOMPARE(d.state(), state);
    QVERIFY(d.view.isButtonEnabled(b)); // mend the box and press again
}

void SessionTest::lineBreakStopsAutoChain()
{
    Dialogue d;
    d.fill(u"alice\r\n"_s, u"secret"_s, u"pop.example"_s);
    d.session.CheckAutoClick();
    d.start();
    QCOMPARE(d.boxes.texts(), QStringList{u"ユーザ名に改行を含めることはできません"_s});
    QCOMPARE(d.sent(), "");
    QCOMPARE(d.state(), u"CONECT"_s);
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

void SessionTest::perMessageWithoutSelection_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("warning");
    const QString none = u"メールが選択されていません（「LIST」でメールの一覧を取得してから選んで"
                         u"ください）"_s;
    const QString unusable = u"選択されたメールの番号は扱えません"_s;
    QTest::newRow("DELE, list emptied")
        << int(CommandButton::ComDele) << QStringList() << -1 << none;
    QTest::newRow("LIST n, nothing selected")
        << int(CommandButton::ComList2) << QStringList{u"1 100"_s} << -1 << none;
    QTest::newRow("UIDL, no number")
        << int(CommandButton::ComUidl) << QStringList{u"x 100"_s} << 0 << unusable;
    QTest::newRow("TOP, no blank")
        << int(CommandButton::ComTop) << QStringList{u"100"_s} << 0 << unusable;
    QTest::newRow("DELE, number beyond int")
        << int(CommandButton::ComDele) << QStringList{u"123456789012 1"_s} << 0 << unusable;
}

void SessionTest::perMessageWithoutSelection()
{
    QFETCH(int, button);
    QFETCH(QStringList, list);
    QFETCH(int, selected);
    const auto b = CommandButton(button);

    Dialogue d;
    reach(d, u"DELE"_s);
    d.server("+OK\r\n");
    d.view.messageList = list;
    d.view.selected = selected;
    d.view.buttons[b] = true;
    d.sent();
    const QString transcript = d.transcript();

    QVERIFY(d.click(b));
    QCOMPARE(d.sent(), "");
    QCOMPARE(d.transcript(), transcript);
    QCOMPARE(d.state(), u"DELE"_s);
    QCOMPARE(d.vars().MailNo, 12);
    QFETCH(QString, warning);
    QCOMPARE(d.boxes.texts(), QStringList{warning});
}

void SessionTest::sendWithoutConnection_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("echo");
    QTest::newRow("USER") << int(CommandButton::ComUser) << u"USER alice\r\n"_s;
    QTest::newRow("PASS") << int(CommandButton::ComPass) << u"PASS *******\r\n"_s;
    QTest::newRow("STAT") << int(CommandButton::ComStat) << u"STAT\r\n"_s;
    QTest::newRow("LIST") << int(CommandButton::ComList) << u"LIST\r\n"_s;
    QTest::newRow("RSET") << int(CommandButton::ComRset) << u"RSET\r\n"_s;
    QTest::newRow("NOOP") << int(CommandButton::ComNoop) << u"NOOP\r\n"_s;
    QTest::newRow("DELE n") << int(CommandButton::ComDele) << u"DELE 2\r\n"_s;
    QTest::newRow("TOP n 5") << int(CommandButton::ComTop) << u"TOP 2 5\r\n"_s;
}

void SessionTest::sendWithoutConnection()
{
    QFETCH(int, button);
    const auto b = CommandButton(button);

    // Started again while logged in: the old connection is gone, the new one not yet open,
    // and the buttons of the old one are still enabled.
    Dialogue d;
    d.login();
    d.server("-ERR anything\r\n");
    d.click(CommandButton::ComConnect);
    d.view.messageList = {u"2 200"_s};
    d.view.selected = 0;
    d.view.buttons[b] = true;
    const QString transcript = d.transcript();

    QVERIFY(d.click(b));
    QTEST(d.transcript().mid(transcript.size()), "echo"); // the echo stays
    QCOMPARE(d.sent(), "");
    QCOMPARE(d.boxes.texts(),
             QStringList{u"サーバに接続されていません。「開始」を押して接続してください。"_s});
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Warning);
    // The command was not sent, so the greeting still finds its own tag.
    QCOMPARE(d.state(), u"CONECT"_s);
    d.connected("+OK ready\r\n");
    QVERIFY(d.transcript().endsWith(u"+OK ready\r\n"_s + expected::greeting));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

// ---- Plain parsers ------------------------------------------------------------------

void SessionTest::serverAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("portGiven");

    QTest::newRow("host") << u"pop.example"_s << true << u"pop.example"_s << 110 << false;
    QTest::newRow("host:port") << u"localhost:11110"_s << true << u"localhost"_s << 11110 << true;
    QTest::newRow("address:port") << u"127.0.0.1:110"_s << true << u"127.0.0.1"_s << 110 << true;
    QTest::newRow("leading zero") << u"h:0110"_s << true << u"h"_s << 110 << true;
    QTest::newRow("port 1") << u"h:1"_s << true << u"h"_s << 1 << true;
    QTest::newRow("port 65535") << u"h:65535"_s << true << u"h"_s << 65535 << true;
    QTest::newRow("[IPv6]:port") << u"[::1]:2110"_s << true << u"::1"_s << 2110 << true;
    QTest::newRow("[IPv6]") << u"[fe80::1]"_s << true << u"fe80::1"_s << 110 << false;
    QTest::newRow("bare IPv6") << u"2001:db8::1"_s << true << u"2001:db8::1"_s << 110 << false;
    QTest::newRow("blank host") << u" "_s << true << u" "_s << 110 << false;
    QTest::newRow("empty") << QString() << false << QString() << 0 << false;
    QTest::newRow("port 0") << u"h:0"_s << false << QString() << 0 << false;
    QTest::newRow("port 65536") << u"h:65536"_s << false << QString() << 0 << false;
    QTest::newRow("port too long") << u"h:0000110"_s << false << QString() << 0 << false;
    QTest::newRow("port name") << u"h:pop3"_s << false << QString() << 0 << false;
    QTest::newRow("port signed") << u"h:+110"_s << false << QString() << 0 << false;
    QTest::newRow("port full-width") << u"h:１１０"_s << false << QString() << 0 << false;
    QTest::newRow("empty port") << u"h:"_s << false << QString() << 0 << false;
    QTest::newRow("no host") << u":110"_s << false << QString() << 0 << false;
    QTest::newRow("open bracket") << u"[::1:110"_s << false << QString() << 0 << false;
    QTest::newRow("not IPv6 in brackets")
        << u"[pop.example]:110"_s << false << QString() << 0 << false;
    QTest::newRow("junk after bracket") << u"[::1]110"_s << false << QString() << 0 << false;
    QTest::newRow("[IPv6] bad port") << u"[::1]:x"_s << false << QString() << 0 << false;
}

void SessionTest::serverAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<ServerAddress> a = parseServerAddress(text);
    QCOMPARE(a.has_value(), valid);
    if (!a)
        return;
    QTEST(a->host, "host");
    QTEST(int(a->port), "port");
    QTEST(a->portGiven, "portGiven");
}

void SessionTest::statCount_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("count"); // -1: none

    QTest::newRow("RFC form") << QByteArray("+OK 2 320\r\n") << qint64(2);
    QTest::newRow("zero") << QByteArray("+OK 0 0\r\n") << qint64(0);
    QTest::newRow("no size") << QByteArray("+OK 7\r\n") << qint64(7);
    QTest::newRow("no line end") << QByteArray("+OK 7") << qint64(7);
    QTest::newRow("LF only") << QByteArray("+OK 7\n") << qint64(7);
    QTest::newRow("blank in next line") << QByteArray("+OK 7\r\nx y\r\n") << qint64(7);
    QTest::newRow("above 16 bits") << QByteArray("+OK 40000 1\r\n") << qint64(40000);
    QTest::newRow("bare +OK") << QByteArray("+OK\r\n") << qint64(-1);
    QTest::newRow("short") << QByteArray("+OK") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("two blanks") << QByteArray("+OK  2 320\r\n") << qint64(-1);
    QTest::newRow("text") << QByteArray("+OK mailbox has 2\r\n") << qint64(-1);
    QTest::newRow("sign") << QByteArray("+OK -2 0\r\n") << qint64(-1);
    QTest::newRow("digits then text") << QByteArray("+OK 2x 320\r\n") << qint64(-1);
    QTest::newRow("beyond 64 bits") << QByteArray("+OK 99999999999999999999 1\r\n") << qint64(-1);
    QTest::newRow("64-bit max") << QByteArray("+OK 9223372036854775807 1\r\n")
                                << qint64(9223372036854775807LL);
}

void SessionTest::statCount()
{
    QFETCH(QByteArray, reply);
    QTEST(parseStatCount(reply).value_or(-1), "count");
}

QTEST_GUILESS_MAIN(SessionTest)
// A TOP reply is shown chunk by chunk; a body line that begins with "-ERR" and happens to
// start a chunk is part of it. After the final "." a "-ERR" is a reply again.
void SessionTest::topBodyLineStartingWithErr()
{
    Dialogue d;
    d.login();
    d.view.messageList = {u"1 120"_s};
    d.view.selected = 0;
    d.view.setButtonEnabled(CommandButton::ComTop, true);
    d.view.setButtonEnabled(CommandButton::ComConnect, false);
    QVERIFY(d.click(CommandButton::ComTop));
    QCOMPARE(d.sent(), QByteArray("TOP 1 5\r\n"));
    const QString before = d.transcript();
    d.server("+OK\r\nSubject: x\r\n\r\n");
    d.server("-ERR is only text here\r\n.");
    d.server("\r\n");
    QCOMPARE(d.transcript(),
             before + u"+OK\r\nSubject: x\r\n\r\n-ERR is only text here\r\n.\r\n"_s);
    QVERIFY(!d.view.isButtonEnabled(CommandButton::ComConnect));

    d.server("-ERR Disconnected for inactivity.\r\n");
    QVERIFY(d.transcript().endsWith(u"-ERR Disconnected for inactivity.\r\n\r\n"_s +
                                    expected::unaskedRefusal));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect));
}

// A first line that never gets its end waits for it; when the connection ends instead,
// what came is still shown.
void SessionTest::unfinishedLineIsShownWhenTheConnectionEnds()
{
    Dialogue d;
    d.start();
    const QString before = d.transcript();
    d.server("+OK bye for");
    QCOMPARE(d.transcript(), before);
    d.socket.serverClose();
    QCOMPARE(d.transcript(), before + u"+OK bye for"_s);
    QCOMPARE(d.boxes.texts(), QStringList{u"サーバとの接続が切断されました"_s});
}

#include "SessionTest.moc"
