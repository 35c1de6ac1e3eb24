// The status bar's count of messages marked with DELE: only a positive reply marks, RSET
// unmarks, and the marks end with the connection, whether QUIT removed them or not.
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Logged in, STAT and LIST done: three messages in the list, the first one selected.
void listed(Dialogue& d)
{
    // A QVERIFY or QCOMPARE that fails in here returns from this helper alone; the test that
    // called it goes on, so its later failures can follow from this first one.
    d.login();
    QVERIFY(d.click(CommandButton::ComStat));
    d.server("+OK 3 620\r\n");
    QVERIFY(d.click(CommandButton::ComList));
    d.server("+OK\r\n1 120\r\n2 200\r\n3 300\r\n.\r\n");
    // Takes the commands sent so far out of the record, so that the next sent() in a test holds
    // nothing but its own command.
    d.sent();
    QCOMPARE(d.view.selectedMessageEntry(), u"1 120"_s);
}

// DELE of the message at `index` in the list, answered with `reply`.
void dele(Dialogue& d, int index, const QByteArray& reply)
{
    // The index counts from 0 and the listing is numbered 1 to 3 without a gap, so index 2 must
    // send "DELE 3".
    d.view.selected = index;
    QVERIFY(d.click(CommandButton::ComDele));
    QCOMPARE(d.sent(), "DELE " + QByteArray::number(index + 1) + "\r\n");
    d.server(reply);
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each row
// there; renaming one of the two breaks the pair. Each test builds its own Dialogue, so no count
// carries over.
class DeletionCountTest : public QObject {
    Q_OBJECT
private slots:
    void countsPositiveDeleUntilRsetAndQuit();
    void typedCommandsCountAsTheButtons_data();
    void typedCommandsCountAsTheButtons();
    void endOfTheConnectionClearsTheCount_data();
    void endOfTheConnectionClearsTheCount();
};

void DeletionCountTest::countsPositiveDeleUntilRsetAndQuit()
{
    Dialogue d;
    QCOMPARE(d.view.markedForDeletion, 0);
    listed(d);
    dele(d, 0, "+OK message 1 deleted\r\n");
    QCOMPARE(d.view.markedForDeletion, 1);
    // The same message a second time: the count follows the replies, not the clicks, so -ERR
    // leaves it at 1.
    dele(d, 0, "-ERR message 1 already deleted\r\n");
    QCOMPARE(d.view.markedForDeletion, 1);
    dele(d, 2, "-ERR no such message\r\n");
    QCOMPARE(d.view.markedForDeletion, 1);
    // A reply in two pieces is still one mark.
    d.view.selected = 1;
    // Written out instead of calling dele(), which hands over the reply in one piece.
    QVERIFY(d.click(CommandButton::ComDele));
    QCOMPARE(d.sent(), QByteArray("DELE 2\r\n"));
    d.server("+O");
    // "+O" has no line end yet, so the count stays 1 until "K\r\n" completes the reply.
    QCOMPARE(d.view.markedForDeletion, 1);
    d.server("K\r\n");
    QCOMPARE(d.view.markedForDeletion, 2);

    QVERIFY(d.click(CommandButton::ComRset));
    QCOMPARE(d.sent(), QByteArray("RSET\r\n"));
    d.server("-ERR not now\r\n");
    QCOMPARE(d.view.markedForDeletion, 2); // a refused RSET unmarks nothing
    QVERIFY(d.click(CommandButton::ComRset));
    QCOMPARE(d.sent(), QByteArray("RSET\r\n"));
    d.server("+OK maildrop has 3 messages\r\n");
    QCOMPARE(d.view.markedForDeletion, 0);

    // One new mark after the RSET, so that the closing line must say 1 and not add the two marks
    // dropped before.
    dele(d, 2, "+OK\r\n");
    QCOMPARE(d.view.markedForDeletion, 1);
    QVERIFY(d.click(CommandButton::ComQuit));
    QCOMPARE(d.sent(), QByteArray("QUIT\r\n"));
    // Until the server answers QUIT the message is still only marked (RFC 1939 section 6).
    QCOMPARE(d.view.markedForDeletion, 1);
    d.server("+OK bye\r\n");
    QCOMPARE(d.view.markedForDeletion, 0);
    QVERIFY(d.transcript().endsWith(
        u"QUIT\r\n+OK bye\r\n\r\n★削除フラグをたてた1通のメールを、サーバが削除しました\r\n"_s));
}

void DeletionCountTest::typedCommandsCountAsTheButtons_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count"); // after one DELE by the button
    // Empty where the server refuses or the command marks nothing: the test then checks the count
    // alone.
    QTest::addColumn<QString>("comment");
    QTest::newRow("DELE n") << u"DELE 3"_s << QByteArray("+OK\r\n") << 2
                            << u"★3番のメールに削除フラグをたてました"_s;
    QTest::newRow("dele n, lower case")
        << u"dele 2"_s << QByteArray("+OK\r\n") << 2 << u"★2番のメールに削除フラグをたてました"_s;
    QTest::newRow("DELE n, refused")
        << u"DELE 9"_s << QByteArray("-ERR no such message\r\n") << 1 << QString();
    QTest::newRow("DELE without a number")
        << u"DELE"_s << QByteArray("-ERR message number required\r\n") << 1 << QString();
    QTest::newRow("RSET") << u"RSET"_s << QByteArray("+OK\r\n") << 0
                          << u"★全ての削除フラグを取り除きました"_s;
    QTest::newRow("rset, lower case")
        << u"rset"_s << QByteArray("+OK\r\n") << 0 << u"★全ての削除フラグを取り除きました"_s;
    QTest::newRow("RSET, refused") << u"RSET"_s << QByteArray("-ERR\r\n") << 1 << QString();
    QTest::newRow("another command") << u"NOOP"_s << QByteArray("+OK\r\n") << 1 << QString();
}

void DeletionCountTest::typedCommandsCountAsTheButtons()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    QFETCH(QString, comment);
    Dialogue d;
    listed(d);
    // Starting from one mark keeps the outcomes apart: 2 after another DELE, 1 for no change, 0
    // after RSET.
    dele(d, 0, "+OK\r\n");
    QCOMPARE(d.view.markedForDeletion, 1);
    QVERIFY(d.session.SendTypedCommand(typed));
    // The text goes out as typed, case included, while the count must still recognise "dele 2" and
    // "rset".
    QCOMPARE(d.sent(), typed.toLatin1() + "\r\n");
    d.server(reply);
    QCOMPARE(d.view.markedForDeletion, count);
    if (!comment.isEmpty())
        QVERIFY(d.transcript().endsWith(QString::fromLatin1(reply) + comment + u"\r\n"_s));
    // The reply had ended: the next command's is its own.
    QVERIFY(d.click(CommandButton::ComNoop));
    QCOMPARE(d.sent(), QByteArray("NOOP\r\n"));
    d.server("+OK\r\n");
    QVERIFY(!d.transcript().contains(u"どのコマンドへの応答でもない"_s));
}

void DeletionCountTest::endOfTheConnectionClearsTheCount_data()
{
    QTest::addColumn<QString>("end");
    // The text chooses the branch in the test; one that matches no branch there runs as "start".
    QTest::newRow("QUIT typed") << u"QUIT typed"_s;
    QTest::newRow("the server closes") << u"close"_s;
    QTest::newRow("a socket error") << u"error"_s;
    QTest::newRow("the server falls silent") << u"silence"_s;
    QTest::newRow("開始 again while connected") << u"start"_s;
}

void DeletionCountTest::endOfTheConnectionClearsTheCount()
{
    QFETCH(QString, end);
    Dialogue d;
    listed(d);
    dele(d, 0, "+OK\r\n");
    dele(d, 1, "+OK\r\n");
    QCOMPARE(d.view.markedForDeletion, 2);
    if (end == u"QUIT typed") {
        QVERIFY(d.session.SendTypedCommand(u"quit"_s));
        QCOMPARE(d.view.markedForDeletion, 2);
        d.server("+OK bye\r\n");
        QVERIFY(d.transcript().endsWith(
            u"★削除フラグをたてた2通のメールを、サーバが削除しました\r\n"_s));
    } else if (end == u"close") {
        d.socket.serverClose();
    } else if (end == u"error") {
        d.socket.error(Winsock::TimedOut);
    } else if (end == u"silence") {
        // The NOOP leaves a reply outstanding, and ringing the alarm then plays the wait running
        // out.
        QVERIFY(d.click(CommandButton::ComNoop));
        d.alarm.ring();
    } else {
        // Checked twice: the marks must be gone as soon as the new start is made, before the new
        // connection is up, and must not return with its greeting.
        d.session.ComConnectClick();
        QCOMPARE(d.view.markedForDeletion, 0);
        d.socket.connected("+OK ready\r\n");
    }
    QCOMPARE(d.view.markedForDeletion, 0);
    if (end != u"QUIT typed") // the server kept them
        QVERIFY(!d.transcript().contains(u"サーバが削除しました"_s));
}

QTEST_GUILESS_MAIN(DeletionCountTest)
#include "DeletionCountTest.moc"
