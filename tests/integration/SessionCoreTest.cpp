// The real window with the real socket against a scripted server in the test's own process,
// plain and over STLS with a test CA's certificate, as a hostile server would try the
// session's core: a login that must never go out in the clear on an account that asks for
// TLS, nothing sent behind STLS, typed commands that keep their replies, lines that cannot
// go out as typed, a TLS session that ends while TCP stays open.
#include "session/Comments.h"
#include "support/CommentTexts.h"
#include "support/LiveWindow.h"
#include "support/ScriptedPop3Server.h"
#include "support/TestCertificates.h"
#include "ui/TypedCommandDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QSslSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString unasked =
    u"★どのコマンドへの応答でもないデータが届きました（応答としては扱いません）\r\n"_s;

// What came in the clear, and what came over TLS, one line each.
QByteArrayList lines(const ScriptedPop3Server& server, bool encrypted)
{
    QByteArrayList out;
    for (const ScriptedPop3Server::Command& c : server.received)
        if (c.encrypted == encrypted)
            out.append(c.line);
    return out;
}

// 暗号化 STLS and 開始: USER becomes usable once the handshake is done.
bool encryptedByStls(LiveWindow& c, const ScriptedPop3Server& server)
{
    c.fill(u"alice"_s, u"secret"_s, server.address());
    c.form->setSecurityChoice(Security::Stls);
    return c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser) &&
           !c.winsock.Protection().isEmpty();
}

bool loggedInOverStls(LiveWindow& c, const ScriptedPop3Server& server)
{
    return encryptedByStls(c, server) && c.pressAndWaitFor(c.form->ComUser, c.form->ComPass) &&
           c.pressAndWaitFor(c.form->ComPass, c.form->ComStat);
}

bool anyLogin(const QByteArrayList& sent)
{
    for (const QByteArray& line : sent) {
        const QByteArray verb = line.left(4).toUpper();
        if (verb == "USER" || verb == "PASS" || verb == "APOP" || verb == "AUTH")
            return true;
    }
    return false;
}

} // namespace

class SessionCoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stlsRefusedSendsNoLogin_data();
    void stlsRefusedSendsNoLogin();
    void unreadableSecurityValueAsksForStls();
    void commandPressedBehindStlsGoesEncrypted();
    void plainTextWithTheStlsAnswerIsNoReply();
    void stlsTypedOnAnEncryptedConnectionIsRefused();
    void tlsSessionEndingWhileTcpStaysOpenEndsTheConnection();
    void failedHandshakeIsToldInJapanese();
    void typedCommandsInARowKeepTheirReplies();
    void typedAuthListsItsMechanisms();
    void typedLineTooLongIsRefusedInTheBox();
    void apopLoginLeavesNoUserButton();

private:
    // A server that offers STLS with a certificate for 127.0.0.1 that the client trusts.
    void offerTls(ScriptedPop3Server& server) const
    {
        server.startTlsAfter("STLS", identity_->certificate, identity_->key);
        server.answer("STLS", "+OK Begin TLS negotiation\r\n");
    }

    TestCertificates certificates_;
    std::optional<TestCertificates::Issued> identity_;
};

void SessionCoreTest::initTestCase()
{
    QVERIFY2(TestCertificates::available() && QSslSocket::supportsSsl(),
             "needs the openssl command and Qt's TLS backend");
    QString error;
    QVERIFY2(certificates_.create(&error), qPrintable(error));
    identity_ = certificates_.issue(TestCertificates::Kind::Valid, u"127.0.0.1"_s, &error);
    QVERIFY2(identity_, qPrintable(error));
    certificates_.trustByDefault();
}

// The server, or someone between it and us, refuses STLS (the STARTTLS-stripping attack):
// neither AUTO nor the learner's typing gets a login out, and the learner is told.
void SessionCoreTest::stlsRefusedSendsNoLogin_data()
{
    QTest::addColumn<QString>("then"); // what the learner tries
    QTest::newRow("AUTO") << QString();
    QTest::newRow("USER typed") << u"USER alice"_s;
    QTest::newRow("PASS typed") << u"PASS secret"_s;
}

void SessionCoreTest::stlsRefusedSendsNoLogin()
{
    QFETCH(QString, then);
    ScriptedPop3Server server;
    server.answer("STLS", "-ERR STLS not available\r\n");
    server.answer("CAPA", "+OK\r\nUSER\r\n.\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    c.fill(u"alice"_s, u"secret"_s, server.address());
    c.form->setSecurityChoice(Security::Stls);
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
    QVERIFY(c.boxes.texts().first().contains(u"サーバの応答: -ERR STLS not available"_s));
    if (!then.isEmpty())
        QVERIFY(!c.form->session().SendTypedCommand(then));
    QVERIFY(!c.form->ComUser->isEnabled());
    QVERIFY(!c.form->ActionApop->isEnabled());
    // What needs no login still works, and QUIT ends it.
    c.form->ActionCapa->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().contains(u"CAPA\r\n+OK\r\nUSER\r\n.\r\n"_s),
                             ReplyWaitMs);
    QVERIFY(c.press(c.form->ComQuit));
    QTRY_VERIFY_WITH_TIMEOUT(!server.connected(), ReplyWaitMs);
    QCOMPARE(lines(server, false), (QByteArrayList{"STLS", "CAPA", "QUIT"}));
}

// POP3.INI says what the program cannot read: the account is taken to ask for STLS.
void SessionCoreTest::unreadableSecurityValueAsksForStls()
{
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    LiveWindow c("[home]\r\nserver=" + server.address().toLatin1() +
                 "\r\nuser=alice\r\npassword=secret\r\nsecurity=tls # my note\r\n");
    QCOMPARE(c.form->securityChoice(), Security::Stls);
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(!c.boxes.boxes.isEmpty(), ReplyWaitMs);
    QVERIFY(!anyLogin(lines(server, false)));
    QCOMPARE(lines(server, false), QByteArrayList{"STLS"}); // the script has no STLS: -ERR
}

// USER pressed right behind STLS waits for its answer and the handshake, and goes out
// encrypted; nothing of it lands inside the handshake.
void SessionCoreTest::commandPressedBehindStlsGoesEncrypted()
{
    ScriptedPop3Server server;
    offerTls(server);
    QVERIFY(server.listen());
    LiveWindow c;
    c.fill(u"alice"_s, u"secret"_s, server.address());
    QVERIFY(c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser));
    c.form->ActionStls->trigger();
    QVERIFY(c.press(c.form->ComUser));
    QTRY_VERIFY_WITH_TIMEOUT(c.form->ComPass->isEnabled(), ReplyWaitMs);
    QCOMPARE(lines(server, false), QByteArrayList{"STLS"});
    QCOMPARE(lines(server, true), QByteArrayList{"USER alice"});
    QVERIFY(c.boxes.boxes.isEmpty());
}

// Bytes a server (or an attacker) puts behind its "+OK" to STLS in the same packet were
// sent before the handshake: they are shown as no command's, never read as a reply.
void SessionCoreTest::plainTextWithTheStlsAnswerIsNoReply()
{
    ScriptedPop3Server server;
    offerTls(server);
    server.answer("STLS", "+OK Begin TLS negotiation\r\n+OK injected\r\n");
    server.answer("USER", "+OK the real reply\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    QVERIFY2(encryptedByStls(c, server), qPrintable(c.failure));
    QVERIFY(c.pressAndWaitFor(c.form->ComUser, c.form->ComPass));
    QVERIFY2(c.transcript().contains(u"+OK injected\r\n"_s + unasked), qPrintable(c.transcript()));
    QVERIFY(c.transcript().endsWith(u"USER alice\r\n+OK the real reply\r\n"_s +
                                    expected::userAccepted));
}

void SessionCoreTest::stlsTypedOnAnEncryptedConnectionIsRefused()
{
    ScriptedPop3Server server;
    offerTls(server);
    QVERIFY(server.listen());
    LiveWindow c;
    QVERIFY2(encryptedByStls(c, server), qPrintable(c.failure));
    QVERIFY(!c.form->ActionStls->isEnabled());
    QVERIFY(!c.form->session().SendTypedCommand(u"STLS"_s));
    QCOMPARE(c.boxes.boxes.size(), 1);
    // The session goes on over TLS.
    QVERIFY2(c.pressAndWaitFor(c.form->ComUser, c.form->ComPass), qPrintable(c.failure));
    QVERIFY2(c.pressAndWaitFor(c.form->ComPass, c.form->ComStat), qPrintable(c.failure));
    QCOMPARE(lines(server, false), QByteArrayList{"STLS"});
    QCOMPARE(lines(server, true), (QByteArrayList{"USER alice", "PASS secret"}));
}

// close_notify in the middle of RETR with TCP left open: the end of the TLS session is the
// end of the connection, told at once rather than after a minute of silence.
void SessionCoreTest::tlsSessionEndingWhileTcpStaysOpenEndsTheConnection()
{
    ScriptedPop3Server server;
    offerTls(server);
    server.answer("STAT", "+OK 1 2000000\r\n");
    server.answer("LIST", "+OK\r\n1 2000000\r\n.\r\n");
    server.answer("RETR",
                  ScriptedPop3Server::Reply{{"+OK\r\n"}, {QByteArray(1000, 'm') + "\r\n", 0, 50}});
    QVERIFY(server.listen());
    LiveWindow c;
    QVERIFY2(loggedInOverStls(c, server), qPrintable(c.failure));
    QVERIFY(c.pressAndWaitFor(c.form->ComStat, c.form->ComList));
    QVERIFY(c.pressAndWaitFor(c.form->ComList, c.form->ComRetr));
    c.boxes.answerOk = true; // the size question
    QVERIFY(c.press(c.form->ComRetr));
    QTRY_VERIFY_WITH_TIMEOUT(server.unsent() == 0 && server.written() > 50000, ReplyWaitMs);
    QElapsedTimer waited;
    waited.start();
    server.endTlsKeepingTcp();
    QTRY_VERIFY_WITH_TIMEOUT(c.boxes.texts().contains(u"サーバとの接続が切断されました"_s), 5000);
    QVERIFY(waited.elapsed() < 5000);
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QVERIFY(c.opener.opened.isEmpty()); // a mail cut short is not handed on
}

// The handshake breaks off: the box says so in Japanese, Qt's English at most in brackets.
void SessionCoreTest::failedHandshakeIsToldInJapanese()
{
    ScriptedPop3Server server;
    server.answer("STLS", "+OK Begin TLS negotiation\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    c.fill(u"alice"_s, u"secret"_s, server.address());
    c.form->setSecurityChoice(Security::Stls);
    QVERIFY(c.press(c.form->ComConnect));
    // The server never starts TLS: it answers the client's hello in plain text.
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().contains(u"サーバがSTLSを受け付けました"_s),
                             ReplyWaitMs);
    QTest::qWait(100);
    server.send({{"-ERR this is not TLS\r\n"}});
    QTRY_COMPARE_WITH_TIMEOUT(c.boxes.boxes.size(), 1, ReplyWaitMs);
    const QString box = c.boxes.texts().first();
    QVERIFY2(box.startsWith(u"暗号化（TLS）の接続を確立できませんでした。\n"
                            "サーバとTLSの取り決めができませんでした（"_s),
             qPrintable(box));
    QVERIFY(box.endsWith(u"）"_s));
    QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    QVERIFY(!anyLogin(lines(server, false)));
}

void SessionCoreTest::typedCommandsInARowKeepTheirReplies()
{
    ScriptedPop3Server server;
    const QByteArray line = QByteArray(1022, 'm') + "\r\n";
    server.answer("RETR", ScriptedPop3Server::Reply{{"+OK\r\n"}, {line, 0, 300}, {".\r\n"}});
    server.answer("LIST", "+OK 1 messages\r\n1 306617\r\n.\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    QVERIFY2(c.logIn(u"alice"_s, u"secret"_s, server.address()), qPrintable(c.failure));
    for (const QString& typed : {u"RETR 1"_s, u"NOOP"_s, u"LIST"_s})
        QVERIFY(c.form->session().SendTypedCommand(typed));
    const QString listing = u"+OK\r\n+OK 1 messages\r\n1 306617\r\n.\r\n"_s;
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().endsWith(listing), ReplyWaitMs);
    const qint64 leftOut = 5 + 300 * line.size() + 3 - Session::TypedShownLimit;
    QCOMPARE(c.transcript().count(u"残りの"_s), 1);
    QVERIFY(c.transcript().endsWith(
        u"★この応答は長いため、残りの%1バイトは表示を省略しました\r\n"_s.arg(leftOut) + listing));
}

void SessionCoreTest::typedAuthListsItsMechanisms()
{
    ScriptedPop3Server server;
    server.answer("AUTH",
                  ScriptedPop3Server::Reply{{"+OK\r\nPLAIN\r\n", 3}, {"LOGIN\r\n.\r\n", 2}});
    server.answer("NOOP", "-ERR not yet\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    c.fill(u"alice"_s, u"secret"_s, server.address());
    QVERIFY(c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser));
    QVERIFY(c.form->session().SendTypedCommand(u"AUTH"_s));
    QVERIFY(c.form->session().SendTypedCommand(u"NOOP"_s));
    // NOOP went out behind AUTH at once; the list is still AUTH's reply, not NOOP's.
    const QString expected =
        u"AUTH\r\nNOOP\r\n+OK\r\nPLAIN\r\nLOGIN\r\n.\r\n-ERR not yet\r\n\r\n"_s +
        comment::refused(CommandId::Noop, Pop3State::Authorization, false) + u"\r\n"_s;
    QTRY_VERIFY2_WITH_TIMEOUT(c.transcript().endsWith(expected), qPrintable(c.transcript()),
                              ReplyWaitMs);
    QVERIFY(!c.transcript().contains(unasked));
}

// Pasted into the box: a line longer than a command may be is refused whole, and stays.
void SessionCoreTest::typedLineTooLongIsRefusedInTheBox()
{
    ScriptedPop3Server server;
    QVERIFY(server.listen());
    LiveWindow c;
    QVERIFY2(c.logIn(u"alice"_s, u"secret"_s, server.address()), qPrintable(c.failure));
    c.form->ActionTypedCommand->trigger();
    TypedCommandDialog* box = c.form->TypedCommand;
    QVERIFY(box);
    const QString pasted = u"NOOP "_s + QString(40000, u'z'); // beyond Qt's default length
    box->CommandText->setText(pasted);
    QTest::keyClick(box->CommandText, Qt::Key_Return);
    QCOMPARE(c.boxes.boxes.size(), 1);
    QVERIFY(c.boxes.texts().first().startsWith(
        u"コマンドの行が長すぎるため、送りません（CR LFを含めて40007オクテット）"_s));
    QCOMPARE(box->CommandText->text(), pasted);
    QTest::qWait(50);
    QCOMPARE(lines(server, false), (QByteArrayList{"USER alice", "PASS secret"}));
}

void SessionCoreTest::apopLoginLeavesNoUserButton()
{
    ScriptedPop3Server server;
    server.greet({{"+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"}});
    server.answer("APOP", "+OK maildrop has 1 message (369 octets)\r\n");
    QVERIFY(server.listen());
    LiveWindow c;
    c.fill(u"mrose"_s, u"tanstaaf"_s, server.address());
    QVERIFY(!c.form->ActionStls->isEnabled()); // not connected: nothing to send it on
    QVERIFY(c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser));
    QVERIFY(c.form->ActionApop->isEnabled());
    c.form->ActionApop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(c.form->ComStat->isEnabled(), ReplyWaitMs);
    QCOMPARE(c.enabledButtons(),
             (QStringList{u"ComStat"_s, u"ComRset"_s, u"ComNoop"_s, u"ComQuit"_s}));
    QVERIFY(!c.form->ActionStls->isEnabled());
    QCOMPARE(lines(server, false), QByteArrayList{"APOP mrose c4c9334bac560ecc979e58001b3e22fb"});
}

QTEST_MAIN(SessionCoreTest)
#include "SessionCoreTest.moc"
