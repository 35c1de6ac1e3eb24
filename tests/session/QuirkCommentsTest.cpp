// What the transcript says of a server that breaks the rules, as the demo server's quirks
// do: a line that ends with LF alone (bare-lf), a multi-line reply ended by "." LF
// (bad-terminator), a message whose size is not LIST's (lf-sizes, wrong-size), and unique
// ids that two messages share or that are too long (uidl-duplicate, uidl-long). Each reply
// is still read to its end, as careful clients read it.
#include "session/Comments.h"
#include "support/Dialogue.h"
#include "support/TestFiles.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Logged in, then STAT answered with `stat` and LIST with `listing`, in pieces cut at "|".
void logInAndList(Dialogue& d, const QByteArray& stat, const QByteArray& listing)
{
    d.login();
    d.click(CommandButton::ComStat);
    d.server(stat);
    d.click(CommandButton::ComList);
    for (const QByteArray& piece : listing.split('|'))
        d.server(piece);
}

} // namespace

class QuirkCommentsTest : public QObject {
    Q_OBJECT
private slots:
    void bareLf_data();
    void bareLf();
    void oddLineEnds_data();
    void oddLineEnds();
    void sizeOtherThanListed_data();
    void sizeOtherThanListed();
    void uniqueIds();
    void capaRefused();
    void closedForAnAnswer_data();
    void closedForAnAnswer();
};

void QuirkCommentsTest::bareLf_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("told");
    QTest::newRow("CR LF") << QByteArray("+OK ready\r\n") << false;
    QTest::newRow("LF alone") << QByteArray("+OK ready\n") << true;
    QTest::newRow("LF alone, in two pieces") << QByteArray("+OK re|ady\n") << true;
    QTest::newRow("CR LF in two pieces") << QByteArray("+OK ready\r|\n") << false;
}

void QuirkCommentsTest::bareLf()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, told);
    Dialogue d;
    d.click(CommandButton::ComConnect);
    const QList<QByteArray> pieces = greeting.split('|');
    d.connected(pieces.first());
    if (pieces.size() > 1)
        d.server(pieces.last());
    QCOMPARE(d.transcript().endsWith(comment::bareLf() + u"\r\n"_s), told);
    QCOMPARE(d.transcript().count(u"LFだけで終わっています"_s), told ? 1 : 0);
    // The reply was read all the same: USER may follow.
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComUser));
}

// LIST and RETR, each cut in two pieces at every "|": the list filled, the message saved as it
// came, the next command usable, and one ★ line about the line ends at most.
void QuirkCommentsTest::oddLineEnds_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("told");
    QTest::newRow("CR LF") << QByteArray("+OK\r\n1 9\r\n2 20\r\n|.\r\n")
                           << QByteArray("+OK\r\nab\r\n..c\r\n|.\r\n") << QByteArray("ab\r\n.c\r\n")
                           << QString();
    QTest::newRow("LF alone") << QByteArray("+OK\n1 9\n2 20\n|.\n")
                              << QByteArray("+OK\nab\n..c\n|.\n") << QByteArray("ab\n.c\n")
                              << comment::bareLf();
    QTest::newRow("LF alone, cut behind the LF")
        << QByteArray("+OK\n1 9\n|2 20\n.\n") << QByteArray("+OK\nab\n|..c\n.\n")
        << QByteArray("ab\n.c\n") << comment::bareLf();
    QTest::newRow("the final line with LF alone")
        << QByteArray("+OK\r\n1 9\r\n2 20\r\n|.\n") << QByteArray("+OK\r\nab\r\n..c\r\n.|\n")
        << QByteArray("ab\r\n.c\r\n") << comment::oddEnd();
}

void QuirkCommentsTest::oddLineEnds()
{
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, saved);
    QFETCH(QString, told);
    Dialogue d;
    logInAndList(d, "+OK 2 29\r\n", listing);
    QCOMPARE(d.view.messageList, (QStringList{u"1 9"_s, u"2 20"_s}));
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComRetr));
    d.click(CommandButton::ComRetr);
    for (const QByteArray& piece : message.split('|'))
        d.server(piece);
    QVERIFY(d.vars().RetrDone);
    QCOMPARE(testfiles::readFile(d.dir.filePath(u"tmp.txt"_s)), saved);
    d.click(CommandButton::ComNoop);
    QVERIFY(d.sent().endsWith("NOOP\r\n"));
    const QString t = d.transcript();
    QCOMPARE(t.count(u"★この行はCR LFではなく"_s) + t.count(u"★この応答は「.」とLFだけで"_s),
             told.isEmpty() ? 0 : 2); // after LIST and after RETR
    if (!told.isEmpty())
        QVERIFY(t.contains(told));
}

// RFC 1939 section 5: LIST gives a message's exact size. A server that counts LF alone gives
// less; the message still ends at its "." line, and the transcript says so.
void QuirkCommentsTest::sizeOtherThanListed_data()
{
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<bool>("told");
    QTest::newRow("as listed") << QByteArray("1 16") << false;
    QTest::newRow("counted with LF alone") << QByteArray("1 14") << true;
}

void QuirkCommentsTest::sizeOtherThanListed()
{
    QFETCH(QByteArray, listed);
    QFETCH(bool, told);
    Dialogue d;
    logInAndList(d, "+OK 1 16\r\n", "+OK\r\n" + listed + "\r\n.\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK 16 octets\r\nline one\r\n..dot\r\n.\r\n");
    QVERIFY(d.vars().RetrDone);
    QCOMPARE(d.transcript().contains(comment::sizeDiffers(14, 16)), told);
    QVERIFY(!d.transcript().contains(u"★LISTでは"_s) || told);
}

// UIDL n of two messages that share an id, then the listing typed: each fault told once, after
// its reply, by the message numbers.
void QuirkCommentsTest::uniqueIds()
{
    Dialogue d;
    logInAndList(d, "+OK 2 29\r\n", "+OK\r\n1 9\r\n2 20\r\n.\r\n");
    d.click(CommandButton::ComUidl);
    d.server("+OK 1 same\r\n");
    QVERIFY(!d.transcript().contains(u"ユニークID"_s));
    d.view.selected = 1;
    d.click(CommandButton::ComUidl);
    d.server("+OK 2 same\r\n");
    QVERIFY(d.transcript().endsWith(u"+OK 2 same\r\n"_s + comment::uniqueIdRepeated("2", "1", 1) +
                                    u"\r\n"_s));
    QVERIFY(d.session.SendTypedCommand(u"UIDL"_s));
    const QByteArray longId(71, 'x');
    d.server("+OK\r\n1 " + longId + "\r\n2 ok\r\n.\r\n");
    QVERIFY(
        d.transcript().endsWith(u".\r\n"_s + comment::uniqueIdMalformed("1", 71, 1) + u"\r\n"_s));
    QCOMPARE(d.transcript().count(u"番のユニークIDが、"_s), 1);
}

// A server that knows no CAPA (no-capa): AUTH is not offered, as by a CAPA without a SASL
// line, and USER and PASS log in as before.
void QuirkCommentsTest::capaRefused()
{
    Dialogue d;
    d.start();
    d.session.ComCapaClick();
    d.server("-ERR unknown command\r\n");
    QVERIFY(!d.view.menuAvailable.value(CommandId::AuthPlain));
    QVERIFY2(
        d.view.menuWhy.value(CommandId::AuthPlain).startsWith(u"直前のCAPAの応答のSASLの行に"_s),
        qPrintable(d.view.menuWhy.value(CommandId::AuthPlain)));
    QVERIFY(d.click(CommandButton::ComUser));
    d.server("+OK\r\n");
    QVERIFY(d.click(CommandButton::ComPass));
    d.server("+OK\r\n");
    QVERIFY(d.vars().LoggedIn);
}

// The server closes where a reply is owed (hangup-after-bad-pass): after a login the close
// is its answer, and the transcript says so; elsewhere only the box tells.
void QuirkCommentsTest::closedForAnAnswer_data()
{
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QString>("told");
    QTest::newRow("PASS") << int(CommandButton::ComPass) << comment::closedAtLogin(u"PASS"_s);
    QTest::newRow("USER") << int(CommandButton::ComUser) << comment::closedAtLogin(u"USER"_s);
    QTest::newRow("NOOP") << int(CommandButton::ComNoop) << QString();
}

void QuirkCommentsTest::closedForAnAnswer()
{
    QFETCH(int, pressed);
    QFETCH(QString, told);
    Dialogue d;
    d.click(CommandButton::ComConnect);
    d.connected("+OK ready\r\n");
    if (CommandButton(pressed) == CommandButton::ComNoop) {
        d.click(CommandButton::ComUser);
        d.server("+OK\r\n");
        d.click(CommandButton::ComPass);
        d.server("+OK\r\n");
    } else if (CommandButton(pressed) == CommandButton::ComPass) {
        d.click(CommandButton::ComUser);
        d.server("+OK\r\n");
    }
    d.click(CommandButton(pressed));
    d.socket.serverClose();
    QCOMPARE(d.transcript().count(u"に答えずに接続を切りました"_s), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QVERIFY(d.transcript().contains(told));
    QCOMPARE(d.boxes.texts(), QStringList{u"サーバとの接続が切断されました"_s});
    QVERIFY(d.view.isButtonEnabled(CommandButton::ComConnect));
}

QTEST_GUILESS_MAIN(QuirkCommentsTest)
#include "QuirkCommentsTest.moc"
