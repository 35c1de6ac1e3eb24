// The コマンド menu's APOP and 任意のコマンド, and the status bar's count of marked messages,
// in the real window over an in-process socket: the session decides, the window shows.
#include "accounts/Application.h"
#include "common/EventGate.h"
#include "session/Commands.h"
#include "support/CommentTexts.h"
#include "support/FakeWindow.h"
#include "ui/FormMain.h"
#include "ui/TypedCommandDialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray rfcGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";

struct Window : FakeWindow {
    Window() : FakeWindow(u"mrose"_s, u"tanstaaf"_s) {}
};

} // namespace

class CommandMenuTest : public QObject {
    Q_OBJECT
private slots:
    void apopItemFollowsTheGreeting_data();
    void apopItemFollowsTheGreeting();
    void statusBarCountsMarkedMessages();
    void typedCommandBoxSendsThroughTheSession();
    void typedCommandBoxWithoutConnection();
};

void CommandMenuTest::apopItemFollowsTheGreeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("why"); // the tip's first line, when disabled
    QTest::newRow("a time stamp") << rfcGreeting << true << QString();
    QTest::newRow("none") << QByteArray("+OK ready\r\n") << false
                          << u"サーバの挨拶にタイムスタンプ（<…>）がないため、APOPは使えません"_s;
}

void CommandMenuTest::apopItemFollowsTheGreeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, enabled);
    QFETCH(QString, why);
    Window w;
    QAction* apop = w.form->ActionApop;
    // Why it cannot be used, then the help every command has.
    const QString help = commandToolTip(command(CommandId::Apop));
    QVERIFY(help.startsWith(u"APOP ユーザ名 ダイジェスト\n"_s));
    QVERIFY(help.contains(u"RFC 1939 7章"_s));
    const QString notConnected = u"サーバに接続していないため、APOPは使えません"_s;
    QVERIFY(!apop->isEnabled());
    QCOMPARE(apop->toolTip(), notConnected + u"\n\n"_s + help);
    // A menu shows no tool tips unless asked to, and a disabled item's is the point here.
    QVERIFY(w.form->MenuBar->findChild<QMenu*>(u"MenuCommands"_s)->toolTipsVisible());

    w.start(greeting);
    QCOMPARE(apop->isEnabled(), enabled);
    QCOMPARE(apop->toolTip(), enabled ? help : why + u"\n\n"_s + help);
    if (!enabled)
        return;
    apop->trigger();
    QCOMPARE(w.socket.sent(), QByteArray("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"));
    w.socket.server("+OK maildrop has 1 message (369 octets)\r\n");
    QVERIFY(w.form->ComStat->isEnabled());
    QVERIFY(!apop->isEnabled()); // logged in: no second login
    QVERIFY(apop->toolTip().startsWith(u"ログインした後は"_s));
    w.socket.serverClose();
    QVERIFY(!apop->isEnabled());
    QCOMPARE(apop->toolTip(), notConnected + u"\n\n"_s + help);
}

void CommandMenuTest::statusBarCountsMarkedMessages()
{
    Window w;
    QLabel* count = w.form->StatusDeletion;
    auto shows = [count](int n) {
        const QString number = QString::number(n);
        return count->text() == u"削除予定: "_s + number + u"通"_s &&
               count->accessibleName() == u"削除予定のメール："_s + number + u"通"_s;
    };
    QVERIFY(shows(0));
    QVERIFY(!count->toolTip().isEmpty());
    w.start("+OK ready\r\n");
    w.press(w.form->ComUser, "+OK\r\n");
    w.press(w.form->ComPass, "+OK\r\n");
    w.press(w.form->ComStat, "+OK 2 320\r\n");
    w.press(w.form->ComList, "+OK\r\n1 120\r\n2 200\r\n.\r\n");
    w.socket.sent();
    w.press(w.form->ComDele, "+OK message 1 deleted\r\n");
    QVERIFY(shows(1));
    w.press(w.form->ComDele, "-ERR message 1 already deleted\r\n");
    QVERIFY(shows(1));
    w.form->ComboML->setCurrentIndex(1);
    w.press(w.form->ComDele, "+OK\r\n");
    QVERIFY(shows(2));
    w.press(w.form->ComRset, "+OK\r\n");
    QVERIFY(shows(0));
    w.press(w.form->ComDele, "+OK\r\n");
    QCOMPARE(w.socket.sent(), QByteArray("DELE 1\r\nDELE 1\r\nDELE 2\r\nRSET\r\nDELE 2\r\n"));
    QVERIFY(shows(1));
    QTest::mouseClick(w.form->ComQuit, Qt::LeftButton);
    QVERIFY(shows(1)); // removed only once the server has answered QUIT
    w.socket.server("+OK bye\r\n");
    QVERIFY(shows(0));

    // Read out by keyboard like the other two fields: Tab reaches it after them.
    w.showActive();
    w.form->StatusProtection->setFocus();
    QTest::keyClick(w.form->StatusProtection, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), count);
}

void CommandMenuTest::typedCommandBoxSendsThroughTheSession()
{
    Window w;
    w.showActive();
    w.start("+OK ready\r\n");
    QVERIFY(!w.form->TypedCommand);
    QCOMPARE(w.form->ActionTypedCommand->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    QTest::keyClick(w.form->TextUser, Qt::Key_K, Qt::ControlModifier);
    TypedCommandDialog* box = w.form->TypedCommand;
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal()); // the replies must come in while it is open
    QTRY_COMPARE(QApplication::focusWidget(), box->CommandText);

    QTest::keyClicks(box->CommandText, u"user mrose"_s);
    QTest::keyClick(box->CommandText, Qt::Key_Return);
    QCOMPARE(w.socket.sent(), QByteArray("user mrose\r\n"));
    QVERIFY(!w.gate.busy());
    w.socket.server("+OK mrose is welcome\r\n");
    QVERIFY(w.transcript().endsWith(u"user mrose\r\n+OK mrose is welcome\r\n"_s +
                                    expected::userAccepted));
    QVERIFY(box->isVisible());

    // The session refuses a line break, in a box; nothing goes out and the text stays.
    box->CommandText->setText(u"NOOP\nDELE 1"_s);
    QTest::keyClick(box->CommandText, Qt::Key_Return);
    QCOMPARE(w.socket.sent(), QByteArray());
    QCOMPARE(w.boxes.texts(), QStringList{u"コマンドに改行やNUL文字を含めることはできません"_s});
    QCOMPARE(box->CommandText->text(), u"NOOP\nDELE 1"_s);

    QTest::keyClick(box->CommandText, Qt::Key_Escape);
    QVERIFY(!box->isVisible());
    // Opened again: the same box, with what was sent.
    w.form->ActionTypedCommand->trigger();
    QCOMPARE(w.form->TypedCommand, box);
    QVERIFY(box->isVisible());
    box->CommandText->clear();
    QTest::keyClick(box->CommandText, Qt::Key_Up);
    QCOMPARE(box->CommandText->text(), u"user mrose"_s);
}

void CommandMenuTest::typedCommandBoxWithoutConnection()
{
    Window w;
    w.form->ActionTypedCommand->trigger();
    TypedCommandDialog* box = w.form->TypedCommand;
    QVERIFY(box);
    box->CommandText->setText(u"CAPA"_s);
    QTest::mouseClick(box->SendButton, Qt::LeftButton);
    QCOMPARE(w.boxes.texts(),
             QStringList{u"サーバに接続されていません。「開始」を押して接続してください。"_s});
    QCOMPARE(box->CommandText->text(), u"CAPA"_s); // to be sent once connected
    QVERIFY(box->history().isEmpty());
}

QTEST_MAIN(CommandMenuTest)
#include "CommandMenuTest.moc"
