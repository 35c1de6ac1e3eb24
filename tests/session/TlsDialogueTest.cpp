// TLS as the dialogue shows it: which protection a start chooses, STLS and its handshake,
// CAPA, the warning for a password sent in the clear, and the status bar's RFC 1939 state.
#include "session/ServerAddress.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Drives a scripted mail session from the user's side and the server's side, then checks the bytes
// sent, the transcript, the boxes, the enabled buttons and the status texts. Each test builds its
// own Dialogue, so no session state passes from one to the next. The usual order is to set the
// view, click connect, feed the greeting, then complete or fail the handshake by hand. That manual
// step lets a test look at the moment between an accepted STLS and the encrypted connection.
Q_DECLARE_METATYPE(Security)

namespace {

// Turns buttons into their object names so that a failed comparison prints readable text. The
// order of the input is kept, so the expected lists must follow it too.
QStringList names(const QList<CommandButton>& buttons)
{
    QStringList out;
    for (CommandButton b : buttons)
        out.append(QString::fromUtf16(commandButton(b).objectName));
    return out;
}

} // namespace

class TlsDialogueTest : public QObject {
    Q_OBJECT
private slots:
    void protectionOfTheNextStart_data();
    void protectionOfTheNextStart();
    void stlsChosenLogsInUnderEncryption();
    void commandsWaitForTheHandshake();
    void loginStartsAgainAfterStls();
    void pop3sHandshakeOffersNothingBeforeTheGreeting();
    void failedHandshakeIsTold();
    void refusedCertificateIsNotedWithoutABox();
    void capaIsShownWhole();
    void plainPasswordWarning_data();
    void plainPasswordWarning();
    void statusBarFollowsTheSession();
    void stlsRefusedSendsNoLogin_data();
    void stlsRefusedSendsNoLogin();
    void commandPressedBeforeStlsIsAnsweredWaits_data();
    void commandPressedBeforeStlsIsAnsweredWaits();
    void silentHandshakeIsLeft();
    void quitDuringTheHandshakeClosesWithoutAWord();
    void stlsOnAnEncryptedConnectionIsRefused();
    void stlsMenuWithoutConnectionEchoesNothing();
    void pop3sNoticeSaysTlsIsBeingSetUp();
};

void TlsDialogueTest::protectionOfTheNextStart_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<Security>("chosen");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << u"pop.example"_s << Security::None << false << 110;
    QTest::newRow("POP3S chosen") << u"pop.example"_s << Security::Tls << true << 995;
    QTest::newRow("POP3S chosen, port given")
        << u"pop.example:2995"_s << Security::Tls << true << 2995;
    // STLS begins on an unencrypted connection, hence useTls false and port 110; encryption comes
    // only after the greeting.
    QTest::newRow("STLS chosen") << u"pop.example"_s << Security::Stls << false << 110;
    // The address decides here, not the choice: the scheme alone turns None into TLS and moves the
    // port to 995.
    QTest::newRow("pop3s:// in the box")
        << u"pop3s://pop.example"_s << Security::None << true << 995;
    // Port 995 without a scheme is enough for TLS, whereas the 2995 row above gets TLS from the
    // choice.
    QTest::newRow("POP3S port in the box") << u"pop.example:995"_s << Security::None << true << 995;
    // The scheme is recognised in capitals as well, and it overrides the chosen TLS, so the port
    // falls back to 110.
    QTest::newRow("pop3:// in the box beats POP3S")
        << u"POP3://pop.example"_s << Security::Tls << false << 110;
    // The colons inside the brackets belong to the IPv6 address; only the one after the closing
    // bracket introduces port 2110.
    QTest::newRow("pop3:// with STLS") << u"pop3://[::1]:2110"_s << Security::Stls << false << 2110;
}

void TlsDialogueTest::protectionOfTheNextStart()
{
    QFETCH(QString, box);
    QFETCH(Security, chosen);
    Dialogue d;
    d.fill(u"alice"_s, u"secret"_s, box);
    d.view.security = chosen;
    QVERIFY(d.click(CommandButton::ComConnect));
    QTEST(d.socket.UseTls, "useTls");
    // QTEST needs the same type as the column, which is int, hence the cast.
    QTEST(int(d.socket.RemotePort), "port");
    QVERIFY(d.boxes.boxes.isEmpty());
}

void TlsDialogueTest::stlsChosenLogsInUnderEncryption()
{
    Dialogue d;
    d.view.security = Security::Stls;
    // With this switched on, one click on connect carries the dialogue through USER, PASS and
    // STAT; the script below has no further clicks.
    d.session.CheckAutoClick();
    QVERIFY(d.script(u"[ComConnect]\n"
                     u"S: +OK ready\n"
                     u"C: STLS\n"
                     u"S: +OK Begin TLS negotiation now."_s));
    QCOMPARE(d.socket.startTlsCalls, 1);
    QCOMPARE(d.sent(), QByteArray()); // nothing in the clear once STLS was accepted
    d.socket.handshake();
    QVERIFY(d.script(u"C: USER alice\n"
                     u"S: +OK\n"
                     u"C: PASS secret\n"
                     u"S: +OK Logged in.\n"
                     u"C: STAT"_s));
    // One string spans the note and the USER line, so the check also proves their order:
    // encryption is announced directly before the login.
    QVERIFY(d.transcript().contains(u"★TLSで暗号化しました（TLS 1.3 · TLS_AES_256_GCM_SHA384 · "
                                    "CN=pop.example）\r\nUSER alice\r\n"_s));
    QVERIFY(!d.transcript().contains(u"暗号化されずに"_s)); // the password went encrypted
}

void TlsDialogueTest::commandsWaitForTheHandshake()
{
    Dialogue d;
    d.start();
    d.session.ComStlsClick();
    QCOMPARE(d.sent(), QByteArray("STLS\r\n"));
    d.server("+OK\r\n");
    // The click is accepted during the handshake, but USER must be held back: sent now, it would
    // go out in the clear. sent() returns only what is new since the last look, so the empty
    // result proves the wait.
    QVERIFY(d.click(CommandButton::ComUser));
    QCOMPARE(d.sent(), QByteArray());
    d.socket.handshake();
    QCOMPARE(d.sent(), QByteArray("USER alice\r\n"));
}

// After STLS the login begins anew (RFC 2595 section 4): USER is offered again, also when
// the server refused it in the clear, as Dovecot does for a client elsewhere.
void TlsDialogueTest::loginStartsAgainAfterStls()
{
    Dialogue d;
    QVERIFY(d.script(u"[ComConnect]\n"
                     u"S: +OK ready\n"
                     u"[ComUser]\n"
                     u"C: USER alice\n"
                     u"S: -ERR [AUTH] Plaintext authentication disallowed"_s));
    // After the refusal only quitting is left, so the USER click further down can work only if the
    // handshake reopened the login.
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComQuit"_s});
    d.session.ComStlsClick();
    QCOMPARE(d.sent(), QByteArray("STLS\r\n"));
    d.server("+OK Begin TLS negotiation now.\r\n");
    d.socket.handshake();
    QVERIFY(d.script(u"[ComUser]\n"
                     u"C: USER alice\n"
                     u"S: +OK\n"
                     u"[ComPass]\n"
                     u"C: PASS secret\n"
                     u"S: +OK Logged in."_s));
    QVERIFY(d.session.variables().LoggedIn);
}

// POP3S: the handshake comes before the greeting, which alone opens the login.
void TlsDialogueTest::pop3sHandshakeOffersNothingBeforeTheGreeting()
{
    Dialogue d;
    d.view.security = Security::Tls;
    d.click(CommandButton::ComConnect);
    // No greeting is passed here, so the session is connected but has heard nothing from the
    // server.
    d.connected();
    d.socket.handshake();
    QCOMPARE(names(d.view.enabledButtons()), QStringList());
    d.server("+OK ready\r\n");
    QCOMPARE(names(d.view.enabledButtons()), (QStringList{u"ComUser"_s, u"ComQuit"_s}));
}

void TlsDialogueTest::failedHandshakeIsTold()
{
    Dialogue d;
    d.view.security = Security::Stls;
    d.click(CommandButton::ComConnect);
    d.connected("+OK ready\r\n");
    d.server("+OK\r\n");
    d.socket.handshakeFails(u"証明書の期限が切れています"_s);
    // The box joins a fixed sentence and the socket's reason with a line break.
    QCOMPARE(
        d.boxes.texts(),
        QStringList{u"暗号化（TLS）の接続を確立できませんでした。\n証明書の期限が切れています"_s});
    QCOMPARE(d.boxes.boxes.first().icon, MessageBoxes::Icon::Error);
    // A failed handshake ends the session instead of going on unencrypted: only a new connect is
    // offered.
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
}

// The user has just answered the certificate box: the reason goes into the transcript, even
// with comments off, and no box repeats it.
void TlsDialogueTest::refusedCertificateIsNotedWithoutABox()
{
    Dialogue d;
    d.view.security = Security::Stls;
    d.view.help = false;
    d.click(CommandButton::ComConnect);
    d.connected("+OK ready\r\n");
    d.server("+OK\r\n");
    d.socket.certificateRefused(u"証明書を信頼しませんでした"_s);
    QCOMPARE(d.boxes.texts(), QStringList());
    QVERIFY2(d.transcript().endsWith(u"+OK\r\n★証明書を信頼しませんでした\r\n"_s),
             qPrintable(d.transcript()));
    QVERIFY(d.view.caretAtEnd);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
    QCOMPARE(d.view.sessionState, u"未接続"_s);
}

void TlsDialogueTest::capaIsShownWhole()
{
    Dialogue d;
    d.start();
    d.session.ComCapaClick();
    QCOMPARE(d.sent(), QByteArray("CAPA\r\n"));
    QCOMPARE(d.state(), u"CAPA"_s);
    // Kept so that the comparison below is exact: a lost, doubled or reordered line in the reply
    // would fail it.
    const QString before = d.transcript();
    // The reply is cut inside a word, "US" then "ER", as TCP may deliver it; the transcript must
    // still show USER as one line.
    d.server("+OK Capability list follows\r\nTOP\r\nUS");
    d.server("ER\r\nSTLS\r\n.\r\n");
    QCOMPARE(d.transcript(), before +
                                 u"+OK Capability list follows\r\nTOP\r\nUSER\r\nSTLS\r\n.\r\n"
                                 "★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"
                                 "STLSがあれば、この接続のままTLSの暗号化を始められます\r\n"_s);
    QVERIFY(d.click(CommandButton::ComUser)); // the reply has ended
    QCOMPARE(d.sent(), QByteArray("USER alice\r\n"));
}

void TlsDialogueTest::plainPasswordWarning_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("warned");
    QTest::newRow("plain, over the network") << u"pop.example"_s << false << true;
    QTest::newRow("plain, this machine") << u"127.0.0.1:11110"_s << false << false;
    QTest::newRow("plain, localhost") << u"localhost"_s << false << false;
    QTest::newRow("plain, IPv6 loopback") << u"[::1]:2110"_s << false << false;
    // Same host as the first row, so encryption alone makes the difference.
    QTest::newRow("encrypted") << u"pop.example"_s << true << false;
}

void TlsDialogueTest::plainPasswordWarning()
{
    QFETCH(QString, server);
    QFETCH(bool, encrypted);
    Dialogue d;
    d.fill(u"alice"_s, u"secret"_s, server);
    d.start();
    // The handshake has to precede the PASS click, since the warning depends on the protection at
    // the time of sending.
    if (encrypted)
        d.socket.handshake();
    d.click(CommandButton::ComUser);
    d.server("+OK\r\n");
    d.click(CommandButton::ComPass);
    // USER is still in the sent bytes, so only the tail is compared: "PASS secret" is 11
    // characters, plus CR and LF makes 13.
    QCOMPARE(d.sent().right(13), QByteArray("PASS secret\r\n")); // sent all the same
    // The transcript shows seven asterisks for the six letters of "secret", so neither the
    // password nor its length appears. In rows with warned false this ending must be absent.
    QTEST(d.transcript().endsWith(u"PASS *******\r\n★パスワードは暗号化されずに送られました。"
                                  "途中の経路で読まれるおそれがあります"
                                  "（暗号化: STLS か SSL/TLS を選ぶと防げます）\r\n"_s),
          "warned");
}

void TlsDialogueTest::statusBarFollowsTheSession()
{
    Dialogue d;
    d.fill(u"alice"_s, u"secret"_s, u"127.0.0.1"_s);
    d.click(CommandButton::ComConnect);
    // A click on connect alone changes nothing in the bar; the state moves on once the connection
    // and greeting arrive.
    QCOMPARE(d.view.sessionState, u"未接続"_s);
    d.connected("+OK ready\r\n");
    QCOMPARE(d.view.sessionState, u"認証 (AUTHORIZATION)"_s);
    QCOMPARE(d.view.connectionProtection, u"暗号化なし"_s);
    d.socket.handshake();
    QCOMPARE(d.view.connectionProtection, d.socket.protection);
    d.click(CommandButton::ComUser);
    d.server("+OK\r\n");
    d.click(CommandButton::ComPass);
    d.server("+OK\r\n");
    QCOMPARE(d.view.sessionState, u"処理 (TRANSACTION)"_s);
    d.click(CommandButton::ComQuit);
    // UPDATE shows as soon as QUIT is clicked, before the server answers; its reply then resets
    // both state and protection.
    QCOMPARE(d.view.sessionState, u"更新 (UPDATE)"_s);
    d.server("+OK bye\r\n");
    QCOMPARE(d.view.sessionState, u"未接続"_s);
    QCOMPARE(d.view.connectionProtection, u"暗号化なし"_s);
}

// An account that asks for STLS, and a server (or someone in between) that refuses it: not
// a byte of the login goes out in the clear, whoever asks, and the learner is told why.
void TlsDialogueTest::stlsRefusedSendsNoLogin_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("AUTO") << u"auto"_s;
    QTest::newRow("USER typed") << u"USER alice"_s;
    QTest::newRow("PASS typed") << u"pass secret"_s;
    QTest::newRow("APOP from the menu") << u"apop"_s;
    QTest::newRow("AUTH typed") << u"AUTH PLAIN AGFsaWNlAHNlY3JldA=="_s;
}

void TlsDialogueTest::stlsRefusedSendsNoLogin()
{
    QFETCH(QString, how);
    Dialogue d;
    d.view.security = Security::Stls;
    if (how == u"auto")
        d.session.CheckAutoClick();
    QVERIFY(d.script(u"[ComConnect]\n"
                     u"S: +OK ready <1896.697170952@dbc.mtview.ca.us>\n"
                     u"C: STLS\n"
                     u"S: -ERR TLS not available"_s));
    QCOMPARE(d.boxes.texts().size(), 1);
    QVERIFY2(d.boxes.texts().first().contains(u"サーバの応答: -ERR TLS not available"_s),
             qPrintable(d.boxes.texts().first()));
    QVERIFY(d.transcript().contains(u"STARTTLSストリッピング"_s));
    d.boxes.boxes.clear();
    // Open, without a login: USER cannot be pressed, nor APOP chosen.
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComQuit"_s});
    QVERIFY(!d.view.apopAvailable);
    if (how == u"apop") {
        d.session.ComApopClick();
    } else if (how != u"auto") {
        QVERIFY(!d.session.SendTypedCommand(how));
        QCOMPARE(d.boxes.texts().size(), 1);
        QVERIFY2(
            d.boxes.texts().first().startsWith(u"このアカウントは暗号化（STLS）を求めていますが"_s),
            qPrintable(d.boxes.texts().first()));
    }
    QCOMPARE(d.sent(), QByteArray());
    // What needs no login still goes, and QUIT ends it.
    d.session.ComCapaClick();
    QCOMPARE(d.sent(), QByteArray("CAPA\r\n"));
    d.server("+OK\r\nUSER\r\n.\r\n");
    QVERIFY(d.click(CommandButton::ComQuit));
    QCOMPARE(d.sent(), QByteArray("QUIT\r\n"));
}

// RFC 2595 section 4: after STLS the client sends nothing until the answer, and after
// "+OK" nothing until the handshake is done; what was pressed meanwhile goes out then.
void TlsDialogueTest::commandPressedBeforeStlsIsAnsweredWaits_data()
{
    QTest::addColumn<Security>("account");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("afterAnswer");    // sent once the answer came
    QTest::addColumn<QByteArray>("afterHandshake"); // sent once TLS is up
    QTest::newRow("accepted") << Security::None << QByteArray("+OK\r\n") << QByteArray()
                              << QByteArray("USER alice\r\n");
    QTest::newRow("refused on a plain account") << Security::None << QByteArray("-ERR no\r\n")
                                                << QByteArray("USER alice\r\n") << QByteArray();
}

void TlsDialogueTest::commandPressedBeforeStlsIsAnsweredWaits()
{
    QFETCH(Security, account);
    QFETCH(QByteArray, answer);
    Dialogue d;
    d.view.security = account;
    d.start();
    d.session.ComStlsClick();
    QCOMPARE(d.sent(), QByteArray("STLS\r\n"));
    QVERIFY(d.click(CommandButton::ComUser));
    QCOMPARE(d.sent(), QByteArray()); // nothing behind STLS
    d.server(answer);
    QTEST(d.sent(), "afterAnswer");
    if (answer.startsWith("+OK")) {
        d.socket.handshake();
        QTEST(d.sent(), "afterHandshake");
    }
}

// After "+OK" to STLS the handshake is owed like a reply: a server that never shakes hands
// is left after the same silence.
void TlsDialogueTest::silentHandshakeIsLeft()
{
    Dialogue d;
    d.view.security = Security::Stls;
    d.start();
    QCOMPARE(d.sent(), QByteArray("STLS\r\n"));
    d.server("+OK Begin TLS negotiation\r\n");
    QVERIFY(d.alarm.armed());
    QCOMPARE(d.alarm.armedFor, Session::ReplyTimeoutMs);
    d.alarm.ring();
    QCOMPARE(d.boxes.texts(), QStringList{u"サーバから60秒間応答がないため、接続を切断しました"_s});
    QVERIFY(!d.socket.open);
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
}

// A plain QUIT inside the handshake would only break it: the connection is closed instead.
void TlsDialogueTest::quitDuringTheHandshakeClosesWithoutAWord()
{
    Dialogue d;
    d.view.security = Security::Stls;
    d.start();
    d.server("+OK\r\n");
    d.sent();
    QVERIFY(d.click(CommandButton::ComQuit));
    QCOMPARE(d.sent(), QByteArray());
    QVERIFY(!d.socket.open);
    QVERIFY(d.transcript().endsWith(
        u"★暗号化（TLS）の準備中のため、QUITは送らずに接続を閉じました\r\n"_s));
    QCOMPARE(names(d.view.enabledButtons()), QStringList{u"ComConnect"_s});
    QVERIFY(d.boxes.boxes.isEmpty());
    QVERIFY(!d.alarm.armed());
}

void TlsDialogueTest::stlsOnAnEncryptedConnectionIsRefused()
{
    Dialogue d;
    d.view.security = Security::Tls;
    d.click(CommandButton::ComConnect);
    d.connected();
    d.socket.handshake();
    d.server("+OK ready\r\n");
    QVERIFY(!d.view.menuAvailable.value(CommandId::Stls));
    const QString before = d.transcript();
    QVERIFY(!d.session.SendTypedCommand(u"stls"_s));
    QCOMPARE(d.sent(), QByteArray());
    QCOMPARE(d.transcript(), before);
    QCOMPARE(d.boxes.texts(),
             QStringList{u"この接続はすでに暗号化されているため、STLSは送りません"
                         "（STLSは、暗号化していない接続を暗号化するためのコマンドです。"
                         "RFC 2595 4章）"_s});
    // The dialogue goes on.
    QVERIFY(d.script(u"[ComUser]\nC: USER alice\nS: +OK"_s));
}

void TlsDialogueTest::stlsMenuWithoutConnectionEchoesNothing()
{
    Dialogue d;
    QVERIFY(!d.view.menuAvailable.value(CommandId::Stls));
    QVERIFY(!d.view.menuAvailable.value(CommandId::Capa));
    const QString before = d.transcript();
    d.session.ComStlsClick();
    d.session.ComCapaClick();
    QCOMPARE(d.transcript(), before);
    QCOMPARE(d.boxes.texts(),
             QStringList(2, u"サーバに接続されていません。「開始」を押して接続してください。"_s));
    d.start();
    QVERIFY(d.view.menuAvailable.value(CommandId::Stls));
    QVERIFY(d.view.menuAvailable.value(CommandId::Capa));
}

// Over POP3S the TCP connection is not yet the connection: a refused certificate must not
// read as one made.
void TlsDialogueTest::pop3sNoticeSaysTlsIsBeingSetUp()
{
    Dialogue d;
    d.view.security = Security::Tls;
    d.click(CommandButton::ComConnect);
    d.connected();
    QCOMPARE(d.transcript(),
             u"★POP3サーバ(pop.example)と995ポートで、暗号化（TLS）の準備を始めました\r\n\r\n"_s);
    d.socket.certificateRefused(u"サーバの証明書を確かめられなかったため、接続しませんでした"_s);
    QVERIFY(!d.transcript().contains(u"接続しました"_s));
}

// Runs under QCoreApplication, so the tests need no display, and no widget may be created in them.
QTEST_GUILESS_MAIN(TlsDialogueTest)
#include "TlsDialogueTest.moc"
