// The コマンド menu against the real demo server, in the real window on the real socket: a
// login by APOP (a wrong digest refused, then the right one), typed commands whose replies
// are read as their verbs', and the count of marked messages up to the QUIT that removes them.
#include "DemoServerProcess.h"
#include "support/LiveWindow.h"
#include "ui/TypedCommandDialog.h"

#include <QAction>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Types the line into the 任意のコマンド box and presses Enter.
void type(FormMain& form, const QString& line)
{
    form.ActionTypedCommand->trigger();
    TypedCommandDialog* box = form.TypedCommand;
    QVERIFY(box);
    box->CommandText->setText(line);
    QTest::keyClick(box->CommandText, Qt::Key_Return);
}

QString marked(int count)
{
    return u"削除予定: %1通"_s.arg(count);
}

} // namespace

class CommandMenuDemoTest : public QObject {
    Q_OBJECT
private slots:
    void apopTypedCommandsAndMarks();
    void authWithEachMechanism_data();
    void authWithEachMechanism();
};

void CommandMenuDemoTest::apopTypedCommandsAndMarks()
{
    DemoServerProcess server({u"--auth-failure-delay"_s, u"0"_s});
    QVERIFY(server.ready());
    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    w.fill(u"demo"_s, u"wrong"_s, u"127.0.0.1:%1"_s.arg(server.port()));
    QAction* apop = form.ActionApop;
    QVERIFY(!apop->isEnabled());
    QVERIFY(w.press(form.ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(apop->isEnabled(), Patience); // the demo server's greeting has one

    // A wrong digest is refused, and APOP may be tried again on this connection.
    apop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"-ERR APOP refused"_s), Patience);
    QVERIFY(apop->isEnabled());
    QVERIFY(!w.loggedIn());
    form.TextPassword->setText(u"demo"_s);
    apop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.ComStat->isEnabled(), Patience);
    QVERIFY(w.loggedIn());
    QVERIFY(!apop->isEnabled());
    // The digest went, never the password.
    const QRegularExpression sent(u"\r\nAPOP demo [0-9a-f]{32}\r\n\\+OK demo's maildrop has 6 "_s);
    QVERIFY2(sent.match(w.transcript()).hasMatch(), qPrintable(w.transcript()));
    QVERIFY(!w.transcript().contains(u"APOP demo demo"_s));

    // Typed: a multi-line reply, then the counted marks.
    QLabel* count = form.StatusDeletion;
    QCOMPARE(count->text(), marked(0));
    type(form, u"uidl"_s);
    const QRegularExpression listing(u"\r\nuidl\r\n\\+OK[^\r]*\r\n(\\d+ \\S+\r\n){6}\\.\r\n$"_s);
    QTRY_VERIFY_WITH_TIMEOUT(listing.match(w.transcript()).hasMatch(), Patience);
    type(form, u"DELE 2"_s);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), marked(1), Patience);
    type(form, u"DELE 2"_s); // already marked: the server refuses, nothing more is counted
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"\r\nDELE 2\r\n-ERR"_s), Patience);
    QCOMPARE(count->text(), marked(1));
    type(form, u"RSET"_s);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), marked(0), Patience);
    type(form, u"DELE 6"_s);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), marked(1), Patience);
    QVERIFY(!w.transcript().contains(
        u"どのコマンドへの応答でもない"_s)); // each reply was read as its own

    // QUIT removes it: the next session's APOP, with a new time stamp, finds five messages.
    QVERIFY(w.press(form.ComQuit));
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"signing off (1 message deleted"_s),
                             Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!apop->isEnabled() && form.ComConnect->isEnabled(), Patience);
    QCOMPARE(count->text(), marked(0));
    QVERIFY(w.press(form.ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(apop->isEnabled(), Patience);
    apop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"+OK demo's maildrop has 5 messages"_s),
                             Patience);
    QVERIFY(w.press(form.ComQuit));
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"signing off"_s), Patience);
    QCOMPARE(server.stop(), 0);
}

// コマンド › AUTH with each mechanism against the server's own: CAPA first, then the exchange
// the menu's item runs by itself. Under --require-tls the mechanisms that carry the password
// are not listed in the clear, and the menu does not offer them.
void CommandMenuDemoTest::authWithEachMechanism_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<QString>("outcome"); // the last line of the transcript's exchange
    for (SaslMechanism mechanism : allSaslMechanisms) {
        const QByteArray name(saslName(mechanism).data(), saslName(mechanism).size());
        QTest::addRow("%s", name.constData())
            << int(mechanism) << u"demo"_s << false << u"+OK demo's maildrop has 6 messages"_s;
        QTest::addRow("%s, a wrong password", name.constData())
            << int(mechanism) << u"nope"_s << false << u"-ERR wrong user name or password"_s;
    }
    QTest::newRow("SCRAM-SHA-256 in the clear under --require-tls")
        << int(SaslMechanism::ScramSha256) << u"demo"_s << true
        << u"+OK demo's maildrop has 6 messages"_s;
    QTest::newRow("no PLAIN in the clear under --require-tls")
        << int(SaslMechanism::Plain) << u"demo"_s << true << QString();
}

void CommandMenuDemoTest::authWithEachMechanism()
{
    QFETCH(int, mechanism);
    QFETCH(QString, password);
    QFETCH(bool, requireTls);
    QFETCH(QString, outcome);
    QStringList arguments{u"--auth-failure-delay"_s, u"0"_s};
    if (requireTls)
        arguments << u"--require-tls"_s;
    DemoServerProcess server(arguments);
    QVERIFY(server.ready());
    LiveWindow w;
    w.waitMs = Patience;
    FormMain& form = *w.form;
    QAction* item = form.ActionAuth[std::size_t(mechanism)];
    w.fill(u"demo"_s, password, u"127.0.0.1:%1"_s.arg(server.port()));
    QVERIFY(w.press(form.ComConnect));
    QTRY_VERIFY_WITH_TIMEOUT(form.ActionCapa->isEnabled(), Patience);
    QVERIFY(!item->isEnabled()); // not before CAPA has said what the server takes
    form.ActionCapa->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(u"IMPLEMENTATION"_s), Patience);
    if (outcome.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(form.ActionAuth[std::size_t(SaslMechanism::CramMd5)]->isEnabled(),
                                 Patience);
        QVERIFY(!item->isEnabled());
        QVERIFY2(item->toolTip().startsWith(u"直前のCAPAの応答のSASLの行にPLAINがない"_s),
                 qPrintable(item->toolTip()));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(item->isEnabled(), Patience);
    item->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.transcript().contains(outcome), Patience);
    const bool right = password == u"demo"_s;
    QCOMPARE(w.loggedIn(), right);
    QCOMPARE(form.ComStat->isEnabled(), right);
    QCOMPARE(item->isEnabled(), !right);
    QVERIFY(!w.transcript().contains(u"どのコマンドへの応答でもない"_s));
    if (SaslMechanism(mechanism) == SaslMechanism::ScramSha256)
        QCOMPARE(w.transcript().contains(u"★サーバの署名は期待したとおりでした"_s), right);
    // The server's log has no password: AUTH's responses are never logged.
    QVERIFY(!server.log().contains("ZGVtbw"));
    QCOMPARE(server.stop(), 0);
}

QTEST_MAIN(CommandMenuDemoTest)
#include "CommandMenuDemoTest.moc"
