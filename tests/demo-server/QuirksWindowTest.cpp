// The real window against the demo server's quirks from the wild, on the real socket: the
// session reads each reply to its end where a careful client can (the listing fills the
// message list, RETR's file is handed on, the next command is answered), and the transcript
// says what the server did wrong.
#include "DemoServerProcess.h"
#include "session/Comments.h"
#include "support/LiveWindow.h"
#include "ui/TypedCommandDialog.h"

#include <QAction>
#include <QTest>

using namespace Qt::StringLiterals;

class QuirksWindowTest : public QObject {
    Q_OBJECT
private slots:
    void readOnAndTold_data();
    void readOnAndTold();
    void hangupAfterBadPass();
};

void QuirksWindowTest::readOnAndTold_data()
{
    QTest::addColumn<QString>("quirk");
    QTest::addColumn<QString>("told");
    QTest::newRow("bare-lf") << u"bare-lf"_s << comment::bareLf();
    QTest::newRow("bad-terminator") << u"bad-terminator"_s << comment::oddEnd();
    QTest::newRow("lf-sizes") << u"lf-sizes"_s << comment::sizeDiffers(1088, 1117);
    QTest::newRow("uidl-duplicate")
        << u"uidl-duplicate"_s << comment::uniqueIdRepeated("2", "1", 1);
    QTest::newRow("uidl-long") << u"uidl-long"_s << comment::uniqueIdMalformed("1", 80, 6);
}

// Log in, STAT, LIST, a typed UIDL, RETR of message 5 (its lines that begin with "."), NOOP.
void QuirksWindowTest::readOnAndTold()
{
    QFETCH(QString, quirk);
    QFETCH(QString, told);
    DemoServerProcess server({u"--quirk"_s, quirk});
    QVERIFY(server.ready());
    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    QVERIFY2(w.logIn(u"demo"_s, u"demo"_s, u"127.0.0.1:%1"_s.arg(server.port())),
             qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComStat, form.ComList), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComList, form.ComRetr), qPrintable(w.failure));
    QCOMPARE(w.messageList().size(), 6);
    form.ActionTypedCommand->trigger();
    form.TypedCommand->CommandText->setText(u"UIDL"_s);
    QTest::keyClick(form.TypedCommand->CommandText, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"\n6 "_s), Patience);
    form.ComboML->setCurrentIndex(4);
    QVERIFY(w.press(form.ComRetr));
    QTRY_COMPARE_WITH_TIMEOUT(w.opener.opened.size(), 1, Patience);
    QVERIFY(w.press(form.ComNoop));
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"NOOP\r\n+OK"_s), Patience);
    QVERIFY2(w.transcript().contains(told), qPrintable(w.transcript().right(3000)));
    QVERIFY(!w.transcript().contains(u"どのコマンドへの応答でもない"_s));
    QVERIFY(w.boxes.boxes.isEmpty());
}

// A wrong password, answered by the close alone: the transcript says what the close means.
void QuirksWindowTest::hangupAfterBadPass()
{
    DemoServerProcess server(
        {u"--quirk"_s, u"hangup-after-bad-pass"_s, u"--auth-failure-delay"_s, u"0"_s});
    QVERIFY(server.ready());
    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    w.fill(u"demo"_s, u"wrong"_s, u"127.0.0.1:%1"_s.arg(server.port()));
    QVERIFY2(w.pressAndWaitFor(form.ComConnect, form.ComUser), qPrintable(w.failure));
    QVERIFY2(w.pressAndWaitFor(form.ComUser, form.ComPass), qPrintable(w.failure));
    QVERIFY(w.press(form.ComPass));
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.boxes.size(), 1, Patience);
    QVERIFY(w.transcript().contains(u"PASS *******\r\n"_s + comment::closedAtLogin(u"PASS"_s)));
    QVERIFY(form.ComConnect->isEnabled());
}

QTEST_MAIN(QuirksWindowTest)
#include "QuirksWindowTest.moc"
