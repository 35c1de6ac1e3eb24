// The whole window, with the real socket, over TLS to a real Dovecot whose certificate
// comes from a CA made for the test and trusted as the system's store would be: a POP3S
// session and STLS sessions from the greeting to a retrieved message, and Dovecot refusing
// a login in the clear until STLS.
#include "protocol/Apop.h"
#include "session/Comments.h"
#include "support/CommentTexts.h"
#include "support/DovecotServer.h"
#include "support/DovecotTls.h"
#include "support/LiveWindow.h"
#include "support/RawPop3.h"
#include "support/TestCertificates.h"

#include <QCheckBox>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray FirstMessage = "From: teacher@example.org\r\n"
                                "To: learner@example.org\r\n"
                                "Subject: First\r\n"
                                "\r\n"
                                "Hello.\r\n";

// Larger than the socket's read buffer (1 MiB), so that TLS records and reads meet at
// every kind of place, with stuffed dot lines all through.
QByteArray largeMessage()
{
    QByteArray message = "From: teacher@example.org\r\nSubject: Large\r\n\r\n";
    for (int i = 0; message.size() <= 1200000; ++i) {
        if (i % 37 == 0)
            message += '.';
        message +=
            "Line " + QByteArray::number(i).rightJustified(6, '0') + " of a long message\r\n";
    }
    return message;
}

QString connectionNotice(const QString& serverBox, quint16 port)
{
    return u"★POP3サーバ("_s + serverBox + u")と"_s + QString::number(port) +
           u"ポートで接続しました\r\n\r\n"_s;
}

// POP3S: the connection is made, and TLS is not yet.
QString tlsConnectionNotice(const QString& serverBox, quint16 port)
{
    return u"★POP3サーバ("_s + serverBox + u")と"_s + QString::number(port) +
           u"ポートで、暗号化（TLS）の準備を始めました\r\n\r\n"_s;
}

QString encryptedNotice(const LiveWindow& c)
{
    return u"★TLSで暗号化しました（"_s + c.winsock.Protection() + u"）\r\n"_s;
}

const QString StlsAccepted = u"STLS\r\n+OK Begin TLS negotiation now.\r\n"
                             "★サーバがSTLSを受け付けました。この接続のままTLSの暗号化を始めます。"
                             "ここから先の通信は暗号化されます（RFC 2595）\r\n"_s;
const QString CapaComment = u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"
                            "STLSがあれば、この接続のままTLSの暗号化を始められます\r\n"_s;
// Under TLS the list has no STLS, and the comment says why.
const QString CapaCommentUnderTls =
    u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"
    "この接続はすでに暗号化されているため、一覧にSTLSはありません（RFC 2595 4章）\r\n"_s;
// Dovecot 2.3 offers STLS and hides USER until the connection is secure, then the reverse.
const QString CapaInTheClear = u"CAPA\r\n+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
                               "AUTH-RESP-CODE\r\nSTLS\r\nSASL\r\n.\r\n"_s +
                               CapaComment;
const QString CapaUnderTls = u"CAPA\r\n+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\n"
                             "AUTH-RESP-CODE\r\nUSER\r\nSASL PLAIN\r\n.\r\n"_s +
                             CapaCommentUnderTls;
const QString Refused =
    u"-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n"_s;
const QString LoggedIn = u"USER learner\r\n+OK\r\n"_s + expected::userAccepted +
                         u"PASS *******\r\n+OK Logged in.\r\n★ユーザ認証に成功しました\r\n"_s;

// The refusal of a login in the clear, with its two comments.
QString refused(CommandId command)
{
    return Refused + u"\r\n"_s + comment::refused(command, Pop3State::Authorization, true) +
           u"\r\n"_s + comment::responseCode(u"AUTH"_s) + u"\r\n"_s;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

} // namespace

class TlsDovecotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pop3sSession();
    void loginRefusedUntilStls();
    void stlsChosenEncryptsBeforeTheLogin();
    void stlsTypedUnderTlsIsRefused();

private:
    // Waits until the transcript is exactly expected.
    bool shows(const LiveWindow& c, const QString& expected);
    // STAT, LIST, RETR of message `number` into tmp.txt, compared with the maildir's octets,
    // then QUIT; expected is the transcript so far.
    bool statListRetrieveQuit(LiveWindow& c, QString expected, int number);

    TestCertificates certificates_;
    QList<QByteArray> messages_;
    std::unique_ptr<DovecotServer> dovecot_; // only read from: no test marks a message
    QString greeting_;
};

void TlsDovecotTest::initTestCase()
{
    if (const QString why = dovecotTlsUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QString error;
    const std::optional<TestCertificates::Issued> identity =
        trustedDovecotIdentity(certificates_, &error);
    QVERIFY2(identity, qPrintable(error));

    messages_ = {FirstMessage, largeMessage()};
    dovecot_ = std::make_unique<DovecotServer>(messages_);
    dovecot_->setTls(identity->certificateFile, identity->keyFile);
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
    RawPop3 pop;
    QVERIFY(pop.open(dovecot_->port(), QHostAddress(dovecot_->host())));
    const QByteArray greeting = pop.line();
    greeting_ =
        QString::fromLatin1(greeting) + comment::greeting(apopTimestamp(greeting)) + u"\r\n"_s;
    QVERIFY2(greeting_.startsWith(u"+OK "), qPrintable(greeting_));
}

bool TlsDovecotTest::shows(const LiveWindow& c, const QString& expected)
{
    [&] { QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), expected, ReplyWaitMs); }();
    return !QTest::currentTestFailed();
}

bool TlsDovecotTest::statListRetrieveQuit(LiveWindow& c, QString expected, int number)
{
    [&] {
        qsizetype total = 0;
        QString listing;
        for (qsizetype i = 0; i < messages_.size(); ++i) {
            total += messages_[i].size();
            listing +=
                QString::number(i + 1) + u' ' + QString::number(messages_[i].size()) + u"\r\n"_s;
        }
        QVERIFY(c.press(c.form->ComStat));
        expected += u"STAT\r\n+OK 2 "_s + QString::number(total) +
                    u"\r\n★2通の新着メッセージがあります\r\n"_s;
        QVERIFY(shows(c, expected));
        QVERIFY(c.press(c.form->ComList));
        expected += u"LIST\r\n+OK 2 messages:\r\n"_s + listing + u".\r\n"_s + expected::listing;
        QVERIFY(shows(c, expected));

        c.form->ComboML->setCurrentIndex(number - 1);
        QVERIFY(c.press(c.form->ComRetr));
        QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), 1, ReplyWaitMs);
        QVERIFY(fileBytes(c.path("tmp.txt")) == messages_[number - 1]);
        const QString shown = c.transcript().mid(expected.size());
        expected += u"RETR "_s + QString::number(number) + u"\r\n"_s;
        // The command, and one line on where the mail went.
        QVERIFY2(shown.startsWith(u"RETR "_s + QString::number(number) + u"\r\n★RETRの応答「"_s),
                 qPrintable(shown));
        expected = c.transcript();

        QVERIFY(c.press(c.form->ComQuit));
        expected += u"QUIT\r\n+OK Logging out.\r\n\r\n"_s;
        QVERIFY(shows(c, expected));
        QCOMPARE(c.enabledButtons(), QStringList{u"ComConnect"_s});
    }();
    return !QTest::currentTestFailed();
}

// SSL/TLS named in the box: the handshake comes first, the greeting arrives encrypted.
void TlsDovecotTest::pop3sSession()
{
    LiveWindow c;
    c.fill(dovecot_->user(), dovecot_->password(), dovecot_->tlsAddress());
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_COMPARE_WITH_TIMEOUT(c.enabledButtons(), (QStringList{u"ComUser"_s, u"ComQuit"_s}),
                              ReplyWaitMs);
    QVERIFY(c.winsock.Protection().startsWith(u"TLS 1.3 · "_s));
    QVERIFY(c.winsock.Protection().endsWith(u" · "_s + DovecotServer::tlsHost()));
    QString expected = tlsConnectionNotice(dovecot_->tlsAddress(), dovecot_->tlsPort()) +
                       encryptedNotice(c) + greeting_;
    QVERIFY(shows(c, expected));

    c.form->session().ComCapaClick();
    expected += CapaUnderTls;
    QVERIFY(shows(c, expected));
    QVERIFY2(c.pressAndWaitFor(c.form->ComUser, c.form->ComPass), qPrintable(c.failure));
    QVERIFY2(c.pressAndWaitFor(c.form->ComPass, c.form->ComStat), qPrintable(c.failure));
    expected += LoggedIn;
    QVERIFY(shows(c, expected));
    QVERIFY(statListRetrieveQuit(c, expected, 1));
    QCOMPARE(c.boxes.texts(), QStringList());
}

// Plain at first: Dovecot offers STLS and turns the login away; after STLS it takes it.
void TlsDovecotTest::loginRefusedUntilStls()
{
    LiveWindow c;
    c.fill(dovecot_->user(), dovecot_->password(), dovecot_->address());
    QVERIFY(c.press(c.form->ComConnect));
    QString expected = connectionNotice(dovecot_->address(), dovecot_->port()) + greeting_;
    QVERIFY(shows(c, expected));
    QCOMPARE(c.winsock.Protection(), QString());

    c.form->session().ComCapaClick();
    expected += CapaInTheClear;
    QVERIFY(shows(c, expected));
    QVERIFY(c.press(c.form->ComUser));
    expected += u"USER learner\r\n"_s + refused(CommandId::User);
    QVERIFY(shows(c, expected));
    QVERIFY(c.form->session().SendTypedCommand(u"PASS secret"_s));
    expected += u"PASS *******\r\n"_s + refused(CommandId::Pass);
    QVERIFY(shows(c, expected));
    QVERIFY(!c.loggedIn());

    c.form->session().ComStlsClick();
    QTRY_VERIFY_WITH_TIMEOUT(!c.winsock.Protection().isEmpty(), ReplyWaitMs);
    expected += StlsAccepted + encryptedNotice(c);
    QVERIFY(shows(c, expected));
    QVERIFY2(c.pressAndWaitFor(c.form->ComUser, c.form->ComPass), qPrintable(c.failure));
    QVERIFY2(c.pressAndWaitFor(c.form->ComPass, c.form->ComStat), qPrintable(c.failure));
    expected += LoggedIn;
    QVERIFY(shows(c, expected));
    QVERIFY(statListRetrieveQuit(c, expected, 2));
}

// 暗号化: STLS with AUTO: one press sends STLS after the greeting, and the login follows
// the handshake by itself.
void TlsDovecotTest::stlsChosenEncryptsBeforeTheLogin()
{
    LiveWindow c;
    c.fill(dovecot_->user(), dovecot_->password(), dovecot_->address());
    c.form->setSecurityChoice(Security::Stls);
    QVERIFY(c.press(c.form->CheckAuto));
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(c.loggedIn(), ReplyWaitMs);
    const qsizetype total = messages_[0].size() + messages_[1].size();
    const QString expected = connectionNotice(dovecot_->address(), dovecot_->port()) + greeting_ +
                             StlsAccepted + encryptedNotice(c) + LoggedIn + u"STAT\r\n+OK 2 "_s +
                             QString::number(total) + u"\r\n★2通の新着メッセージがあります\r\n"_s;
    QVERIFY(shows(c, expected));
    QVERIFY(c.press(c.form->ComQuit));
    QVERIFY(shows(c, expected + u"QUIT\r\n+OK Logging out.\r\n\r\n"_s));
    QCOMPARE(c.boxes.texts(), QStringList());
}

// STLS on a connection that is encrypted already would wedge the session: refused here,
// and nothing goes out.
void TlsDovecotTest::stlsTypedUnderTlsIsRefused()
{
    LiveWindow c;
    c.fill(dovecot_->user(), dovecot_->password(), dovecot_->tlsAddress());
    QVERIFY2(c.pressAndWaitFor(c.form->ComConnect, c.form->ComUser), qPrintable(c.failure));
    QVERIFY(!c.form->ActionStls->isEnabled());
    const QString before = c.transcript();
    QVERIFY(!c.form->session().SendTypedCommand(u"STLS"_s));
    QCOMPARE(c.boxes.boxes.size(), 1);
    QCOMPARE(c.transcript(), before);
    QVERIFY2(c.pressAndWaitFor(c.form->ComUser, c.form->ComPass), qPrintable(c.failure));
    QVERIFY2(c.pressAndWaitFor(c.form->ComPass, c.form->ComStat), qPrintable(c.failure));
    QVERIFY(shows(c, before + LoggedIn));
}

QTEST_MAIN(TlsDovecotTest)
#include "TlsDovecotTest.moc"
