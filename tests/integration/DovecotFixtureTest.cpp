// The Dovecot fixture itself: it starts, serves its maildir over POP3, and goes away.
#include "support/DovecotServer.h"
#include "support/RawPop3.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <utility>

namespace {

// Undoes RFC 1939 section 3 byte-stuffing and drops the status line and the final ".".
QByteArray messageOf(const QByteArray& reply)
{
    QByteArray body = reply.mid(reply.indexOf("\r\n") + 2);
    body.chop(3);
    QByteArray octets;
    for (qsizetype start = 0; start < body.size();) {
        qsizetype end = body.indexOf("\r\n", start);
        end = end < 0 ? body.size() : end + 2;
        QByteArray line = body.mid(start, end - start);
        if (line.startsWith('.'))
            line.remove(0, 1);
        octets += line;
        start = end;
    }
    return octets;
}

const QByteArray FirstMessage = "From: teacher@example.org\r\n"
                                "To: learner@example.org\r\n"
                                "Subject: First\r\n"
                                "\r\n"
                                "Hello.\r\n"
                                ".A line that begins with a dot\r\n"
                                "Bye.\r\n";
const QByteArray SecondMessage = "Subject: Second\r\n"
                                 "\r\n"
                                 "Short.\r\n";

} // namespace

class DovecotFixtureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void servesItsMaildir();
    void twoFixturesRunAtOnce();
    void stopsWhenDestroyed();
};

void DovecotFixtureTest::initTestCase()
{
    if (!DovecotServer::available())
        QSKIP("Dovecot cannot run here: needs root and the package dovecot-pop3d");
}

void DovecotFixtureTest::servesItsMaildir()
{
    DovecotServer dovecot({FirstMessage, SecondMessage});
    QString error;
    QVERIFY2(dovecot.start(&error), qPrintable(error));
    QCOMPARE(dovecot.address(), QStringLiteral("127.0.0.1:%1").arg(dovecot.port()));

    RawPop3 pop;
    QVERIFY(pop.open(dovecot.port()));
    const QByteArray greeting = pop.line();
    QVERIFY2(greeting.startsWith("+OK ") && greeting.endsWith("\r\n"), greeting.constData());

    const QByteArray userReply = pop.command("USER " + dovecot.user().toUtf8());
    QCOMPARE(userReply, QByteArray("+OK\r\n"));
    const QByteArray passReply = pop.command("PASS " + dovecot.password().toUtf8());
    QVERIFY2(passReply.startsWith("+OK"), passReply.constData());

    const qsizetype total = FirstMessage.size() + SecondMessage.size();
    const QByteArray statReply = pop.command("STAT");
    QCOMPARE(statReply, "+OK 2 " + QByteArray::number(total) + "\r\n");

    pop.send("LIST");
    const QByteArray list = pop.multiline();
    QCOMPARE(list, "+OK 2 messages:\r\n1 " + QByteArray::number(FirstMessage.size()) + "\r\n2 " +
                       QByteArray::number(SecondMessage.size()) + "\r\n.\r\n");

    pop.send("RETR 1");
    const QByteArray first = pop.multiline();
    QVERIFY2(first.startsWith("+OK " + QByteArray::number(FirstMessage.size()) + " octets\r\n"),
             first.constData());
    QVERIFY(first.contains("\r\n..A line that begins with a dot\r\n")); // stuffed on the wire
    QCOMPARE(messageOf(first), FirstMessage);

    pop.send("RETR 2");
    QCOMPARE(messageOf(pop.multiline()), SecondMessage);

    const QByteArray quitReply = pop.command("QUIT");
    QVERIFY2(quitReply.startsWith("+OK"), quitReply.constData());
    QVERIFY(pop.closedByServer());

    // What this Dovecot says, for whoever writes tests against it.
    qInfo().noquote() << "greeting:" << greeting.trimmed() << "| USER:" << userReply.trimmed()
                      << "| PASS:" << passReply.trimmed() << "| STAT:" << statReply.trimmed()
                      << "| LIST:" << list.left(list.indexOf("\r\n"))
                      << "| RETR:" << first.left(first.indexOf("\r\n"))
                      << "| QUIT:" << quitReply.trimmed();
}

void DovecotFixtureTest::twoFixturesRunAtOnce()
{
    // The second mailbox also shows that messages keep their order: each a different size.
    QList<QByteArray> many;
    for (int i = 1; i <= 12; ++i)
        many << "Subject: " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(i, 'x') + "\r\n";
    DovecotServer one({FirstMessage});
    DovecotServer two(many);
    QString error;
    QVERIFY2(one.start(&error), qPrintable(error));
    QVERIFY2(two.start(&error), qPrintable(error));
    QVERIFY(one.port() != two.port());

    RawPop3 a;
    RawPop3 b;
    QVERIFY(a.open(one.port()));
    QVERIFY(b.open(two.port()));
    for (RawPop3* pop : {&a, &b}) {
        QVERIFY(pop->line().startsWith("+OK"));
        QVERIFY(pop->command("USER learner").startsWith("+OK"));
        QVERIFY(pop->command("PASS secret").startsWith("+OK"));
    }
    QCOMPARE(a.command("STAT"), "+OK 1 " + QByteArray::number(FirstMessage.size()) + "\r\n");

    b.send("LIST");
    QByteArray expected = "+OK 12 messages:\r\n";
    for (qsizetype i = 0; i < many.size(); ++i)
        expected +=
            QByteArray::number(i + 1) + ' ' + QByteArray::number(many.at(i).size()) + "\r\n";
    QCOMPARE(b.multiline(), expected + ".\r\n");
}

void DovecotFixtureTest::stopsWhenDestroyed()
{
    quint16 port = 0;
    {
        DovecotServer dovecot;
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        port = dovecot.port();
        RawPop3 pop;
        QVERIFY(pop.open(port));
    }
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(5000));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(DovecotFixtureTest)
#include "DovecotFixtureTest.moc"
