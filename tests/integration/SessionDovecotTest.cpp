// The whole window, with the real socket, against a real Dovecot: every session command,
// the AUTO chain and the connection failures, compared with what Dovecot really sends.
#include "protocol/Apop.h"
#include "session/Comments.h"
#include "support/CommentTexts.h"
#include "support/DovecotServer.h"
#include "support/LiveWindow.h"
#include "support/RawPop3.h"

#include <QCheckBox>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray FirstMessage = "From: teacher@example.org\r\n"
                                "To: learner@example.org\r\n"
                                "Subject: First\r\n"
                                "\r\n"
                                "Hello.\r\n";
const QByteArray SecondMessage = "From: teacher@example.org\r\n"
                                 "Subject: Second\r\n"
                                 "\r\n"
                                 "A slightly longer body, so that the sizes differ.\r\n";

QString sizeOf(const QByteArray& message)
{
    return QString::number(message.size());
}

// The connection notice followed by its empty line, as the window writes it with comments on.
QString connectionNotice(const QString& serverBox, quint16 port)
{
    return u"★POP3サーバ("_s + serverBox + u")と"_s + QString::number(port) +
           u"ポートで接続しました\r\n\r\n"_s;
}

// What Dovecot says first, read by a client of its own, and the line that explains it.
QString greetingOf(const DovecotServer& dovecot)
{
    RawPop3 pop;
    if (!pop.open(dovecot.port()))
        return {};
    const QByteArray greeting = pop.line();
    return QString::fromLatin1(greeting) + comment::greeting(apopTimestamp(greeting)) + u"\r\n"_s;
}

// A refusal's line, and its response code's when it has one.
QString refusal(CommandId command, Pop3State state, const QString& code = {})
{
    return comment::refused(command, state, !code.isEmpty()) + u"\r\n"_s +
           (code.isEmpty() ? QString() : comment::responseCode(code) + u"\r\n"_s);
}

} // namespace

class SessionDovecotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCommandByHand();
    void autoChainLogsIn();
    void autoChainLogsOutOfAnEmptyMailbox();
    void wrongPasswordShowsTheServersRefusal();
    void stlsRefusedByAServerWithoutTls();
    void typedAuthListsTheMechanisms();
    void connectionFailureShowsErrorBox_data();
    void connectionFailureShowsErrorBox();

private:
    // A mailbox that the tests only read; tests that change one start their own.
    std::unique_ptr<DovecotServer> shared_;
    QString greeting_;
};

void SessionDovecotTest::initTestCase()
{
    if (!DovecotServer::available())
        QSKIP("Dovecot cannot run here: needs root and the package dovecot-pop3d");
    shared_ = std::make_unique<DovecotServer>(QList<QByteArray>{FirstMessage, SecondMessage});
    QString error;
    QVERIFY2(shared_->start(&error), qPrintable(error));
    greeting_ = greetingOf(*shared_);
    QVERIFY2(greeting_.startsWith(u"+OK ") && greeting_.endsWith(u"\r\n"), qPrintable(greeting_));
}

void SessionDovecotTest::everyCommandByHand()
{
    DovecotServer dovecot({FirstMessage, SecondMessage});
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    const QString total = QString::number(FirstMessage.size() + SecondMessage.size());

    LiveWindow c;
    c.fill(dovecot.user(), dovecot.password(), dovecot.address());
    QString expected;

    QVERIFY(c.press(c.form->ComConnect));
    QCOMPARE(c.enabledButtons(), QStringList());
    expected = connectionNotice(dovecot.address(), dovecot.port()) + greeting_;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), (QStringList{u"ComUser"_s, u"ComQuit"_s}));

    QVERIFY(c.press(c.form->ComUser));
    expected += u"USER learner\r\n+OK\r\n"_s + expected::userAccepted;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), (QStringList{u"ComPass"_s, u"ComQuit"_s}));
    QVERIFY(!c.loggedIn());

    QVERIFY(c.press(c.form->ComPass));
    expected += u"PASS *******\r\n+OK Logged in.\r\n★ユーザ認証に成功しました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(),
             (QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s, u"ComQuit"_s}));
    QVERIFY(c.loggedIn());

    const QStringList afterStat{u"ComStat"_s, u"ComList"_s, u"ComRset"_s, u"ComNoop"_s,
                                u"ComQuit"_s};
    QVERIFY(c.press(c.form->ComStat));
    QVERIFY(!c.form->ComStat->isEnabled()); // until the reply
    expected += u"STAT\r\n+OK 2 "_s + total + u"\r\n★2通の新着メッセージがあります\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), afterStat);
    QCOMPARE(c.form->session().variables().MailCount, 2);

    QVERIFY(c.press(c.form->ComNoop));
    expected += u"NOOP\r\n+OK\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), afterStat);

    // LIST selects message 1, the target of DELE.
    QVERIFY(c.press(c.form->ComList));
    expected += u"LIST\r\n+OK 2 messages:\r\n1 "_s + sizeOf(FirstMessage) + u"\r\n2 "_s +
                sizeOf(SecondMessage) + u"\r\n.\r\n"_s + expected::listing;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    const QStringList everyCommand{u"ComStat"_s, u"ComList"_s, u"ComRetr"_s, u"ComList2"_s,
                                   u"ComUidl"_s, u"ComTop"_s,  u"ComDele"_s, u"ComRset"_s,
                                   u"ComNoop"_s, u"ComQuit"_s};
    QCOMPARE(c.enabledButtons(), everyCommand);
    QCOMPARE(c.form->ComboML->currentText(), u"1 "_s + sizeOf(FirstMessage));

    QVERIFY(c.press(c.form->ComDele));
    expected +=
        u"DELE 1\r\n+OK Marked to be deleted.\r\n★1番のメールに削除フラグをたてました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), everyCommand);

    // The server counts the marked message out until RSET.
    QVERIFY(c.press(c.form->ComStat));
    expected +=
        u"STAT\r\n+OK 1 "_s + sizeOf(SecondMessage) + u"\r\n★1通の新着メッセージがあります\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    QVERIFY(c.press(c.form->ComRset));
    expected += u"RSET\r\n+OK\r\n★全ての削除フラグを取り除きました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), everyCommand);

    QVERIFY(c.press(c.form->ComStat));
    expected += u"STAT\r\n+OK 2 "_s + total + u"\r\n★2通の新着メッセージがあります\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    // The user picks message 2 this time.
    c.form->ComboML->setCurrentIndex(1);
    QVERIFY(c.press(c.form->ComDele));
    expected +=
        u"DELE 2\r\n+OK Marked to be deleted.\r\n★2番のメールに削除フラグをたてました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    // A refusal while logged in offers the start button again.
    QVERIFY(c.press(c.form->ComDele));
    expected += u"DELE 2\r\n-ERR Message is deleted.\r\n\r\n"_s +
                refusal(CommandId::Dele, Pop3State::Transaction);
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s} + everyCommand);
    QVERIFY(c.loggedIn());

    // QUIT resets the buttons at once; the reply closes the connection (RFC 1939 section
    // 6: the marked message is removed now).
    QVERIFY(c.press(c.form->ComQuit));
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QVERIFY(!c.loggedIn());
    expected += u"QUIT\r\n+OK Logging out, messages deleted.\r\n\r\n"
                u"★削除フラグをたてた1通のメールを、サーバが削除しました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    // A second session finds message 1 alone.
    QVERIFY2(c.logIn(dovecot.user(), dovecot.password(), dovecot.address()), qPrintable(c.failure));
    expected = connectionNotice(dovecot.address(), dovecot.port()) + greeting_ +
               u"USER learner\r\n+OK\r\n"_s + expected::userAccepted +
               u"PASS *******\r\n+OK Logged in.\r\n★ユーザ認証に成功しました\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QVERIFY(c.press(c.form->ComStat));
    expected +=
        u"STAT\r\n+OK 1 "_s + sizeOf(FirstMessage) + u"\r\n★1通の新着メッセージがあります\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QVERIFY(c.press(c.form->ComList));
    expected += u"LIST\r\n+OK 1 messages:\r\n1 "_s + sizeOf(FirstMessage) + u"\r\n.\r\n"_s +
                expected::listing;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.messageList(), QStringList{u"1 "_s + sizeOf(FirstMessage)});
    QVERIFY(c.press(c.form->ComQuit));
    expected += u"QUIT\r\n+OK Logging out.\r\n\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    // Neither the server's close after QUIT nor the second start raised a box.
    QCOMPARE(c.boxes.texts(), QStringList());
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
}

void SessionDovecotTest::autoChainLogsIn()
{
    LiveWindow c;
    c.fill(shared_->user(), shared_->password(), shared_->address());
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.form->CheckAuto->isChecked());
    QVERIFY(c.form->session().variables().AutoMode);

    // One press: USER, PASS and STAT follow by themselves; LIST never does.
    QVERIFY(c.press(c.form->ComConnect));
    QString expected = connectionNotice(shared_->address(), shared_->port()) + greeting_ +
                       u"USER learner\r\n+OK\r\n"_s + expected::userAccepted +
                       u"PASS *******\r\n+OK Logged in.\r\n★ユーザ認証に成功しました\r\n"_s +
                       u"STAT\r\n+OK 2 "_s +
                       QString::number(FirstMessage.size() + SecondMessage.size()) +
                       u"\r\n★2通の新着メッセージがあります\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(),
             (QStringList{u"ComStat"_s, u"ComList"_s, u"ComRset"_s, u"ComNoop"_s, u"ComQuit"_s}));
    QVERIFY(c.loggedIn());

    // Nothing else was sent: the next reply is the one to the next command.
    QVERIFY(c.press(c.form->ComNoop));
    expected += u"NOOP\r\n+OK\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    QVERIFY(c.press(c.form->ComQuit));
    expected += u"QUIT\r\n+OK Logging out.\r\n\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.boxes.texts(), QStringList());
}

void SessionDovecotTest::autoChainLogsOutOfAnEmptyMailbox()
{
    DovecotServer dovecot;
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));

    LiveWindow c;
    c.fill(dovecot.user(), dovecot.password(), dovecot.address());
    QVERIFY(c.form->CheckHelp->isChecked());
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.press(c.form->ComConnect));
    const QString expected =
        connectionNotice(dovecot.address(), dovecot.port()) + greeting_ +
        u"USER learner\r\n+OK\r\n"_s + expected::userAccepted +
        u"PASS *******\r\n+OK Logged in.\r\n★ユーザ認証に成功しました\r\n"_s +
        u"STAT\r\n+OK 0 0\r\n★新着メールはありませんでした。ログアウトします。\r\n"_s +
        u"QUIT\r\n+OK Logging out.\r\n\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QVERIFY(!c.loggedIn());
    QCOMPARE(QString(tagName(c.form->session().variables().SessionState)), u"QUIT"_s);
    QCOMPARE(c.boxes.texts(), QStringList());
}

// An account that asks for STLS, and a Dovecot without TLS: AUTO logs nothing in, the
// learner is told, and the connection stays usable without a login.
void SessionDovecotTest::stlsRefusedByAServerWithoutTls()
{
    LiveWindow c;
    c.fill(shared_->user(), shared_->password(), shared_->address());
    c.form->setSecurityChoice(Security::Stls);
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
    QVERIFY2(c.boxes.texts().first().contains(u"サーバの応答: -ERR"_s),
             qPrintable(c.boxes.texts().first()));
    const QString transcript = c.transcript();
    QVERIFY2(transcript.startsWith(connectionNotice(shared_->address(), shared_->port()) +
                                   greeting_ + u"STLS\r\n-ERR"_s),
             qPrintable(transcript));
    QVERIFY(!transcript.contains(u"USER"_s));
    QCOMPARE(c.enabledButtons(), QStringList{u"ComQuit"_s});
    QVERIFY(c.press(c.form->ComQuit));
    QTRY_VERIFY2_WITH_TIMEOUT(c.transcript().endsWith(u"QUIT\r\n+OK Logging out\r\n\r\n"_s),
                              qPrintable(c.transcript()), ReplyWaitMs);
    QVERIFY(!c.loggedIn());
}

// Dovecot answers AUTH alone with its mechanisms, many lines: the next command's reply is
// still its own.
void SessionDovecotTest::typedAuthListsTheMechanisms()
{
    LiveWindow c;
    c.fill(shared_->user(), shared_->password(), shared_->address());
    QVERIFY(c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser));
    const QString before = c.transcript();
    QVERIFY(c.form->session().SendTypedCommand(u"AUTH"_s));
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().endsWith(u".\r\n"_s), ReplyWaitMs);
    const QString list = c.transcript().mid(before.size());
    QVERIFY2(list.startsWith(u"AUTH\r\n+OK\r\n"_s) && list.contains(u"PLAIN\r\n"_s),
             qPrintable(list));
    QVERIFY(c.form->session().SendTypedCommand(u"NOOP"_s));
    QTRY_VERIFY_WITH_TIMEOUT(
        c.transcript().endsWith(u"NOOP\r\n-ERR Unknown command.\r\n\r\n"_s +
                                refusal(CommandId::Noop, Pop3State::Authorization)) ||
            c.transcript().endsWith(u"NOOP\r\n+OK\r\n"_s),
        ReplyWaitMs);
    QVERIFY(!c.transcript().contains(u"どのコマンドへの応答でもない"_s));
}

void SessionDovecotTest::wrongPasswordShowsTheServersRefusal()
{
    LiveWindow c;
    c.fill(shared_->user(), u"not-the-password"_s, shared_->address());
    QVERIFY(c.press(c.form->ComConnect));
    QString expected = connectionNotice(shared_->address(), shared_->port()) + greeting_;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QVERIFY(c.press(c.form->ComUser));
    expected += u"USER learner\r\n+OK\r\n"_s + expected::userAccepted;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);

    QVERIFY(c.press(c.form->ComPass));
    expected += u"PASS *******\r\n-ERR [AUTH] Authentication failed.\r\n\r\n"_s +
                refusal(CommandId::Pass, Pop3State::Authorization, u"AUTH"_s);
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QVERIFY(!c.loggedIn());
    QCOMPARE(QString(tagName(c.form->session().variables().SessionState)), u"PASS"_s);
    // Not logged in, so the start button stays off; QUIT is the way out.
    QCOMPARE(c.enabledButtons(), QStringList{u"ComQuit"_s});

    QVERIFY(c.press(c.form->ComQuit));
    expected += u"QUIT\r\n+OK Logging out\r\n\r\n"_s;
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs);
    QCOMPARE(c.boxes.texts(), QStringList());
}

void SessionDovecotTest::connectionFailureShowsErrorBox_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");

    // A loopback port that was free a moment ago: nothing listens there now.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    QTest::newRow("refused") << u"127.0.0.1:"_s + QString::number(closedPort)
                             << u"Winsock Error 10061"_s;
    // .invalid never resolves (RFC 2606).
    QTest::newRow("unknown host") << u"no-such-host.invalid"_s << u"Host not found"_s;
}

void SessionDovecotTest::connectionFailureShowsErrorBox()
{
    QFETCH(QString, server);
    QFETCH(QString, message);
    LiveWindow c;
    c.fill(u"learner"_s, u"secret"_s, server);
    const QString before = c.transcript();
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
    QCOMPARE(c.boxes.boxes[0].text, message);
    QCOMPARE(c.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    QVERIFY(!c.boxes.boxes[0].question);
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QCOMPARE(c.transcript(), before); // no connection, no notice
    QVERIFY(!c.loggedIn());
}

QTEST_MAIN(SessionDovecotTest)
#include "SessionDovecotTest.moc"
