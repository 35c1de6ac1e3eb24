// A learner's first minutes, as the README describes them: the account file that the start
// command writes, the real window and socket, and the real demo server. Choose デモ, press
// 開始, USER, PASS, STAT, LIST, choose a message, RETR: the message is handed to the
// desktop's viewer. Then the TLS lesson: CAPA, STLS, the box about the server's self-signed
// certificate answered with この証明書を信頼して接続, and the login under TLS; or POP3S.
#include "DemoServerProcess.h"
#include "MailStore.h"
#include "Pop3Session.h"
#include "support/LiveWindow.h"
#include "support/RecordingCertificateBoxes.h"
#include "support/TestFiles.h"
#include "ui/CertificateTrust.h"
#include "ui/TrustedServers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

class WalkthroughTest : public QObject {
    Q_OBJECT
private slots:
    void firstSessionWithTheDemoAccount();
    void tlsLesson_data();
    void tlsLesson();
    void strippedStlsLesson();
};

void WalkthroughTest::firstSessionWithTheDemoAccount()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    // The bytes scripts/start.sh writes (code page 932, CR LF), with this test's port.
    const QByteArray accounts =
        "[\x83\x66\x83\x82]\r\nserver=127.0.0.1:" + QByteArray::number(server.port()) +
        "\r\nuser=demo\r\npassword=demo\r\n";
    LiveWindow w(accounts);
    QVERIFY(w.dir.isValid());
    QCOMPARE(testfiles::readFile(w.path("POP3.INI")), accounts);
    w.waitMs = Patience;
    FormMain& form = *w.form;

    QCOMPARE(form.ComboAcount->currentText(), u"デモ"_s);
    QCOMPARE(form.TextServer->text(), u"127.0.0.1:%1"_s.arg(server.port()));
    QCOMPARE(form.TextUser->text(), u"demo"_s);
    QCOMPARE(form.TextPassword->text(), u"demo"_s);

    QVERIFY2(w.logIn(), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComStat, form.ComList), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComList, form.ComRetr), qPrintable(w.failure));

    const MailStore sample = MailStore::builtIn();
    QCOMPARE(form.ComboML->count(), int(sample.count()));
    for (int i = 0; i < sample.count(); ++i)
        QCOMPARE(form.ComboML->itemText(i), u"%1 %2"_s.arg(i + 1).arg(sample.at(i).octets.size()));

    // Every message whose text survives code page 932 arrives in the file byte for byte,
    // unstuffed; the UTF-8 one is read as code page 932 by design, so only its arrival counts.
    const QString file = w.path("tmp.txt");
    for (int i = 0; i < sample.count(); ++i) {
        form.ComboML->setCurrentIndex(i);
        QTest::mouseClick(form.ComRetr, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.opener.opened.size(), i + 1, Patience);
        QCOMPARE(w.opener.opened.last(), file);
        if (!sample.at(i).octets.contains("charset=UTF-8")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == sample.at(i).octets, qPrintable(sample.at(i).origin));
        }
    }
    // Only the large one asks first.
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY(w.boxes.boxes.first().question);
    QVERIFY(w.boxes.boxes.first().text.startsWith(u"119キロバイトのメール"_s));

    QTest::mouseClick(form.ComQuit, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.transcript().text().contains(u"signing off"_s), Patience);
    QCOMPARE(server.stop(), 0);
}

void WalkthroughTest::tlsLesson_data()
{
    QTest::addColumn<bool>("pop3s");
    QTest::newRow("STLS by hand") << false;
    QTest::newRow("POP3S") << true;
}

void WalkthroughTest::tlsLesson()
{
    QFETCH(bool, pop3s);
    DemoServerProcess server;
    QVERIFY(server.ready());
    const QString fingerprint = QRegularExpression(u"SHA256:[0-9A-F:]+"_s)
                                    .match(QString::fromLatin1(server.output()))
                                    .captured();
    QVERIFY(!fingerprint.isEmpty());
    const QString serverName = u"127.0.0.1:%1"_s.arg(pop3s ? server.tlsPort() : server.port());

    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    // The window's judge as the program wires it, with boxes that answer この証明書を信頼して接続.
    TrustedServers trusted(w.path("trusted-servers"));
    RecordingCertificateBoxes certificateBoxes;
    certificateBoxes.answerTrust = true;
    CertificateTrust judge(trusted, certificateBoxes, w.boxes);
    w.winsock.setCertificateJudge(&judge);
    w.fill(u"demo"_s, u"demo"_s, pop3s ? u"pop3s://"_s + serverName : serverName);
    QVERIFY2(w.pressAndWaitFor(form.ComConnect, form.ComUser), qPrintable(w.failure));
    QCOMPARE(w.winsock.Protection().isEmpty(), !pop3s);
    form.session().ComCapaClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"★CAPAの応答は"_s), Patience);
    // STLS only where it can be used: not on a connection encrypted already.
    QCOMPARE(w.transcript().contains(u"SCRAM-SHA-256\r\nSTLS\r\nIMPLEMENTATION"_s), !pop3s);
    if (!pop3s) {
        form.session().ComStlsClick();
        QTRY_VERIFY_WITH_TIMEOUT(!w.winsock.Protection().isEmpty(), Patience);
        QVERIFY(w.transcript().contains(u"STLS\r\n+OK Begin TLS negotiation now\r\n"_s));
    }
    // The ★ comment follows the handshake through the window's event queue.
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"★TLSで暗号化しました（"_s), Patience);
    QVERIFY(w.winsock.Protection().startsWith(u"TLS 1."_s));
    // Asked once, for its being self-signed alone: it is for 127.0.0.1. The fingerprint the
    // server printed at start is the one the box shows and the file keeps.
    QCOMPARE(certificateBoxes.asked.size(), 1);
    const CertificateBoxes::Notice& notice = certificateBoxes.asked.first();
    QCOMPARE(notice.server, serverName);
    QCOMPARE(notice.problems.size(), 1);
    QVERIFY2(notice.problems.first().startsWith(u"自己署名の証明書です"_s),
             qPrintable(notice.problems.first()));
    QVERIFY2(notice.certificate.contains(fingerprint), qPrintable(notice.certificate));
    QCOMPARE(trusted.fingerprint(serverName), std::optional<QString>(fingerprint));

    QVERIFY2(w.pressAndWaitFor(form.ComUser, form.ComPass), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComPass, form.ComStat), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComStat, form.ComList), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComList, form.ComRetr), qPrintable(w.failure));
    form.ComboML->setCurrentIndex(0);
    QTest::mouseClick(form.ComRetr, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.opener.opened.size(), 1, Patience);
    QCOMPARE(testfiles::readFile(w.path("tmp.txt")), MailStore::builtIn().at(0).octets);
    QTest::mouseClick(form.ComQuit, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.transcript().text().contains(u"signing off"_s), Patience);
    QCOMPARE(w.boxes.texts(), QStringList());

    // The next connection is let through unasked.
    QTRY_VERIFY_WITH_TIMEOUT(form.ComConnect->isEnabled(), Patience);
    QVERIFY2(w.pressAndWaitFor(form.ComConnect, form.ComUser), qPrintable(w.failure));
    if (!pop3s) {
        form.session().ComStlsClick();
        QTRY_VERIFY_WITH_TIMEOUT(!w.winsock.Protection().isEmpty(), Patience);
    }
    QCOMPARE(certificateBoxes.asked.size(), 1);
    QCOMPARE(server.stop(), 0);
}

// --quirk strip-stls, as someone between the learner and the server would do it: with
// 暗号化 set to STLS the window logs nothing in, says why, and QUIT still ends it.
void WalkthroughTest::strippedStlsLesson()
{
    DemoServerProcess server({u"--quirk"_s, u"strip-stls"_s});
    QVERIFY(server.ready());
    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    w.fill(u"demo"_s, u"demo"_s, u"127.0.0.1:%1"_s.arg(server.port()));
    form.setSecurityChoice(Security::Stls);
    QVERIFY(w.press(form.CheckAuto));
    QVERIFY(w.press(form.ComConnect));
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.boxes.size(), 1, Patience);
    QVERIFY(w.transcript().contains(u"STLS\r\n-ERR unknown command\r\n"_s));
    QVERIFY(w.transcript().contains(u"STARTTLSストリッピング"_s));
    QVERIFY(!w.transcript().contains(u"USER demo"_s));
    QVERIFY(!w.loggedIn());
    QVERIFY(w.press(form.ComQuit));
    QTRY_VERIFY_WITH_TIMEOUT(form.ComConnect->isEnabled() && !w.form->ComQuit->isEnabled(),
                             Patience);
    QCOMPARE(server.stop(), 0);
}

QTEST_MAIN(WalkthroughTest)
#include "WalkthroughTest.moc"
