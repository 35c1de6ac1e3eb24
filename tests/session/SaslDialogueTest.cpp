// コマンド › AUTH in the dialogue: each mechanism's lines on the wire and what the transcript
// says of them, when the menu lets a mechanism be chosen, and the rule on credentials.
#include "protocol/Sasl.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray CapaAll = "+OK\r\nSASL PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256\r\n.\r\n";

// Started and asked CAPA, which lists every mechanism: the menu's AUTH can be chosen.
void offerAll(Dialogue& d)
{
    d.start();
    d.session.ComCapaClick();
    d.server(CapaAll);
    d.sent();
}

void choose(Dialogue& d, SaslMechanism mechanism)
{
    EventGate::Scope scope(d.gate);
    d.session.ComAuthClick(mechanism);
}

// The base64 of a line the client sent, decoded; the line without "AUTH NAME " for AUTH's.
QByteArray decodedLine(const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    return QByteArray::fromBase64(text.mid(text.lastIndexOf(' ') + 1));
}

} // namespace

class SaslDialogueTest : public QObject {
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void scramChecksTheServer_data();
    void scramChecksTheServer();
    void passwordIsMaskedAsPassIs_data();
    void passwordIsMaskedAsPassIs();
    void menuFollowsCapa();
    void nothingElseGoesOutDuringTheExchange();
    void accountThatAsksForTlsSendsNoAuthInTheClear();
    void tooLongForTheLineWaitsForTheChallenge();
};

// Each mechanism, line by line, with the RFCs' examples where they give one; what the
// transcript's ★ lines say the messages decode to.
void SaslDialogueTest::exchanges_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("dialogue"); // after the choice
    QTest::addColumn<QStringList>("comments");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("PLAIN, RFC 4616")
        << int(SaslMechanism::Plain) << u"tim"_s << u"tanstaaftanstaaf"_s
        << u"C: AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\nS: +OK Maildrop locked and ready"_s
        << QStringList{u"★応答（Base64）を元に戻すと「[NUL]tim[NUL]*******」"_s,
                       u"★ユーザ認証に成功しました"_s}
        << true;
    QTest::newRow("LOGIN") << int(SaslMechanism::Login) << u"tim"_s << u"tanstaaftanstaaf"_s
                           << u"C: AUTH LOGIN\nS: + VXNlcm5hbWU6\nC: dGlt\nS: + UGFzc3dvcmQ6\n"
                              u"C: dGFuc3RhYWZ0YW5zdGFhZg==\nS: +OK Logged in."_s
                           << QStringList{u"元に戻すと「Username:」です"_s,
                                          u"元に戻すと「tim」：ユーザ名です"_s,
                                          u"元に戻すと「Password:」です"_s,
                                          u"元に戻すと「*******」：パスワードです"_s}
                           << true;
    // RFC 2195 section 2.
    QTest::newRow("CRAM-MD5, RFC 2195")
        << int(SaslMechanism::CramMd5) << u"tim"_s << u"tanstaaftanstaaf"_s
        << u"C: AUTH CRAM-MD5\nS: + PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\n"
           u"C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\nS: +OK Logged in."_s
        << QStringList{u"「<1896.697170952@postoffice.reston.mci.net>」です。CRAM-MD5"_s,
                       u"「tim b913a602c7eda7a495b4e6e7334d3890」：ユーザ名と、問いのHMAC-MD5"_s}
        << true;
    QTest::newRow("refused") << int(SaslMechanism::Login) << u"tim"_s << u"wrong"_s
                             << u"C: AUTH LOGIN\nS: + VXNlcm5hbWU6\nC: dGlt\nS: + UGFzc3dvcmQ6\n"
                                u"C: d3Jvbmc=\nS: -ERR [AUTH] Authentication failed."_s
                             << QStringList{} << false;
    // RFC 5034 section 4: what is not base64 ends the exchange from the client's side.
    QTest::newRow("a challenge that is no base64")
        << int(SaslMechanism::CramMd5) << u"tim"_s << u"x"_s
        << u"C: AUTH CRAM-MD5\nS: + <not base64>\nC: *\nS: -ERR cancelled"_s
        << QStringList{u"★サーバの問いがBase64になっていません。「*」を送って認証をやめます"_s}
        << false;
    QTest::newRow("a challenge too many")
        << int(SaslMechanism::Plain) << u"tim"_s << u"x"_s
        << u"C: AUTH PLAIN AHRpbQB4\nS: + bW9yZT8=\nC: *\nS: -ERR cancelled"_s
        << QStringList{u"★この方式では、もう問いは来ないはずです"_s} << false;
}

void SaslDialogueTest::exchanges()
{
    QFETCH(int, mechanism);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, dialogue);
    QFETCH(QStringList, comments);
    QFETCH(bool, loggedIn);
    Dialogue d;
    d.fill(user, password, u"127.0.0.1"_s);
    offerAll(d);
    choose(d, SaslMechanism(mechanism));
    QVERIFY(d.script(dialogue));
    QCOMPARE(d.vars().LoggedIn, loggedIn);
    QCOMPARE(d.view.isButtonEnabled(CommandButton::ComStat), loggedIn);
    qsizetype at = 0;
    for (const QString& comment : comments) {
        const qsizetype found = d.transcript().indexOf(comment, at);
        QVERIFY2(found >= 0,
                 qPrintable(comment + u"\n--- not after ---\n"_s + d.transcript().mid(at)));
        at = found + comment.size();
    }
    // A loopback server: no warning about a password in the clear.
    QVERIFY(!d.transcript().contains(u"暗号化されずに送られました"_s));
    // After the exchange, the menu says it again.
    QCOMPARE(d.view.menuAvailable.value(authCommand(SaslMechanism(mechanism))), !loggedIn);
}

// SCRAM-SHA-256 against a server of the test's own, which knows the password or not: the
// client's nonce read from the wire, the proof checked as RFC 5802 has it, and the server's
// signature checked by the client.
void SaslDialogueTest::scramChecksTheServer_data()
{
    QTest::addColumn<QByteArray>("serverPassword"); // what the server signs with
    QTest::addColumn<QString>("comment");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("the real server")
        << QByteArray("pencil") << u"★サーバの署名は期待したとおりでした"_s << true;
    QTest::newRow("a server that does not know the password")
        << QByteArray("guess")
        << u"★サーバの署名（v=）が、パスワードを知っている相手のものと違います"_s << false;
}

void SaslDialogueTest::scramChecksTheServer()
{
    QFETCH(QByteArray, serverPassword);
    QFETCH(QString, comment);
    QFETCH(bool, loggedIn);
    Dialogue d;
    d.fill(u"user"_s, u"pencil"_s, u"127.0.0.1"_s);
    offerAll(d);
    choose(d, SaslMechanism::ScramSha256);
    const QByteArray first = d.sent();
    QVERIFY2(first.startsWith("AUTH SCRAM-SHA-256 "), first.constData());
    const QByteArray clientFirst = decodedLine(first);
    QVERIFY2(clientFirst.startsWith("n,,n=user,r="), clientFirst.constData());
    const QByteArray nonce = clientFirst.mid(12) + "srv";
    const QByteArray salt = "salt of the test";
    const QByteArray serverFirst = "r=" + nonce + ",s=" + salt.toBase64() + ",i=4096";
    d.server("+ " + serverFirst.toBase64() + "\r\n");
    const QByteArray clientFinal = decodedLine(d.sent());
    const QByteArray withoutProof = "c=biws,r=" + nonce;
    QVERIFY2(clientFinal.startsWith(withoutProof + ",p="), clientFinal.constData());
    const QByteArray authMessage = clientFirst.mid(3) + ',' + serverFirst + ',' + withoutProof;
    QCOMPARE(QByteArray::fromBase64(clientFinal.mid(withoutProof.size() + 3)),
             scramSha256("pencil", salt, 4096, authMessage).clientProof);
    d.server(
        "+ " +
        ("v=" + scramSha256(serverPassword, salt, 4096, authMessage).serverSignature.toBase64())
            .toBase64() +
        "\r\n");
    // An empty line ends the exchange; "*" gives it up.
    QCOMPARE(d.sent(), loggedIn ? QByteArray("\r\n") : QByteArray("*\r\n"));
    d.server(loggedIn ? "+OK Logged in.\r\n" : "-ERR [AUTH] Authentication failed.\r\n");
    QCOMPARE(d.vars().LoggedIn, loggedIn);
    QVERIFY2(d.transcript().contains(comment), qPrintable(d.transcript()));
    QVERIFY(!d.transcript().contains(u"確かめられていません"_s));
}

// PASS shows "PASS *******" while masked; PLAIN's base64 and LOGIN's second line are the
// password to anyone who decodes them, and are masked in the same way.
void SaslDialogueTest::passwordIsMaskedAsPassIs_data()
{
    QTest::addColumn<bool>("masked");
    QTest::newRow("masked") << true;
    QTest::newRow("shown") << false;
}

void SaslDialogueTest::passwordIsMaskedAsPassIs()
{
    QFETCH(bool, masked);
    Dialogue d;
    d.view.passwordMasked = masked;
    offerAll(d);
    choose(d, SaslMechanism::Plain);
    QCOMPARE(d.sent(), QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n"));
    d.server("-ERR no\r\n");
    choose(d, SaslMechanism::Login);
    d.server("+ VXNlcm5hbWU6\r\n");
    d.server("+ UGFzc3dvcmQ6\r\n");
    QCOMPARE(d.sent(), QByteArray("AUTH LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n"));
    const QString t = d.transcript();
    QCOMPARE(t.contains(u"secret"_s), !masked);
    QCOMPARE(t.contains(u"AGFsaWNlAHNlY3JldA=="_s), !masked);
    QCOMPARE(t.contains(u"c2VjcmV0"_s), !masked);
    QCOMPARE(t.contains(u"AUTH PLAIN *******\r\n"_s), masked);
    QCOMPARE(t.contains(u"\r\n*******\r\n"_s), masked);
    QVERIFY(t.contains(u"YWxpY2U=\r\n"_s)); // the name is no secret
    // pop.example is no loopback: the password went in the clear, and the learner is told.
    QCOMPARE(t.count(u"★パスワードは暗号化されずに送られました"_s), 2);
}

// A mechanism can be chosen once CAPA has listed it, in the AUTHORIZATION state, when no
// exchange is under way; the tool tip says why not. STLS forgets what CAPA said before it.
void SaslDialogueTest::menuFollowsCapa()
{
    Dialogue d;
    const CommandId plain = CommandId::AuthPlain;
    const CommandId scram = CommandId::AuthScramSha256;
    QVERIFY(!d.view.menuAvailable.value(plain));
    QCOMPARE(d.view.menuWhy.value(plain), u"サーバに接続していないため、AUTH PLAINは使えません"_s);
    d.start();
    QVERIFY(!d.view.menuAvailable.value(plain));
    QVERIFY2(d.view.menuWhy.value(plain).startsWith(u"この接続ではまだCAPAを送っていない"_s),
             qPrintable(d.view.menuWhy.value(plain)));
    d.session.ComCapaClick();
    d.server("+OK\r\nTOP\r\nSASL ");
    d.server("SCRAM-SHA-256\r\n.\r\n");
    QVERIFY(d.view.menuAvailable.value(scram));
    QVERIFY(!d.view.menuAvailable.value(plain));
    QCOMPARE(
        d.view.menuWhy.value(plain),
        u"直前のCAPAの応答のSASLの行にPLAINがないため、AUTH PLAINは使えません（RFC 2449 6.3節）"_s);
    choose(d, SaslMechanism::ScramSha256);
    QVERIFY(!d.view.menuAvailable.value(scram));
    QCOMPARE(d.view.menuWhy.value(scram), u"認証（AUTH）のやりとりの途中のため、使えません"_s);
    d.server("-ERR no\r\n");
    QVERIFY(d.view.menuAvailable.value(scram));
    d.session.ComStlsClick();
    d.server("+OK\r\n");
    d.socket.handshake();
    QVERIFY(!d.view.menuAvailable.value(scram));
    d.session.ComCapaClick();
    d.server("+OK\r\nSASL PLAIN SCRAM-SHA-256\r\n.\r\n");
    QVERIFY(d.view.menuAvailable.value(plain));
    QVERIFY(d.click(CommandButton::ComUser));
    d.server("+OK\r\n");
    QVERIFY(d.click(CommandButton::ComPass));
    d.server("+OK\r\n");
    QVERIFY(!d.view.menuAvailable.value(plain));
    QCOMPARE(
        d.view.menuWhy.value(plain),
        u"ログインした後は、AUTH PLAINは使えません（AUTH PLAINは認証 (AUTHORIZATION) の状態でだけ使えます）"_s);
}

// The server takes the line after "+ " for the response: a command typed meanwhile waits
// for the outcome.
void SaslDialogueTest::nothingElseGoesOutDuringTheExchange()
{
    Dialogue d;
    offerAll(d);
    choose(d, SaslMechanism::Login);
    QVERIFY(d.session.SendTypedCommand(u"NOOP"_s));
    QCOMPARE(d.sent(), QByteArray("AUTH LOGIN\r\n"));
    d.server("+ VXNlcm5hbWU6\r\n");
    QCOMPARE(d.sent(), QByteArray("YWxpY2U=\r\n"));
    d.server("+ UGFzc3dvcmQ6\r\n");
    QCOMPARE(d.sent(), QByteArray("c2VjcmV0\r\n"));
    d.server("+OK\r\n");
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
}

// An account that asks for TLS sends no AUTH before the connection is encrypted, CRAM-MD5's
// and SCRAM's neither (they carry the name): chosen anyway, a box says why.
void SaslDialogueTest::accountThatAsksForTlsSendsNoAuthInTheClear()
{
    Dialogue d;
    d.view.security = Security::Stls;
    QVERIFY(d.script(u"[ComConnect]\nS: +OK ready\nC: STLS\nS: -ERR no TLS here"_s));
    d.boxes.boxes.clear();
    d.session.ComCapaClick();
    d.server(CapaAll);
    d.sent();
    for (SaslMechanism mechanism : allSaslMechanisms) {
        const CommandId id = authCommand(mechanism);
        QVERIFY(!d.view.menuAvailable.value(id));
        QVERIFY2(
            d.view.menuWhy.value(id).startsWith(u"このアカウントは暗号化（STLS）を求めています"_s),
            qPrintable(d.view.menuWhy.value(id)));
        choose(d, mechanism);
        QCOMPARE(d.sent(), QByteArray());
    }
    QCOMPARE(d.boxes.texts().size(), 4);
    QVERIFY(!d.transcript().contains(u"AUTH"_s));
}

// RFC 5034 section 4: an initial response that would make AUTH's line longer than 255
// octets goes after the server's empty challenge instead.
void SaslDialogueTest::tooLongForTheLineWaitsForTheChallenge()
{
    Dialogue d;
    d.fill(u"alice"_s, QString(200, u'x'), u"127.0.0.1"_s);
    offerAll(d);
    choose(d, SaslMechanism::Plain);
    QCOMPARE(d.sent(), QByteArray("AUTH PLAIN\r\n"));
    d.server("+ \r\n");
    QCOMPARE(decodedLine(d.sent()), QByteArray("\0alice\0", 7) + QByteArray(200, 'x'));
    d.server("+OK\r\n");
    QVERIFY(d.vars().LoggedIn);
}

QTEST_GUILESS_MAIN(SaslDialogueTest)
#include "SaslDialogueTest.moc"
