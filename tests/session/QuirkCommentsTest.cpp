// What the transcript says of a server that breaks the rules, as the demo server's quirks
// do: a line that ends with LF alone (bare-lf), and a message whose size is not LIST's
// (lf-sizes, wrong-size).
#include "session/Comments.h"
#include "support/Dialogue.h"

#include <QTest>

using namespace Qt::StringLiterals;

class QuirkCommentsTest : public QObject {
    Q_OBJECT
private slots:
    void bareLf_data();
    void bareLf();
    void sizeOtherThanListed_data();
    void sizeOtherThanListed();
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
    d.login();
    d.click(CommandButton::ComStat);
    d.server("+OK 1 16\r\n");
    d.click(CommandButton::ComList);
    d.server("+OK\r\n" + listed + "\r\n.\r\n");
    d.click(CommandButton::ComRetr);
    d.server("+OK 16 octets\r\nline one\r\n..dot\r\n.\r\n");
    QVERIFY(d.vars().RetrDone);
    QCOMPARE(d.transcript().contains(comment::sizeDiffers(14, 16)), told);
    QVERIFY(!d.transcript().contains(u"★LISTでは"_s) || told);
}

QTEST_GUILESS_MAIN(QuirkCommentsTest)
#include "QuirkCommentsTest.moc"
