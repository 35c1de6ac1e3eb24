// コマンド › AUTH in the whole window, with the real socket, against a real Dovecot that offers
// PLAIN, LOGIN, CRAM-MD5 and SCRAM-SHA-256: under STLS, with a certificate of a CA made for
// the test, and in the clear, where Dovecot offers only the mechanisms that do not carry the
// password.
#include "support/DovecotServer.h"
#include "support/LiveWindow.h"
#include "support/TestCertificates.h"

#include <QAction>
#include <QSslSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

class SaslDovecotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void eachMechanism_data();
    void eachMechanism();

private:
    TestCertificates certificates_;
    std::unique_ptr<DovecotServer> dovecot_;
};

void SaslDovecotTest::initTestCase()
{
    if (!DovecotServer::available())
        QSKIP("Dovecot cannot run here: needs root and the package dovecot-pop3d");
    if (!TestCertificates::available() || !QSslSocket::supportsSsl())
        QSKIP("needs the openssl command and Qt's TLS backend");
    QString error;
    QVERIFY2(certificates_.create(&error), qPrintable(error));
    const std::optional<TestCertificates::Issued> identity =
        certificates_.issue(TestCertificates::Kind::Valid, DovecotServer::tlsHost(), &error);
    QVERIFY2(identity, qPrintable(error));
    certificates_.trustByDefault();
    dovecot_ = std::make_unique<DovecotServer>(QList<QByteArray>{"Subject: one\r\n\r\nHi.\r\n"});
    dovecot_->setTls(identity->certificateFile, identity->keyFile);
    dovecot_->setMechanisms(u"plain login cram-md5 scram-sha-256"_s);
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
}

void SaslDovecotTest::eachMechanism_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<bool>("stls");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("capa"); // the SASL line of CAPA before the choice
    const QString all = u"SASL PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256\r\n"_s;
    for (SaslMechanism mechanism : allSaslMechanisms) {
        const QByteArray name(saslName(mechanism).data(), saslName(mechanism).size());
        QTest::addRow("%s under STLS", name.constData()) << int(mechanism) << true << true << all;
        QTest::addRow("%s, a wrong password", name.constData())
            << int(mechanism) << true << false << all;
    }
    // Dovecot's disable_plaintext_auth: in the clear only what never shows the password.
    const QString clear = u"SASL CRAM-MD5 SCRAM-SHA-256\r\n"_s;
    QTest::newRow("CRAM-MD5 in the clear") << int(SaslMechanism::CramMd5) << false << true << clear;
    QTest::newRow("SCRAM-SHA-256 in the clear")
        << int(SaslMechanism::ScramSha256) << false << true << clear;
    QTest::newRow("no PLAIN in the clear") << int(SaslMechanism::Plain) << false << true << clear;
}

void SaslDovecotTest::eachMechanism()
{
    QFETCH(int, mechanism);
    QFETCH(bool, stls);
    QFETCH(bool, rightPassword);
    QFETCH(QString, capa);
    LiveWindow c;
    c.fill(dovecot_->user(), rightPassword ? dovecot_->password() : u"guess"_s,
           dovecot_->address());
    if (stls)
        c.form->setSecurityChoice(Security::Stls);
    QVERIFY(c.press(c.form->ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(c.form->ActionCapa->isEnabled(), ReplyWaitMs);
    if (stls)
        QTRY_VERIFY_WITH_TIMEOUT(!c.winsock.Protection().isEmpty(), ReplyWaitMs);
    c.form->ActionCapa->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().contains(capa + u".\r\n"_s), ReplyWaitMs);
    QAction* item = c.form->ActionAuth[std::size_t(mechanism)];
    const bool offered = capa.contains(u' ' + saslName(SaslMechanism(mechanism)) + u' ') ||
                         capa.contains(u' ' + saslName(SaslMechanism(mechanism)) + u'\r');
    QTRY_COMPARE_WITH_TIMEOUT(item->isEnabled(), offered, ReplyWaitMs);
    if (!offered) {
        QVERIFY2(item->toolTip().startsWith(u"直前のCAPAの応答のSASLの行に"_s),
                 qPrintable(item->toolTip()));
        return;
    }
    item->trigger();
    const QString outcome =
        rightPassword ? u"+OK Logged in.\r\n"_s : u"-ERR [AUTH] Authentication failed.\r\n"_s;
    QTRY_VERIFY_WITH_TIMEOUT(c.transcript().contains(outcome), ReplyWaitMs);
    QCOMPARE(c.loggedIn(), rightPassword);
    QVERIFY(!c.transcript().contains(u"どのコマンドへの応答でもない"_s));
    const QString transcript = c.transcript();
    if (SaslMechanism(mechanism) == SaslMechanism::ScramSha256 && rightPassword)
        QVERIFY2(transcript.contains(u"★サーバの署名は期待したとおりでした"_s),
                 qPrintable(transcript));
    // The password shows nowhere: masked where it is sent, and absent where it is not.
    QVERIFY(!transcript.contains(dovecot_->password()));
    QVERIFY(!transcript.contains(QString::fromLatin1(
        (QByteArray(1, '\0') + dovecot_->user().toLatin1() + '\0' + dovecot_->password().toLatin1())
            .toBase64())));
    if (rightPassword) {
        QVERIFY(c.press(c.form->ComStat));
        QTRY_VERIFY_WITH_TIMEOUT(c.transcript().contains(u"STAT\r\n+OK 1 "_s), ReplyWaitMs);
    }
    QVERIFY(c.press(c.form->ComQuit));
    QTRY_VERIFY_WITH_TIMEOUT(c.form->ComConnect->isEnabled() && !c.form->ComQuit->isEnabled(),
                             ReplyWaitMs);
}

QTEST_MAIN(SaslDovecotTest)
#include "SaslDovecotTest.moc"
