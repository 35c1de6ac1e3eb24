// A learner's first minutes, as the README describes them: the account file that the start
// command writes, the real window and socket, and the real demo server. Choose デモ, press
// 開始, USER, PASS, STAT, LIST, choose a message, RETR: the message is handed to the
// desktop's viewer.
#include "DemoServerProcess.h"
#include "MailStore.h"
#include "Pop3Session.h"
#include "accounts/Application.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/EventGate.h"
#include "session/TcpWinsock.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "ui/FormMain.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class WalkthroughTest : public QObject {
    Q_OBJECT
private slots:
    void firstSessionWithTheDemoAccount();
};

void WalkthroughTest::firstSessionWithTheDemoAccount()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // The bytes scripts/start.sh writes (code page 932, CR LF), with this test's port.
        QFile ini(dir.filePath(u"POP3.INI"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[\x83\x66\x83\x82]\r\nserver=127.0.0.1:" + QByteArray::number(server.port()) +
                  "\r\nuser=demo\r\npassword=demo\r\n");
    }
    const PasswordProtector protector(dir.filePath(u"keys/quillon.key"_s));
    Application app;
    LoadAccounts(app, dir.path(), protector);
    EventGate gate;
    TcpWinsock winsock(gate);
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    FormMain form(app, winsock, boxes, opener, gate, dir.path());
    form.show();

    QCOMPARE(form.ComboAcount->currentText(), u"デモ"_s);
    QCOMPARE(form.TextServer->text(), u"127.0.0.1:%1"_s.arg(server.port()));
    QCOMPARE(form.TextUser->text(), u"demo"_s);
    QCOMPARE(form.TextPassword->text(), u"demo"_s);

    auto press = [&](QPushButton* button, QPushButton* next) {
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(next->isEnabled(), Patience);
    };
    press(form.ComConnect, form.ComUser);
    press(form.ComUser, form.ComPass);
    press(form.ComPass, form.ComStat);
    press(form.ComStat, form.ComList);
    press(form.ComList, form.ComRetr);

    const MailStore sample = MailStore::builtIn();
    QCOMPARE(form.ComboML->count(), int(sample.count()));
    for (int i = 0; i < sample.count(); ++i)
        QCOMPARE(form.ComboML->itemText(i), u"%1 %2"_s.arg(i + 1).arg(sample.at(i).octets.size()));

    // Every message whose text survives code page 932 arrives in the file byte for byte,
    // unstuffed; the UTF-8 one is read as code page 932 by design, so only its arrival counts.
    const QString file = dir.filePath(u"tmp.txt"_s);
    for (int i = 0; i < sample.count(); ++i) {
        form.ComboML->setCurrentIndex(i);
        QTest::mouseClick(form.ComRetr, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened.size(), i + 1, Patience);
        QCOMPARE(opener.opened.last(), file);
        if (!sample.at(i).octets.contains("charset=UTF-8")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == sample.at(i).octets, qPrintable(sample.at(i).origin));
        }
    }
    // Only the large one asks first.
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes.first().question);
    QVERIFY(boxes.boxes.first().text.startsWith(u"119キロバイトのメール"_s));

    QTest::mouseClick(form.ComQuit, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.transcript().text().contains(u"signing off"_s), Patience);
    QCOMPARE(server.stop(), 0);
}

QTEST_MAIN(WalkthroughTest)
#include "WalkthroughTest.moc"
