// Drives the real quillon-demo-server: curl's pop3:// client as an independent peer, and
// raw sockets for what no well-behaved client does.
#include "DemoClients.h"
#include "DemoServerProcess.h"
#include "MailStore.h"
#include "Pop3Session.h"
#include "PosixClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// The greeting with its time stamp left out: the stamp differs from one connection to the
// next (see greetingCarriesATimeStampForApop).
const QByteArray Greeting = "+OK Quillon demo POP3 server ready <>\r\n";

// What the server sent, with the time stamp of a greeting at its start left out.
QByteArray unstamped(const QByteArray& received)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\+OK [^<\r\n]*<)[^>\r\n]*>(\r?\n)"));
    return QString::fromLatin1(received).replace(stamp, QStringLiteral("\\1>\\2")).toLatin1();
}
const QByteArray Login = "USER demo\r\nPASS demo\r\n";
// Two small messages for --mailbox, the second with lines that begin with ".".
const QByteArray One = "Subject: one\r\n\r\nfirst\r\n";
const QByteArray Dots = "Subject: dots\r\n\r\n.hidden\r\n.\r\nend\r\n";

// Reverses the escaping of the server's trace of its writes.
QByteArray unescaped(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'r') {
            out += '\r';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'x') {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

// A users file for --users in `dir`: an account for each name, with the password "pw " and
// the name.
QString writeUsers(const QTemporaryDir& dir, const QList<QByteArray>& names)
{
    QString path = dir.filePath(QStringLiteral("users.txt"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        for (const QByteArray& name : names)
            file.write(name + " pw " + name + "\n");
    }
    return path;
}

QByteArray loginAs(const QByteArray& name)
{
    return "USER " + name + "\r\nPASS pw " + name + "\r\n";
}

QStringList classroom(const QTemporaryDir& dir, const QList<QByteArray>& names)
{
    return {QStringLiteral("--users"), writeUsers(dir, names)};
}

} // namespace

class DemoServerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void curlGetsEverySampleMessageByteForByte();
    void curlDeletionLastsForTheServerRunOnly();
    void malformedCommandsGetErrors();
    void clientVanishingMidReplyDisturbsNobody();
    void halfClosedClientGetsEveryReply_data();
    void halfClosedClientGetsEveryReply();
    void chunkSizeSplitsEveryWrite();
    void commandsSentBeforeTheDelayedGreetingWait();
    void idleClientIsLoggedOutWithoutUpdate();
    void manyClientsAtOnce();
    void classroomMaildropsAreOwnAndLocked();
    void greetingCarriesATimeStampForApop();
    void thirdFailedLoginClosesTheConnection();
    void quirksOnTheWire_data();
    void quirksOnTheWire();
    void exitCodesTellWhatWentWrong();
    void sigintStopsCleanly();

private:
    qint64 sampleOctets() const
    {
        qint64 total = 0;
        for (qsizetype i = 0; i < sample_.count(); ++i)
            total += sample_.at(i).octets.size();
        return total;
    }

    MailStore sample_;
};

void DemoServerTest::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty(),
             "these tests use curl's pop3:// client (Debian package curl)");
    sample_ = MailStore::builtIn();
    QCOMPARE(sample_.count(), 6);
}

void DemoServerTest::curlGetsEverySampleMessageByteForByte()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    QByteArray list;
    QByteArray uidl;
    qint64 total = 0;
    for (qsizetype i = 0; i < sample_.count(); ++i) {
        const QByteArray& octets = sample_.at(i).octets;
        // curl removes the byte-stuffing and the terminating "." line and keeps the CR LF
        // of the last line: exactly the message.
        const Run retr = runCurl({url(server, QString::number(i + 1))});
        QCOMPARE(retr.code, 0);
        QCOMPARE(retr.out, octets);
        list += QByteArray::number(i + 1) + ' ' + QByteArray::number(octets.size()) + "\r\n";
        uidl += QByteArray::number(i + 1) + ' ' + sample_.at(i).uid + "\r\n";
        total += octets.size();
    }
    const Run listRun = runCurl({url(server)});
    QCOMPARE(listRun.code, 0);
    QCOMPARE(listRun.out, list);
    const Run uidlRun = runCurl({QStringLiteral("-X"), QStringLiteral("UIDL"), url(server)});
    QCOMPARE(uidlRun.code, 0);
    QCOMPARE(uidlRun.out, uidl);
    // STAT answers on its status line only: -I tells curl to expect no listing, -v shows it.
    const Run stat = runCurl({QStringLiteral("-v"), QStringLiteral("-I"), QStringLiteral("-X"),
                              QStringLiteral("STAT"), url(server)});
    QCOMPARE(stat.code, 0);
    QVERIFY2(stat.err.contains("< +OK 6 " + QByteArray::number(total) + "\r\n"),
             stat.err.constData());
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::curlDeletionLastsForTheServerRunOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("a.eml"), "Subject: first\n\n.hidden\n.\nbody\n"}, // LF only
        {QStringLiteral("b.eml"), "Subject: second\r\n\r\nhello\r\n"},
        {QStringLiteral("c.eml"), "Subject: third\r\n\r\nbye"},
    };
    for (const auto& [name, bytes] : files) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    auto served = [&](int i) { return MailStore::withCrLfLineEnds(files[i].second); };
    auto entry = [&](int n, int i) {
        return QByteArray::number(n) + ' ' + QByteArray::number(served(i).size()) + "\r\n";
    };
    const QStringList mailbox{QStringLiteral("--mailbox"), dir.path()};
    {
        DemoServerProcess server(mailbox);
        QVERIFY(server.ready());
        QCOMPARE(runCurl({url(server, QStringLiteral("1"))}).out, served(0));
        const Run dele = runCurl({QStringLiteral("-I"), QStringLiteral("-X"),
                                  QStringLiteral("DELE"), url(server, QStringLiteral("1"))});
        QCOMPARE(dele.code, 0);
        QCOMPARE(runCurl({url(server)}).out, entry(1, 1) + entry(2, 2));
        QCOMPARE(runCurl({url(server, QStringLiteral("1"))}).out, served(1));
        // An -ERR reaches curl as a failure.
        const Run missing = runCurl({QStringLiteral("-I"), QStringLiteral("-X"),
                                     QStringLiteral("DELE"), url(server, QStringLiteral("9"))});
        QVERIFY(missing.code != 0);
        QCOMPARE(server.stop(), 0);
    }
    for (const auto& [name, bytes] : files) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }
    DemoServerProcess again(mailbox);
    QVERIFY(again.ready());
    QCOMPARE(runCurl({url(again)}).out, entry(1, 0) + entry(2, 1) + entry(3, 2));
}

void DemoServerTest::malformedCommandsGetErrors()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    QCOMPARE(unstamped(c.readLine()), Greeting);
    c.send(QByteArray("\0\0\r\n", 4) + QByteArray(300, 'A') + "\r\nLIST\r\n" + "USER demo\n" +
           "PASS demo\n" + "LIST x\r\nRETR 0\r\n\xff\xfe\r\n" + QByteArray(100000, '\0') +
           "\r\nSTAT\r\n");
    const QList<QByteArray> expected = {
        "-ERR unknown command", "-ERR command line too long", "-ERR LIST works only after",
        "+OK now send",         "+OK demo's maildrop",        "-ERR the argument of LIST",
        "-ERR no such message", "-ERR unknown command",       "-ERR command line too long",
    };
    for (const QByteArray& start : expected) {
        const QByteArray line = c.readLine();
        QVERIFY2(line.startsWith(start), line.constData());
    }
    qint64 total = 0;
    for (qsizetype i = 0; i < sample_.count(); ++i)
        total += sample_.at(i).octets.size();
    QCOMPARE(c.readLine(), "+OK 6 " + QByteArray::number(total) + "\r\n");
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::clientVanishingMidReplyDisturbsNobody()
{
    // Slow enough that the large message is still on its way while the others talk; each
    // client a learner of its own, as a maildrop has one session at a time.
    QTemporaryDir dir;
    DemoServerProcess server(classroom(dir, {"a", "b", "d"}) +
                             QStringList{QStringLiteral("--chunk-size"), QStringLiteral("2000"),
                                         QStringLiteral("--chunk-delay"), QStringLiteral("200")});
    QVERIFY(server.ready());
    const QByteArray large = QByteArray::number(sample_.at(5).octets.size());

    RawClient a(server.port());
    QVERIFY(a.connected());
    a.send(loginAs("a") + "RETR 6\r\n");
    QVERIFY(a.readUntil("+OK " + large + " octets\r\n").endsWith(" octets\r\n"));

    RawClient b(server.port());
    QVERIFY(b.connected());
    b.send(loginAs("b") + "STAT\r\nQUIT\r\n");
    const QByteArray dialogue = b.readToClose();
    QVERIFY2(unstamped(dialogue).startsWith(Greeting), dialogue.constData());
    QVERIFY(dialogue.contains("\r\n+OK 6 "));
    QVERIFY(dialogue.endsWith("signing off (maildrop unchanged)\r\n"));

    a.socket.abort();
    // And one that asks for a lot and leaves at once, without reading a byte.
    RawClient d(server.port());
    QVERIFY(d.connected());
    d.send(loginAs("d") + "RETR 6\r\nRETR 6\r\nRETR 6\r\n");
    d.socket.abort();

    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("[client 1] client closed the connection"),
                             Patience);
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("[client 3] "), Patience);
    RawClient c(server.port());
    QVERIFY(c.connected());
    c.send("QUIT\r\n");
    QCOMPARE(unstamped(c.readToClose()), Greeting + "+OK Quillon demo POP3 server signing off\r\n");
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::halfClosedClientGetsEveryReply_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<int>("leftAfter");
    QTest::newRow("QUIT among them")
        << QByteArray("QUIT\r\nNOOP\r\n")
        << QByteArray("+OK Quillon demo POP3 server signing off (1 message deleted until the "
                      "server restarts)\r\n")
        << 1;
    // No UPDATE without QUIT; a last line without its line end is no command.
    QTest::newRow("no QUIT") << QByteArray("NOOP\r\nSTAT") << QByteArray("+OK\r\n") << 2;
}

void DemoServerTest::halfClosedClientGetsEveryReply()
{
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, last);
    QFETCH(int, leftAfter);
    // Far more than the system and the server hold for one connection.
    QByteArray large = "Subject: large\r\n\r\n";
    for (int i = 0; large.size() < 8 * 1024 * 1024; ++i)
        large += (i % 50 ? "line " : ".dot ") + QByteArray::number(i) + "\r\n";
    QTemporaryDir dir;
    for (const auto& [name, bytes] : {std::pair{"1.eml", large}, std::pair{"2.eml", large}}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    DemoServerProcess server({QStringLiteral("--mailbox"), dir.path()});
    QVERIFY(server.ready());
    PosixClient client(server.port());
    QVERIFY(client.connected());
    // All at once, then the end of the input, as `printf ... | nc -N` does.
    QVERIFY(client.send(Login + "RETR 1\r\nDELE 2\r\n" + commands));
    client.shutdownSending();
    const QByteArray size = QByteArray::number(large.size());
    const QByteArray expected = Greeting + "+OK now send your password with PASS\r\n" +
                                "+OK demo's maildrop has 2 messages (" +
                                QByteArray::number(2 * large.size()) + " octets)\r\n+OK " + size +
                                " octets\r\n" + byteStuffed(large) + ".\r\n" +
                                "+OK message 2 deleted; it goes at QUIT, and RSET brings it back "
                                "before that\r\n" +
                                last;
    const QByteArray received = unstamped(client.readToClose(Patience));
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("[client 1] connection closed"), Patience);

    RawClient next(server.port());
    QVERIFY(next.connected());
    next.send(Login + "STAT\r\n");
    next.readUntil("maildrop has ");
    QCOMPARE(next.readLine().left(2), QByteArray::number(leftAfter) + ' ');
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::chunkSizeSplitsEveryWrite()
{
    DemoServerProcess server({QStringLiteral("--chunk-size"), QStringLiteral("7"),
                              QStringLiteral("--chunk-delay"), QStringLiteral("5"),
                              QStringLiteral("--trace-writes")});
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    const QByteArray greeting = c.readLine();
    QCOMPARE(unstamped(greeting), Greeting);
    c.send("CAPA\r\n");
    const QByteArray capa = c.readUntil("\r\n.\r\n");
    QVERIFY(capa.startsWith("+OK capability list follows\r\n"));
    QCOMPARE(server.stop(), 0);

    const QRegularExpression wrote(QStringLiteral("\\[client 1\\] wrote (\\d+) octets"));
    qsizetype total = 0;
    int writes = 0;
    for (const auto& m : wrote.globalMatch(QString::fromLatin1(server.log()))) {
        const int size = m.captured(1).toInt();
        QVERIFY(size >= 1 && size <= 7);
        total += size;
        ++writes;
    }
    QCOMPARE(total, greeting.size() + capa.size());
    QCOMPARE(writes, int((greeting.size() + 6) / 7 + (capa.size() + 6) / 7));
}

void DemoServerTest::commandsSentBeforeTheDelayedGreetingWait()
{
    DemoServerProcess server({QStringLiteral("--greeting-delay"), QStringLiteral("300")});
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    c.send("CAPA\r\n");
    QCOMPARE(unstamped(c.readUntil("\r\n.\r\n")).left(Greeting.size() + 27),
             Greeting + "+OK capability list follows");
}

void DemoServerTest::idleClientIsLoggedOutWithoutUpdate()
{
    DemoServerProcess server({QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    QVERIFY(server.ready());
    RawClient idle(server.port());
    QVERIFY(idle.connected());
    idle.send(Login + "DELE 1\r\n");
    QVERIFY(idle.readToClose().endsWith(
        "+OK message 1 deleted; it goes at QUIT, and RSET brings it back before that\r\n"
        "-ERR autologout: no command for too long, closing the connection\r\n"));
    RawClient next(server.port());
    QVERIFY(next.connected());
    next.send(Login + "LIST 1\r\n");
    next.readUntil("maildrop has 6 messages");
    next.readLine();
    QCOMPARE(next.readLine(), "+OK 1 " + QByteArray::number(sample_.at(0).octets.size()) + "\r\n");
}

void DemoServerTest::manyClientsAtOnce()
{
    QList<QByteArray> names;
    for (int i = 0; i < 40; ++i)
        names.append("learner" + QByteArray::number(i));
    QTemporaryDir dir;
    DemoServerProcess server(classroom(dir, names));
    QVERIFY(server.ready());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        QVERIFY(clients.back()->connected());
    }
    for (int i = 0; i < 40; ++i)
        clients[i]->send(loginAs(names[i]) + "RETR 5\r\nQUIT\r\n");
    const QByteArray dots = sample_.at(4).octets;
    for (auto& c : clients) {
        const QByteArray all = c->readToClose();
        QVERIFY(all.contains("+OK " + QByteArray::number(dots.size()) + " octets\r\n"));
        QVERIFY(all.contains("\r\n..profile\r\n"));
        QVERIFY(all.endsWith(
            "\r\n.\r\n+OK Quillon demo POP3 server signing off (maildrop unchanged)\r\n"));
    }
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::classroomMaildropsAreOwnAndLocked()
{
    QTemporaryDir dir;
    QFile users(dir.filePath(QStringLiteral("class 1.txt")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write("# class 1\r\nann secret\r\nたろう ひみつ の ことば\r\n");
    users.close();
    DemoServerProcess server({QStringLiteral("--users"), users.fileName()});
    QVERIFY(server.ready());
    const QByteArray ann = "USER ann\r\nPASS secret\r\n";
    const QByteArray sixMessages = "'s maildrop has 6 messages";

    RawClient first(server.port());
    QVERIFY(first.connected());
    first.send(ann);
    QVERIFY(first.readUntil("\r\n+OK ann" + sixMessages).endsWith(sixMessages));
    RawClient second(server.port());
    QVERIFY(second.connected());
    second.send(ann);
    second.readUntil("now send your password with PASS\r\n");
    QCOMPARE(second.readLine(), "-ERR [IN-USE] maildrop already locked: another session of ann "
                                "holds it until its QUIT\r\n");
    RawClient taro(server.port());
    QVERIFY(taro.connected());
    taro.send("USER たろう\r\nPASS ひみつ の ことば\r\n");
    QVERIFY(taro.readUntil(sixMessages).endsWith(sixMessages));

    first.send("DELE 1\r\nQUIT\r\n");
    QVERIFY(first.readToClose().endsWith("(1 message deleted until the server restarts)\r\n"));
    second.send(ann + "LIST 1\r\n");
    second.readUntil("+OK ann's maildrop has 5 messages");
    second.readLine();
    QCOMPARE(second.readLine(),
             "+OK 1 " + QByteArray::number(sample_.at(1).octets.size()) + "\r\n");
    // The other learner's maildrop still has all six.
    taro.readLine();
    taro.send("STAT\r\n");
    QVERIFY(taro.readLine().startsWith("+OK 6 "));

    // A connection that goes away without QUIT unlocks, and deletes nothing.
    second.send("DELE 1\r\n");
    second.readLine();
    second.socket.abort();
    // A close after all its replies were read reaches the server as the end of the input.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("[client 2] connection closed") ||
                                 server.log().contains("[client 2] client closed"),
                             Patience);
    RawClient third(server.port());
    QVERIFY(third.connected());
    third.send(ann + "STAT\r\n");
    QVERIFY(third.readUntil("has 5 messages").endsWith("has 5 messages"));
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::greetingCarriesATimeStampForApop()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    // RFC 1939 section 7: <process-ID.clock@hostname>, never the same twice.
    const QRegularExpression form(QStringLiteral(
        "^\\+OK Quillon demo POP3 server ready (<(\\d+)\\.\\d+@[A-Za-z0-9.-]+>)\r\n$"));
    QSet<QByteArray> seen;
    for (int i = 0; i < 3; ++i) {
        RawClient c(server.port());
        QVERIFY(c.connected());
        const QByteArray greeting = c.readLine();
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(greeting));
        QVERIFY2(m.hasMatch(), greeting.constData());
        QCOMPARE(m.captured(2).toLongLong(), server.pid());
        const QByteArray stamp = m.captured(1).toLatin1();
        seen.insert(stamp);
        const QByteArray digest =
            QCryptographicHash::hash(stamp + "demo", QCryptographicHash::Md5).toHex();
        c.send("APOP demo " + digest + "\r\nQUIT\r\n");
        QCOMPARE(c.readLine(), "+OK demo's maildrop has 6 messages (" +
                                   QByteArray::number(sampleOctets()) + " octets)\r\n");
    }
    QCOMPARE(seen.size(), 3);
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::thirdFailedLoginClosesTheConnection()
{
    DemoServerProcess server({QStringLiteral("--auth-failure-delay"), QStringLiteral("0")});
    QVERIFY(server.ready());
    RawClient guesser(server.port());
    QVERIFY(guesser.connected());
    guesser.send("USER demo\r\nPASS a\r\nUSER demo\r\nPASS b\r\nUSER demo\r\nPASS c\r\nNOOP\r\n");
    const QByteArray user = "+OK now send your password with PASS\r\n";
    const QByteArray wrong = "-ERR wrong user name or password; start again with USER\r\n";
    QCOMPARE(
        unstamped(guesser.readToClose()),
        Greeting + user + wrong + user + wrong + user +
            "-ERR wrong user name or password; that was the third failed login, so the connection "
            "closes\r\n");
    // The next connection starts afresh.
    RawClient learner(server.port());
    QVERIFY(learner.connected());
    learner.send(Login);
    QVERIFY(learner.readUntil("'s maildrop has ").endsWith("+OK demo's maildrop has "));
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::quirksOnTheWire_data()
{
    QTest::addColumn<QStringList>("quirks");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("replies"); // after the greeting
    const QByteArray in = "+OK now send your password with PASS\r\n+OK demo's maildrop has 2 "
                          "messages (" +
                          QByteArray::number(One.size() + Dots.size()) + " octets)\r\n";
    const QByteArray off = "+OK Quillon demo POP3 server signing off (maildrop unchanged)\r\n";
    auto octets = [](const QByteArray& m) { return QByteArray::number(m.size()) + " octets\r\n"; };
    QTest::newRow("bare-ok") << QStringList{QStringLiteral("bare-ok")}
                             << Login + "STAT\r\nRETR 1\r\nQUIT\r\n"
                             << "+OK\r\n+OK\r\n+OK 2 " +
                                    QByteArray::number(One.size() + Dots.size()) + "\r\n+OK\r\n" +
                                    One + ".\r\n+OK\r\n";
    QTest::newRow("split-terminator")
        << QStringList{QStringLiteral("split-terminator")} << Login + "RETR 1\r\nQUIT\r\n"
        << in + "+OK " + octets(One) + One + ".\r\n" + off;
    // A client sees the message end at the line that is a lone "."; the rest looks like
    // replies nobody asked for.
    QTest::newRow("no-stuffing") << QStringList{QStringLiteral("no-stuffing")}
                                 << Login + "RETR 2\r\nQUIT\r\n"
                                 << in + "+OK " + octets(Dots) + Dots + ".\r\n" + off;
    // Message 1 has three lines, message 2 five.
    QTest::newRow("wrong-size") << QStringList{QStringLiteral("wrong-size")}
                                << Login + "LIST\r\nRETR 1\r\nQUIT\r\n"
                                << in + "+OK 2 messages (" +
                                       QByteArray::number(One.size() + Dots.size()) +
                                       " octets)\r\n1 " + QByteArray::number(One.size() - 3) +
                                       "\r\n2 " + QByteArray::number(Dots.size() - 5) +
                                       "\r\n.\r\n+OK " + octets(One) + One + ".\r\n" + off;
    QTest::newRow("err-then-close") << QStringList{QStringLiteral("err-then-close")}
                                    << QByteArray("USER demo\r\nPASS nope\r\nUSER demo\r\n")
                                    << QByteArray("+OK now send your password with PASS\r\n"
                                                  "-ERR wrong user name or password\r\n");
    const QByteArray total = QByteArray::number(One.size() + Dots.size());
    const auto uid = [](const QByteArray& m) {
        return QCryptographicHash::hash(m, QCryptographicHash::Sha1).toHex().left(24);
    };
    const auto lf = [](QByteArray bytes) { return bytes.replace("\r\n", "\n"); };
    // Every line end LF alone, the greeting's too (checked below), the message's as well.
    QTest::newRow("bare-lf") << QStringList{QStringLiteral("bare-lf")}
                             << Login + "RETR 1\r\nQUIT\r\n"
                             << lf(in + "+OK " + octets(One) + One + ".\r\n" + off);
    // Message 1 has three lines, message 2 five; STAT adds them up the same way.
    QTest::newRow("lf-sizes") << QStringList{QStringLiteral("lf-sizes")}
                              << Login + "STAT\r\nLIST\r\nLIST 2\r\nQUIT\r\n"
                              << in + "+OK 2 " + QByteArray::number(One.size() + Dots.size() - 8) +
                                     "\r\n+OK 2 messages (" + total + " octets)\r\n1 " +
                                     QByteArray::number(One.size() - 3) + "\r\n2 " +
                                     QByteArray::number(Dots.size() - 5) + "\r\n.\r\n+OK 2 " +
                                     QByteArray::number(Dots.size() - 5) + "\r\n" + off;
    QTest::newRow("uidl-duplicate")
        << QStringList{QStringLiteral("uidl-duplicate")} << Login + "UIDL\r\nUIDL 2\r\nQUIT\r\n"
        << in + "+OK unique-id listing follows\r\n1 " + uid(One) + "\r\n2 " + uid(One) +
               "\r\n.\r\n+OK 2 " + uid(One) + "\r\n" + off;
    const auto long80 = [&](const QByteArray& m) {
        return (uid(m) + '-' + QByteArray(80, 'x')).left(80);
    };
    QTest::newRow("uidl-long") << QStringList{QStringLiteral("uidl-long")}
                               << Login + "UIDL\r\nQUIT\r\n"
                               << in + "+OK unique-id listing follows\r\n1 " + long80(One) +
                                      "\r\n2 " + long80(Dots) + "\r\n.\r\n" + off;
    QTest::newRow("no-capa") << QStringList{QStringLiteral("no-capa")}
                             << QByteArray("CAPA\r\nQUIT\r\n")
                             << QByteArray("-ERR unknown command\r\n"
                                           "+OK Quillon demo POP3 server signing off\r\n");
    QTest::newRow("bad-terminator")
        << QStringList{QStringLiteral("bad-terminator")} << Login + "RETR 1\r\nQUIT\r\n"
        << in + "+OK " + octets(One) + One + ".\n" + off;
    // No reply at all: the server hangs up after the usual pause.
    QTest::newRow("hangup-after-bad-pass")
        << QStringList{QStringLiteral("hangup-after-bad-pass")}
        << QByteArray("USER demo\r\nPASS nope\r\nUSER demo\r\n")
        << QByteArray("+OK now send your password with PASS\r\n");
    // RFC 2449 section 6.5 and 8.1.1: the second login within the delay is refused.
    QTest::newRow("login-delay")
        << QStringList{QStringLiteral("login-delay")} << "CAPA\r\n" + Login + "QUIT\r\n"
        << "+OK capability list follows\r\nTOP\r\nUIDL\r\nUSER\r\nRESP-CODES\r\nLOGIN-DELAY "
           "30\r\nSASL PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256\r\nSTLS\r\nIMPLEMENTATION "
           "Quillon-demo-server\r\n.\r\n" +
               in + off;
    // RFC 3206 section 4: the first PASS of the account is turned away for now.
    QTest::newRow("sys-temp")
        << QStringList{QStringLiteral("sys-temp")} << Login + Login + "QUIT\r\n"
        << "+OK now send your password with PASS\r\n-ERR [SYS/TEMP] the maildrop cannot be "
           "opened just now; try again in a moment\r\n" +
               in + off;
    QTest::newRow("two at once") << QStringList{QStringLiteral("bare-ok"),
                                                QStringLiteral("no-stuffing")}
                                 << Login + "RETR 2\r\nQUIT\r\n"
                                 << "+OK\r\n+OK\r\n+OK\r\n" + Dots + ".\r\n+OK\r\n";
}

void DemoServerTest::quirksOnTheWire()
{
    QFETCH(QStringList, quirks);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, replies);
    QTemporaryDir dir;
    for (const auto& [name, bytes] : {std::pair{"1.eml", One}, std::pair{"2.eml", Dots}}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList arguments{QStringLiteral("--mailbox"), dir.path(), QStringLiteral("--trace-writes"),
                          QStringLiteral("--auth-failure-delay"), QStringLiteral("0")};
    for (const QString& quirk : quirks)
        arguments << QStringLiteral("--quirk") << quirk;
    DemoServerProcess server(arguments);
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    c.send(commands);
    const QByteArray received = c.readToClose();
    QVERIFY(server.log().contains("misbehaving on purpose: " + quirks.join(u", ").toLatin1()));
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("[client 1] connection closed"), Patience);

    // The writes as the server made them, from its trace.
    QList<QByteArray> writes;
    const QRegularExpression wrote(QStringLiteral("^\\[client 1\\] wrote (\\d+) octets: (.*)$"),
                                   QRegularExpression::MultilineOption);
    for (const auto& m : wrote.globalMatch(QString::fromLatin1(server.log()))) {
        writes.append(unescaped(m.captured(2).toLatin1()));
        QCOMPARE(writes.last().size(), m.captured(1).toInt());
    }
    QCOMPARE(writes.join(), received);
    QByteArray greeting =
        quirks.contains(QStringLiteral("bare-ok")) ? QByteArray("+OK <>\r\n") : Greeting;
    if (quirks.contains(QStringLiteral("bare-lf")))
        greeting.replace("\r\n", "\n");
    QCOMPARE(unstamped(received), greeting + replies);
    if (quirks.contains(QStringLiteral("split-terminator"))) {
        // The message and the "." of its last line in one write, the CR LF in the next.
        const qsizetype dot = writes.indexOf("\r\n");
        QVERIFY(dot > 0);
        QVERIFY(writes[dot - 1].endsWith(One + "."));
    }
    QCOMPARE(server.stop(), 0);
}

void DemoServerTest::exitCodesTellWhatWentWrong()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QProcess busy;
    busy.start(
        QStringLiteral(QUILLON_DEMO_SERVER_PATH),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(holder.serverPort())});
    QVERIFY(busy.waitForFinished(Patience));
    QCOMPARE(busy.exitCode(), 3);
    QVERIFY(busy.readAllStandardError().contains("cannot listen"));

    QTemporaryDir dir;
    QFile noPassword(dir.filePath(QStringLiteral("users.txt")));
    QVERIFY(noPassword.open(QIODevice::WriteOnly));
    noPassword.write("ann secret\nben\n");
    noPassword.close();
    for (const QStringList& wrong :
         {QStringList{QStringLiteral("--chunk-size"), QStringLiteral("many")},
          QStringList{QStringLiteral("--mailbox"), dir.filePath(QStringLiteral("missing"))},
          QStringList{QStringLiteral("--users"), dir.filePath(QStringLiteral("missing"))},
          QStringList{QStringLiteral("--users"), noPassword.fileName()}}) {
        QProcess p;
        p.start(QStringLiteral(QUILLON_DEMO_SERVER_PATH), wrong);
        QVERIFY(p.waitForFinished(Patience));
        QCOMPARE(p.exitCode(), 2);
    }
}

void DemoServerTest::sigintStopsCleanly()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    QCOMPARE(unstamped(c.readLine()), Greeting);
    ::kill(pid_t(server.pid()), SIGINT);
    QVERIFY(server.waitForExit());
    QVERIFY(server.log().contains("quillon-demo-server stopped"));
    QCOMPARE(server.stop(), 0);
}

QTEST_GUILESS_MAIN(DemoServerTest)
#include "DemoServerTest.moc"
