// The reply reader alone: which bytes answer which command, for dialogues cut into pieces
// at every byte, and when a command pressed now must wait.
#include "session/ReplyReader.h"
#include "session/Commands.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A command of the dialogue: sent before any byte arrives (as pipelining does), or dropped
// by a QUIT sent after it.
struct Sent {
    CommandId id;
    bool typed = false;
    bool retrieved = false; // RETR by its button: the message goes to a file
};

// What the reader made of the bytes, the portions of one reply joined: whose (an index
// into the commands, the greeting first; -1 for bytes no command asked for), and how it read.
struct Reply {
    int owner = -1;
    QByteArray bytes;
    bool error = false;
    bool complete = false;
    bool operator==(const Reply& other) const
    {
        return owner == other.owner && bytes == other.bytes && error == other.error &&
               complete == other.complete;
    }
};

} // namespace

Q_DECLARE_METATYPE(Sent)
Q_DECLARE_METATYPE(Reply)

namespace QTest {
template <> char* toString(const Reply& t)
{
    return qstrdup(QByteArray("{" + QByteArray::number(t.owner) + ", \"" +
                              t.bytes.toPercentEncoding(" ") + "\", error " +
                              QByteArray::number(t.error) + ", complete " +
                              QByteArray::number(t.complete) + "}")
                       .constData());
}
} // namespace QTest

namespace {

class Reading {
public:
    Reading(const QList<Sent>& commands, bool quitAtTheEnd, const QString& dir)
    {
        auto greeting = request(CommandId::Greeting, false);
        reader.expectGreeting(greeting);
        requests_.push_back(greeting);
        for (const Sent& sent : commands) {
            auto r = request(sent.id, sent.typed);
            if (sent.retrieved) {
                auto retrieval = std::make_shared<Request>(*r);
                retrieval->retrievalPath = dir + u"/tmp.eml"_s;
                retrieval->retrievalLimit = 1 << 20;
                r = retrieval;
            }
            reader.sent(r);
            requests_.push_back(r);
        }
        if (quitAtTheEnd) {
            reader.dropReplies();
            auto quit = request(CommandId::Quit, false);
            reader.sent(quit);
            requests_.push_back(quit);
        }
    }

    void feed(const QByteArray& piece)
    {
        reader.feed(piece);
        while (const std::optional<ReplyPortion> p = reader.next())
            add(*p);
    }

    ReplyReader reader;
    QList<Reply> replies;

private:
    static std::shared_ptr<const Request> request(CommandId id, bool typed)
    {
        auto r = std::make_shared<Request>();
        r->command = &command(id);
        r->multiLine = command(id).multiLine;
        r->typed = typed;
        return r;
    }

    void add(const ReplyPortion& p)
    {
        int owner = -1;
        for (qsizetype i = 0; i < qsizetype(requests_.size()); ++i)
            if (requests_[i] == p.owner && p.owner)
                owner = int(i);
        // Portions of one reply join; so do runs of bytes no command asked for.
        if (!replies.isEmpty() && replies.last().owner == owner && !replies.last().complete &&
            !(owner == -1 && (p.error || replies.last().error))) {
            replies.last().bytes += p.bytes;
            replies.last().complete = p.complete;
            return;
        }
        replies.append({owner, p.bytes, p.error, p.complete});
    }

    std::vector<std::shared_ptr<const Request>> requests_;
};

} // namespace

class ReplyReaderTest : public QObject {
    Q_OBJECT
private slots:
    void dialogueCutAtEveryByte_data();
    void dialogueCutAtEveryByte();
    void retrievalCutAtEveryByte();
    void bytesBeforeACommandAreNotItsReply();
    void commandsWaitWhileAReplyArrives();
    void stlsHoldsTheLineUntilTheHandshakeEnds();
    void unfinishedLineIsGivenUp();
};

void ReplyReaderTest::dialogueCutAtEveryByte_data()
{
    QTest::addColumn<QList<Sent>>("commands");
    QTest::addColumn<bool>("quit"); // QUIT sent last, before any byte came
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Reply>>("expected");
    const QByteArray listing = "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n";

    QTest::newRow("normal login") << QList<Sent>{{CommandId::User}, {CommandId::Pass}} << false
                                  << QByteArray("+OK ready\r\n+OK\r\n-ERR no\r\n")
                                  << QList<Reply>{{0, "+OK ready\r\n", false, true},
                                                  {1, "+OK\r\n", false, true},
                                                  {2, "-ERR no\r\n", true, true}};
    QTest::newRow("pipelined") << QList<Sent>{{CommandId::List},
                                              {CommandId::Noop},
                                              {CommandId::Top}}
                               << false
                               << "+OK hi\r\n" + listing + "+OK\r\n-ERR no such message\r\n"
                               << QList<Reply>{{0, "+OK hi\r\n", false, true},
                                               {1, listing, false, true},
                                               {2, "+OK\r\n", false, true},
                                               {3, "-ERR no such message\r\n", true, true}};
    QTest::newRow("a stuffed line and a cut end")
        << QList<Sent>{{CommandId::Top}} << false
        << QByteArray("+OK\r\n+OK\r\n..\r\n.x\r\n.\r\n+OK stray\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true},
                        {1, "+OK\r\n..\r\n.x\r\n.\r\n", false, true},
                        {-1, "+OK stray\r\n", false, false}};
    QTest::newRow("typed, each by its verb")
        << QList<Sent>{{CommandId::UidlAll, true},
                       {CommandId::AuthList, true},
                       {CommandId::Unknown, true},
                       {CommandId::ListOne, true}}
        << false
        << QByteArray("+OK\r\n+OK\r\n1 a\r\n.\r\n+OK\r\nPLAIN\r\n.\r\n+OK maybe\r\n+OK 1 120\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true},
                        {1, "+OK\r\n1 a\r\n.\r\n", false, true},
                        {2, "+OK\r\nPLAIN\r\n.\r\n", false, true},
                        {3, "+OK maybe\r\n", false, true},
                        {4, "+OK 1 120\r\n", false, true}};
    // RFC 2595 section 4: what came with "+OK" is plain text of before the handshake.
    QTest::newRow("STLS and an injected line")
        << QList<Sent>{{CommandId::Stls}} << false
        << QByteArray("+OK\r\n+OK Begin TLS\r\n+OK injected\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true},
                        {1, "+OK Begin TLS\r\n", false, true},
                        {-1, "+OK injected\r\n", false, false}};
    QTest::newRow("QUIT cuts a listing short") << QList<Sent>{{CommandId::List}, {CommandId::Noop}}
                                               << true << "+OK\r\n" + listing + "+OK\r\n+OK bye\r\n"
                                               << QList<Reply>{{3, "+OK bye\r\n", false, true}};
    QTest::newRow("a negative reply to a multi-line command")
        << QList<Sent>{{CommandId::Capa}, {CommandId::List}} << false
        << QByteArray("+OK\r\n-ERR unknown\r\n+OK\r\n.\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true},
                        {1, "-ERR unknown\r\n", true, true},
                        {2, "+OK\r\n.\r\n", false, true}};
    QTest::newRow("unasked, then an unasked error")
        << QList<Sent>{} << false << QByteArray("+OK\r\n+OK a\r\n+OK b\r\n-ERR going\r\n+OK c\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true},
                        {-1, "+OK a\r\n+OK b\r\n", false, false},
                        {-1, "-ERR going\r\n", true, false},
                        {-1, "+OK c\r\n", false, false}};
    QTest::newRow("lower-case -err is positive")
        << QList<Sent>{{CommandId::Pass}} << false << QByteArray("+OK\r\n-err\r\n")
        << QList<Reply>{{0, "+OK\r\n", false, true}, {1, "-err\r\n", false, true}};
}

void ReplyReaderTest::dialogueCutAtEveryByte()
{
    QFETCH(QList<Sent>, commands);
    QFETCH(bool, quit);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Reply>, expected);
    QTemporaryDir dir;
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        Reading r(commands, quit, dir.path());
        r.feed(bytes.first(cut));
        r.feed(bytes.sliced(cut));
        QVERIFY2(r.replies == expected, qPrintable(u"cut at %1"_s.arg(cut)));
        QVERIFY(!r.reader.mustWait());
    }
    // And a byte at a time.
    Reading r(commands, quit, dir.path());
    for (const char c : bytes)
        r.feed(QByteArray(1, c));
    QCOMPARE(r.replies, expected);
}

void ReplyReaderTest::retrievalCutAtEveryByte()
{
    const QByteArray reply = "+OK 20 octets\r\nSubject: a\r\n\r\n..dot\r\n.\r\n+OK\r\n";
    QTemporaryDir dir;
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
        Reading r({{CommandId::Retr, false, true}, {CommandId::Noop}}, false, dir.path());
        r.feed("+OK\r\n");
        r.feed(reply.first(cut));
        r.feed(reply.sliced(cut));
        QCOMPARE(r.replies.size(), 3);
        QCOMPARE(r.replies[1].owner, 1);
        QVERIFY(r.replies[1].complete);
        QCOMPARE(r.replies[2], (Reply{2, "+OK\r\n", false, true}));
        QVERIFY(r.reader.retrieval().isFinished());
        QCOMPARE(testfiles::readFile(dir.filePath(u"tmp.eml"_s)),
                 QByteArray("Subject: a\r\n\r\n.dot\r\n"));
    }
}

// In AUTO mode the greeting's handler sends USER before the rest of the piece is read: a
// "+OK" that came with the greeting cannot be USER's reply.
void ReplyReaderTest::bytesBeforeACommandAreNotItsReply()
{
    Reading r({}, false, QString());
    r.reader.feed("+OK ready\r\n+OK extra\r\n");
    const std::optional<ReplyPortion> greeting = r.reader.next();
    QVERIFY(greeting && greeting->owner && greeting->complete);
    auto user = std::make_shared<Request>();
    user->command = &command(CommandId::User);
    r.reader.sent(user);
    const std::optional<ReplyPortion> extra = r.reader.next();
    QVERIFY(extra && !extra->owner);
    QCOMPARE(extra->bytes, QByteArray("+OK extra\r\n"));
    QVERIFY(!r.reader.next());
    r.reader.feed("+OK\r\n");
    const std::optional<ReplyPortion> reply = r.reader.next();
    QVERIFY(reply && reply->owner == user);
}

void ReplyReaderTest::commandsWaitWhileAReplyArrives()
{
    Reading r({{CommandId::List}}, false, QString());
    QVERIFY(!r.reader.mustWait()); // nothing has come: commands may follow at once
    r.feed("+OK hi\r\n+O");
    QVERIFY(r.reader.mustWait()); // a first line has begun
    r.feed("K\r\n1 120\r\n");
    QVERIFY(r.reader.mustWait()); // the listing goes on
    Request noop;
    noop.command = &command(CommandId::Noop);
    r.reader.hold(noop);
    Request dele;
    dele.command = &command(CommandId::Dele);
    r.reader.hold(dele);
    QVERIFY(!r.reader.takeWaiting());
    r.feed(".\r\n");
    // Both go, in the order pressed.
    QCOMPARE(r.reader.takeWaiting()->command->id, CommandId::Noop);
    QCOMPARE(r.reader.takeWaiting()->command->id, CommandId::Dele);
    QVERIFY(!r.reader.takeWaiting());
}

void ReplyReaderTest::stlsHoldsTheLineUntilTheHandshakeEnds()
{
    Reading r({{CommandId::Stls}}, false, QString());
    r.feed("+OK ready\r\n");
    QVERIFY(r.reader.mustWait()); // STLS unanswered
    QVERIFY(r.reader.owes());
    r.feed("+OK begin\r\n");
    r.reader.startHandshake();
    QVERIFY(r.reader.mustWait());
    QVERIFY(r.reader.owes()); // the handshake is owed like a reply
    r.reader.endHandshake();
    QVERIFY(!r.reader.mustWait());
    QVERIFY(!r.reader.owes());

    Reading refused({{CommandId::Stls}}, false, QString());
    refused.feed("+OK ready\r\n-ERR no TLS\r\n");
    QVERIFY(!refused.reader.mustWait());
}

void ReplyReaderTest::unfinishedLineIsGivenUp()
{
    Reading r({}, false, QString());
    r.feed("+OK rea");
    QVERIFY(r.replies.isEmpty());
    const std::optional<ReplyPortion> line = r.reader.takeUnfinishedLine();
    QVERIFY(line);
    QCOMPARE(line->bytes, QByteArray("+OK rea"));
    QCOMPARE(line->start, 0);
    QVERIFY(!r.reader.takeUnfinishedLine());
}

QTEST_GUILESS_MAIN(ReplyReaderTest)
#include "ReplyReaderTest.moc"
