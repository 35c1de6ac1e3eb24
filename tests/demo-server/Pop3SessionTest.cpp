#include "Pop3Session.h"
#include "MailStore.h"
#include "ServerOptions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray M1 = "Subject: one\r\n\r\nfirst line\r\nsecond line\r\n";
const QByteArray M2 = "Subject: dots\r\n\r\n.hidden\r\n.\r\n..two\r\nend\r\n";
const QByteArray M3 = "Subject: no body\r\nX-Note: all header\r\n";
const QByteArray Total = QByteArray::number(M1.size() + M2.size() + M3.size());
const QByteArray Login = "USER demo\r\nPASS demo\r\n";
const QByteArray Sasl = "SASL PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256\r\n";
// After the login there is no AUTH to offer.
const QByteArray CapaLoggedIn = "+OK capability list follows\r\nTOP\r\nUIDL\r\nUSER\r\n"
                                "RESP-CODES\r\nIMPLEMENTATION Quillon-demo-server\r\n.\r\n";
const QByteArray Capa = "+OK capability list follows\r\nTOP\r\nUIDL\r\nUSER\r\nRESP-CODES\r\n" +
                        Sasl + "IMPLEMENTATION Quillon-demo-server\r\n.\r\n";

QByteArray n(qsizetype value)
{
    return QByteArray::number(value);
}

// The order here gives the message numbers that the tables use: 1 for M1, 2 for M2, 3 for M3.
MailStore sample()
{
    return MailStore::fromMessages(
        {{QStringLiteral("m1"), M1}, {QStringLiteral("m2"), M2}, {QStringLiteral("m3"), M3}});
}

Credentials demo()
{
    return {"demo", "demo"};
}

// What one server run keeps: the messages, and the accounts with their maildrops.
struct Server {
    // The accounts get the address of the member store, not of the argument, which is moved from
    // and gone once the constructor ends.
    explicit Server(MailStore messages = sample(), const QList<Credentials>& credentials = {demo()})
        : store(std::move(messages)), accounts(&store, credentials)
    {
    }
    // A copy would bring accounts that still point into the store of the Server it was copied
    // from.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // The session gets the settings as they are at this moment, so the tests change them before
    // they call open().
    Pop3Session open() { return Pop3Session(&accounts, settings); }

    // Must stay above accounts: members are initialised in the order of declaration, and accounts
    // are built on this store.
    MailStore store;
    Accounts accounts;
    // The time stamp of RFC 1939's APOP example.
    Pop3Session::Settings settings{"<1896.697170952@dbc.mtview.ca.us>", 0, Quirks()};
};

// A message of the store as its reader hands it out, in pieces of about `piece` octets.
QByteArray readWhole(const MailStore& store, qsizetype index, qsizetype piece = 64 * 1024)
{
    QString error;
    // The reader belongs to this function and goes with it. A null reader means that the message
    // could not be opened; the reason is then returned as text, so that a failed comparison shows
    // it.
    const std::unique_ptr<MessageReader> reader = store.open(index, &error);
    if (!reader)
        return "(cannot be read: " + error.toUtf8() + ')';
    QByteArray all;
    while (true) {
        const QByteArray next = reader->read(piece);
        // An empty piece means the end of the message. A reader that gave one earlier would make
        // the result too short, and the comparison in the caller would show it.
        if (next.isEmpty())
            return all;
        all += next;
    }
}

// A folder of its own with one file in it.
struct OneFile {
    // Calling rewrite() in the constructor's body is in order, as dir is a member and exists
    // before the body runs.
    explicit OneFile(const QByteArray& content) { rewrite(content); }
    // It is const because the object does not change, just the file on disk; tests can therefore
    // keep a const OneFile and still change its file. Opening with WriteOnly drops the earlier
    // content.
    void rewrite(const QByteArray& content) const
    {
        QFile f(dir.filePath(QStringLiteral("a.eml")));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }
    // Removes the folder and the file in it when the object goes, so a store that reads from it
    // must be used before that.
    QTemporaryDir dir;
};

// Reverses the byte-stuffing of a multi-line reply and drops its status line and its
// terminating line, as a client does.
QByteArray unstuffedBody(const QByteArray& reply)
{
    QByteArray out;
    // Skips the status line with its CR LF, so pos stands at the first line of the body.
    qsizetype pos = reply.indexOf("\r\n") + 2;
    for (;;) {
        const qsizetype end = reply.indexOf("\r\n", pos);
        // Without a line end no terminating line can follow any more. The text returned matches no
        // message, so the comparison fails and shows why.
        if (end < 0)
            return QByteArray("(no terminating line)");
        const QByteArray line = reply.mid(pos, end - pos);
        // The line is tested before a dot is taken off. A message line "." comes as ".." and does
        // not match here, so only the real terminating line ends the loop.
        if (line == ".")
            return out;
        // Takes off one dot and no more: "..hidden" becomes ".hidden", and "...two" becomes
        // "..two", as in M2.
        out += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
        pos = end + 2;
    }
}

} // namespace

class Pop3SessionTest : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void greetingOpensAuthorization();
    void sasl_data();
    void sasl();
    void saslWithTheClient_data();
    void saslWithTheClient();
    void tls_data();
    void tls();
    void whatCameAfterStlsIsDropped();
    void strippedStlsIsNowhere();
    void apopWithTheExampleOfRfc1939();
    void failedLoginsWaitAndTheThirdCloses_data();
    void failedLoginsWaitAndTheThirdCloses();
    void quirks_data();
    void quirks();
    void quirkyGreetingAndTerminator();
    void loginDelayAndSysTempOutlastASession();
    void anyCutGivesTheSameReplies();
    void bareLfEndsALine();
    void lineLengthLimit_data();
    void lineLengthLimit();
    void longLineInPiecesIsAnsweredOnceAndDropped();
    void arbitraryBytesNeverBreakTheSession();
    void nothingIsAnsweredAfterQuit();
    void budgetStopsAfterOneReply();
    void everyMessageRoundTrips_data();
    void everyMessageRoundTrips();
    void quitRemovesMarkedMessagesForLaterSessions();
    void deletionsNeedQuit_data();
    void deletionsNeedQuit();
    void aMaildropIsLockedWhileASessionHoldsIt();
    void everyLearnerHasAMaildropOfTheirOwn();
    void usersFile_data();
    void usersFile();
    void byteStuffing_data();
    void byteStuffing();
    void lineEndsBecomeCrLf_data();
    void lineEndsBecomeCrLf();
    void folderIsServedInNameOrder();
    void filesAreCountedAtStartAndReadInPieces_data();
    void filesAreCountedAtStartAndReadInPieces();
    void repliesAreTheSameInAnyPieces_data();
    void repliesAreTheSameInAnyPieces();
    void aFileChangedSinceStartIsNotServed();
    void missingFolderIsAnError();
    void uidsAreUniqueAndPrintable();
    void builtInMailboxTeachesWhatItShould();
    void listenAddress_data();
    void listenAddress();
    void optionDefaults();
    void badOptions_data();
    void badOptions();
    void helpHidesTheTestOptions();
    void quirksAndIdleTimeoutOptions();
    void tlsOptions_data();
    void tlsOptions();
};

void Pop3SessionTest::replies_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray notYet = " works only after logging in with USER and PASS\r\n";
    const QByteArray unknown = "-ERR unknown command; this server understands USER PASS APOP "
                               "AUTH STAT LIST UIDL TOP RETR DELE RSET NOOP QUIT CAPA STLS\r\n";
    const QByteArray sendUser = "-ERR send USER with your user name first, then PASS\r\n";

    // AUTHORIZATION (RFC 1939 section 4)
    QTest::newRow("USER") << QByteArray() << QByteArray("USER demo")
                          << QByteArray("+OK now send your password with PASS\r\n");
    QTest::newRow("keywords ignore case") << QByteArray() << QByteArray("user demo")
                                          << QByteArray("+OK now send your password with PASS\r\n");
    QTest::newRow("USER without name")
        << QByteArray() << QByteArray("USER")
        << QByteArray("-ERR USER needs your user name, like USER name\r\n");
    // Any name is taken; the refusal comes at PASS, in the words of a wrong password.
    QTest::newRow("USER unknown") << QByteArray() << QByteArray("USER nobody")
                                  << QByteArray("+OK now send your password with PASS\r\n");
    QTest::newRow("PASS after an unknown USER")
        << QByteArray("USER nobody\r\n") << QByteArray("PASS demo")
        << QByteArray("-ERR wrong user name or password; start again with USER\r\n");
    QTest::newRow("PASS before USER") << QByteArray() << QByteArray("PASS demo") << sendUser;
    QTest::newRow("PASS without password")
        << QByteArray("USER demo\r\n") << QByteArray("PASS")
        << QByteArray("-ERR PASS needs your password, like PASS secret\r\n");
    QTest::newRow("PASS wrong")
        << QByteArray("USER demo\r\n") << QByteArray("PASS nope")
        << QByteArray("-ERR wrong user name or password; start again with USER\r\n");
    QTest::newRow("PASS after a wrong one needs USER again")
        << QByteArray("USER demo\r\nPASS nope\r\n") << QByteArray("PASS demo") << sendUser;
    QTest::newRow("PASS right") << QByteArray("USER demo\r\n") << QByteArray("PASS demo")
                                << "+OK demo's maildrop has 3 messages (" + Total + " octets)\r\n";
    QTest::newRow("STAT too early") << QByteArray() << QByteArray("STAT") << "-ERR STAT" + notYet;
    QTest::newRow("RETR too early") << QByteArray() << QByteArray("RETR 1") << "-ERR RETR" + notYet;
    QTest::newRow("NOOP too early") << QByteArray() << QByteArray("NOOP") << "-ERR NOOP" + notYet;
    QTest::newRow("CAPA before login") << QByteArray() << QByteArray("CAPA") << Capa;
    QTest::newRow("CAPA with argument")
        << QByteArray() << QByteArray("CAPA x") << QByteArray("-ERR CAPA takes no argument\r\n");
    const QByteArray apopRefused = "-ERR APOP refused: no such user, or not the MD5 digest of "
                                   "this greeting's time stamp followed by the password\r\n";
    // The digest of RFC 1939's example, but the password here is "demo".
    QTest::newRow("APOP wrong digest")
        << QByteArray() << QByteArray("APOP demo c4c9334bac560ecc979e58001b3e22fb") << apopRefused;
    QTest::newRow("APOP unknown user")
        << QByteArray() << QByteArray("APOP mrose c4c9334bac560ecc979e58001b3e22fb") << apopRefused;
    QTest::newRow("APOP without digest")
        << QByteArray() << QByteArray("APOP demo")
        << QByteArray("-ERR APOP needs your user name and the digest, like APOP name "
                      "c4c9334bac560ecc979e58001b3e22fb\r\n");
    QTest::newRow("PASS after APOP needs USER")
        << QByteArray("USER demo\r\nAPOP demo 0\r\n") << QByteArray("PASS demo") << sendUser;
    QTest::newRow("STLS without a certificate")
        << QByteArray() << QByteArray("STLS")
        << QByteArray("-ERR STLS is not available: this server has no certificate\r\n");
    QTest::newRow("unknown") << QByteArray() << QByteArray("HELO there") << unknown;
    QTest::newRow("empty line")
        << QByteArray() << QByteArray()
        << QByteArray("-ERR empty command line; try CAPA to see what this server understands\r\n");
    QTest::newRow("blanks only")
        << QByteArray() << QByteArray("   ")
        << QByteArray("-ERR empty command line; try CAPA to see what this server understands\r\n");
    QTest::newRow("QUIT before login")
        << QByteArray() << QByteArray("QUIT")
        << QByteArray("+OK Quillon demo POP3 server signing off\r\n");
    QTest::newRow("QUIT with argument")
        << QByteArray() << QByteArray("QUIT now") << QByteArray("-ERR QUIT takes no argument\r\n");

    // TRANSACTION (RFC 1939 section 5)
    const QByteArray dele1 = Login + "DELE 1\r\n";
    const QByteArray noSuch = "-ERR no such message: this maildrop has messages 1 to 3\r\n";
    const QByteArray listNumber =
        "-ERR the argument of LIST must be a message number, like LIST 1\r\n";
    const MailStore store = sample();
    QTest::newRow("STAT") << Login << QByteArray("STAT") << "+OK 3 " + Total + "\r\n";
    QTest::newRow("STAT with argument")
        << Login << QByteArray("STAT 1") << QByteArray("-ERR STAT takes no argument\r\n");
    QTest::newRow("LIST") << Login << QByteArray("LIST")
                          << "+OK 3 messages (" + Total + " octets)\r\n1 " + n(M1.size()) +
                                 "\r\n2 " + n(M2.size()) + "\r\n3 " + n(M3.size()) + "\r\n.\r\n";
    QTest::newRow("LIST n") << Login << QByteArray("LIST 2") << "+OK 2 " + n(M2.size()) + "\r\n";
    QTest::newRow("LIST leading zeros")
        << Login << QByteArray("LIST 002") << "+OK 2 " + n(M2.size()) + "\r\n";
    QTest::newRow("LIST past the end") << Login << QByteArray("LIST 4") << noSuch;
    QTest::newRow("LIST 0") << Login << QByteArray("LIST 0") << noSuch;
    QTest::newRow("LIST huge number") << Login << QByteArray("LIST 99999999999999999999") << noSuch;
    QTest::newRow("LIST negative") << Login << QByteArray("LIST -1") << listNumber;
    QTest::newRow("LIST word") << Login << QByteArray("LIST one") << listNumber;
    QTest::newRow("LIST two arguments")
        << Login << QByteArray("LIST 1 2")
        << QByteArray("-ERR LIST takes at most one argument, a message number\r\n");
    QTest::newRow("UIDL") << Login << QByteArray("UIDL")
                          << "+OK unique-id listing follows\r\n1 " + store.at(0).uid + "\r\n2 " +
                                 store.at(1).uid + "\r\n3 " + store.at(2).uid + "\r\n.\r\n";
    QTest::newRow("UIDL n") << Login << QByteArray("UIDL 3") << "+OK 3 " + store.at(2).uid + "\r\n";
    QTest::newRow("RETR stuffs dot lines")
        << Login << QByteArray("RETR 2")
        << "+OK " + n(M2.size()) +
               " octets\r\nSubject: dots\r\n\r\n..hidden\r\n..\r\n...two\r\nend\r\n.\r\n";
    QTest::newRow("RETR without number")
        << Login << QByteArray("RETR")
        << QByteArray("-ERR RETR needs one message number, like RETR 1\r\n");
    QTest::newRow("RETR word")
        << Login << QByteArray("RETR x")
        << QByteArray("-ERR the argument of RETR must be a message number, like RETR 1\r\n");
    const QByteArray top = "+OK top of message follows\r\n";
    QTest::newRow("TOP header only")
        << Login << QByteArray("TOP 1 0") << top + "Subject: one\r\n\r\n.\r\n";
    QTest::newRow("TOP one line") << Login << QByteArray("TOP 1 1")
                                  << top + "Subject: one\r\n\r\nfirst line\r\n.\r\n";
    QTest::newRow("TOP more lines than the body")
        << Login << QByteArray("TOP 1 99") << top + M1 + ".\r\n";
    QTest::newRow("TOP stuffs too")
        << Login << QByteArray("TOP 2 2") << top + "Subject: dots\r\n\r\n..hidden\r\n..\r\n.\r\n";
    QTest::newRow("TOP without body") << Login << QByteArray("TOP 3 5") << top + M3 + ".\r\n";
    QTest::newRow("TOP without line count")
        << Login << QByteArray("TOP 1")
        << QByteArray("-ERR TOP needs a message number and a number of lines, like TOP 1 5\r\n");
    QTest::newRow("TOP negative line count")
        << Login << QByteArray("TOP 1 -1")
        << QByteArray("-ERR the number of lines for TOP must be 0 or more, like TOP 1 5\r\n");
    QTest::newRow("DELE") << Login << QByteArray("DELE 1")
                          << QByteArray("+OK message 1 deleted; it goes at QUIT, and RSET brings "
                                        "it back before that\r\n");
    QTest::newRow("DELE without number")
        << Login << QByteArray("DELE")
        << QByteArray("-ERR DELE needs one message number, like DELE 1\r\n");
    QTest::newRow("DELE twice") << dele1 << QByteArray("DELE 1")
                                << QByteArray("-ERR message 1 already deleted\r\n");
    QTest::newRow("RETR deleted") << dele1 << QByteArray("RETR 1")
                                  << QByteArray(
                                         "-ERR message 1 is deleted; RSET brings it back\r\n");
    QTest::newRow("LIST n deleted")
        << dele1 << QByteArray("LIST 1")
        << QByteArray("-ERR message 1 is deleted; RSET brings it back\r\n");
    QTest::newRow("STAT leaves deleted out")
        << dele1 << QByteArray("STAT") << "+OK 2 " + n(M2.size() + M3.size()) + "\r\n";
    QTest::newRow("LIST leaves deleted out")
        << dele1 << QByteArray("LIST")
        << "+OK 2 messages (" + n(M2.size() + M3.size()) + " octets)\r\n2 " + n(M2.size()) +
               "\r\n3 " + n(M3.size()) + "\r\n.\r\n";
    QTest::newRow("UIDL leaves deleted out")
        << dele1 << QByteArray("UIDL")
        << "+OK unique-id listing follows\r\n2 " + store.at(1).uid + "\r\n3 " + store.at(2).uid +
               "\r\n.\r\n";
    QTest::newRow("RSET") << dele1 << QByteArray("RSET")
                          << "+OK maildrop has 3 messages (" + Total + " octets)\r\n";
    QTest::newRow("RETR after RSET")
        << dele1 + "RSET\r\n"
        << QByteArray("RETR 1") << "+OK " + n(M1.size()) + " octets\r\n" + M1 + ".\r\n";
    QTest::newRow("NOOP") << Login << QByteArray("NOOP") << QByteArray("+OK\r\n");
    QTest::newRow("NOOP with argument")
        << Login << QByteArray("NOOP 1") << QByteArray("-ERR NOOP takes no argument\r\n");
    const QByteArray already =
        "-ERR already logged in; USER and PASS come only before STAT, LIST, RETR ...\r\n";
    QTest::newRow("USER again") << Login << QByteArray("USER demo") << already;
    QTest::newRow("PASS again") << Login << QByteArray("PASS demo") << already;
    QTest::newRow("APOP after login")
        << Login << QByteArray("APOP demo c4c9334bac560ecc979e58001b3e22fb") << already;
    QTest::newRow("CAPA after login") << Login << QByteArray("CAPA") << CapaLoggedIn;
    QTest::newRow("unknown after login") << Login << QByteArray("XTND XMIT") << unknown;
    QTest::newRow("QUIT unchanged")
        << Login << QByteArray("QUIT")
        << QByteArray("+OK Quillon demo POP3 server signing off (maildrop unchanged)\r\n");
    QTest::newRow("QUIT after DELE")
        << dele1 + "DELE 3\r\n"
        << QByteArray("QUIT")
        << QByteArray("+OK Quillon demo POP3 server signing off (2 messages deleted until the "
                      "server restarts)\r\n");
}

void Pop3SessionTest::replies()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    Server server;
    Pop3Session session = server.open();
    // These replies are dropped without a check. If a row's "before" does not do what it should,
    // that shows in the reply to its command.
    session.feed(before);
    QCOMPARE(session.feed(command + "\r\n"), reply);
}

void Pop3SessionTest::tls_data()
{
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray capa = "+OK capability list follows\r\nTOP\r\nUIDL\r\n";
    const QByteArray end = "IMPLEMENTATION Quillon-demo-server\r\n.\r\n";
    const QByteArray refused = "-ERR [AUTH] Plaintext authentication disallowed on non-secure "
                               "(SSL/TLS) connections.\r\n";
    const QByteArray begin = "+OK Begin TLS negotiation now\r\n";
    const QByteArray loggedIn = "+OK demo's maildrop has 3 messages (" + Total + " octets)\r\n";

    // RFC 2595 section 4: STLS is offered only while it can be used.
    QTest::newRow("CAPA in the clear") << false << false << QByteArray() << QByteArray("CAPA")
                                       << capa + "USER\r\nRESP-CODES\r\n" + Sasl + "STLS\r\n" + end;
    QTest::newRow("CAPA under TLS") << false << true << QByteArray() << QByteArray("CAPA")
                                    << capa + "USER\r\nRESP-CODES\r\n" + Sasl + end;
    QTest::newRow("CAPA after a login in the clear")
        << false << false << Login << QByteArray("CAPA") << capa + "USER\r\nRESP-CODES\r\n" + end;
    QTest::newRow("STLS") << false << false << QByteArray() << QByteArray("STLS") << begin;
    QTest::newRow("STLS keeps no USER")
        << false << false << QByteArray("USER demo\r\n") << QByteArray("STLS") << begin;
    QTest::newRow("STLS under TLS") << false << true << QByteArray() << QByteArray("STLS")
                                    << QByteArray("-ERR this connection is encrypted already\r\n");
    QTest::newRow("STLS after login")
        << false << false << Login << QByteArray("STLS")
        << QByteArray("-ERR STLS comes only before logging in (RFC 2595)\r\n");
    QTest::newRow("STLS with argument") << false << false << QByteArray() << QByteArray("STLS x")
                                        << QByteArray("-ERR STLS takes no argument\r\n");
    QTest::newRow("plain login allowed")
        << false << false << QByteArray("USER demo\r\n") << QByteArray("PASS demo") << loggedIn;

    // --require-tls, as Dovecot's disable_plaintext_auth: no USER in CAPA, no login in the
    // clear, not even a wrong one.
    QTest::newRow("require: CAPA in the clear")
        << true << false << QByteArray() << QByteArray("CAPA")
        << capa + "RESP-CODES\r\nAUTH-RESP-CODE\r\nSASL CRAM-MD5 SCRAM-SHA-256\r\nSTLS\r\n" + end;
    QTest::newRow("require: CAPA under TLS")
        << true << true << QByteArray() << QByteArray("CAPA")
        << capa + "USER\r\nRESP-CODES\r\nAUTH-RESP-CODE\r\n" + Sasl + end;
    QTest::newRow("require: USER")
        << true << false << QByteArray() << QByteArray("USER demo") << refused;
    QTest::newRow("require: PASS")
        << true << false << QByteArray() << QByteArray("PASS demo") << refused;
    QTest::newRow("require: wrong USER")
        << true << false << QByteArray() << QByteArray("USER nobody") << refused;
    QTest::newRow("require: APOP")
        << true << false << QByteArray()
        << "APOP demo " + QCryptographicHash::hash("<1896.697170952@dbc.mtview.ca.us>demo",
                                                   QCryptographicHash::Md5)
                              .toHex()
        << refused;
    QTest::newRow("require: login under TLS")
        << true << true << QByteArray("USER demo\r\n") << QByteArray("PASS demo") << loggedIn;
    QTest::newRow("require: STAT in the clear")
        << true << false << QByteArray() << QByteArray("STAT")
        << QByteArray("-ERR STAT works only after logging in with USER and PASS\r\n");
}

void Pop3SessionTest::tls()
{
    QFETCH(bool, requireTls);
    QFETCH(bool, encrypted);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    Server server;
    // Holds for the whole table; a session without TLS on offer is covered by the rows of
    // replies_data().
    server.settings.tlsAvailable = true;
    server.settings.requireTls = requireTls;
    Pop3Session session = server.open();
    // Stands in for a finished handshake. The session does no TLS itself, it has to be told.
    if (encrypted)
        session.setEncrypted();
    session.feed(before);
    QCOMPARE(session.feed(command + "\r\n"), reply);
    // startingTls() is how the caller learns that the handshake is due, so it must be true after
    // an accepted STLS and false after any other reply in the table.
    QCOMPARE(session.startingTls(), reply.startsWith("+OK Begin TLS"));
}

// RFC 2595 section 4: whatever the client sent after STLS in the clear is dropped, also
// when it comes in the same piece, so that nothing put in by someone on the way is taken as
// said under TLS; and USER given before STLS is forgotten.
void Pop3SessionTest::whatCameAfterStlsIsDropped()
{
    Server server;
    server.settings.tlsAvailable = true;
    // The first piece has whole commands and an unfinished one behind STLS. The second has 300
    // octets without a line end, more than a command line may have, so a "too long" reply or a
    // line still being skipped would show as well.
    for (const QByteArray& chunk : {QByteArray("USER demo\r\nSTLS\r\nPASS demo\r\nSTAT\r\nUSER x"),
                                    QByteArray("USER demo\r\nSTLS\r\n" + QByteArray(300, 'x'))}) {
        Pop3Session session = server.open();
        QCOMPARE(session.feed(chunk),
                 "+OK now send your password with PASS\r\n+OK Begin TLS negotiation now\r\n");
        QVERIFY(session.startingTls());
        QCOMPARE(session.pendingInput(), 0);
        // Between the reply to STLS and setEncrypted() input is swallowed without an answer.
        QCOMPARE(session.feed("\r\nPASS demo\r\n"), QByteArray()); // still in the clear
        session.setEncrypted();
        QVERIFY(!session.startingTls());
        // PASS has no name to go with, because neither the USER before STLS nor anything after it
        // has been kept. STAT shows that no login took place.
        QCOMPARE(session.feed("PASS demo\r\nSTAT\r\n"),
                 "-ERR send USER with your user name first, then PASS\r\n"
                 "-ERR STAT works only after logging in with USER and PASS\r\n");
        // The session is not stuck: the same login, given under TLS, works.
        QCOMPARE(session.feed(Login), "+OK now send your password with PASS\r\n"
                                      "+OK demo's maildrop has 3 messages (" +
                                          Total + " octets)\r\n");
    }
}

// AUTH (RFC 5034), line by line: what the server answers to each mechanism's messages.
void Pop3SessionTest::sasl_data()
{
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("replies");
    const QByteArray in = "+OK demo's maildrop has 3 messages (" + Total + " octets)\r\n";
    const QByteArray wrong = "-ERR wrong user name or password\r\n";
    const QByteArray refused = "-ERR [AUTH] Plaintext authentication disallowed on non-secure "
                               "(SSL/TLS) connections.\r\n";
    // RFC 5034 section 6, whose authorization identity is the name itself.
    QTest::newRow("RFC 5034: PLAIN after an empty challenge")
        << false << QByteArray("AUTH PLAIN\r\ndGVzdAB0ZXN0AHRlc3Q=\r\n")
        << "+ \r\n+OK test's maildrop has 3 messages (" + Total + " octets)\r\n";
    QTest::newRow("PLAIN with its initial response")
        << false << QByteArray("AUTH PLAIN AGRlbW8AZGVtbw==\r\nSTAT\r\n")
        << in + "+OK 3 " + Total + "\r\n";
    QTest::newRow("PLAIN, a wrong password")
        << false << QByteArray("AUTH PLAIN AGRlbW8Abm9wZQ==\r\n") << wrong;
    QTest::newRow("PLAIN for somebody else")
        << false << QByteArray("AUTH PLAIN dGVzdABkZW1vAGRlbW8=\r\n") << wrong;
    QTest::newRow("PLAIN, an empty initial response")
        << false << QByteArray("AUTH PLAIN =\r\n") << wrong;
    QTest::newRow("LOGIN") << false << QByteArray("auth login\r\nZGVtbw==\r\nZGVtbw==\r\n")
                           << "+ VXNlcm5hbWU6\r\n+ UGFzc3dvcmQ6\r\n" + in;
    QTest::newRow("\"*\" cancels") << false << QByteArray("AUTH LOGIN\r\n*\r\nNOOP\r\n")
                                   << QByteArray("+ VXNlcm5hbWU6\r\n-ERR AUTH cancelled\r\n"
                                                 "-ERR NOOP works only after logging in with "
                                                 "USER and PASS\r\n");
    QTest::newRow("not base64")
        << false << QByteArray("AUTH PLAIN\r\nPASS demo\r\n")
        << QByteArray("+ \r\n-ERR that response is not base64; AUTH ends here\r\n");
    QTest::newRow("CRAM-MD5 speaks first")
        << false << QByteArray("AUTH CRAM-MD5 dGlt\r\n")
        << QByteArray("-ERR CRAM-MD5 takes no initial response: the server speaks first\r\n");
    QTest::newRow("unknown mechanism")
        << false << QByteArray("AUTH GSSAPI\r\n")
        << QByteArray("-ERR unknown authentication mechanism; CAPA lists the ones here on its "
                      "SASL line\r\n");
    QTest::newRow("AUTH alone lists them")
        << false << QByteArray("AUTH\r\n")
        << QByteArray(
               "+OK methods supported\r\nPLAIN\r\nLOGIN\r\nCRAM-MD5\r\nSCRAM-SHA-256\r\n.\r\n");
    QTest::newRow("after the login")
        << false << Login + "AUTH PLAIN AGRlbW8AZGVtbw==\r\n"
        << "+OK now send your password with PASS\r\n" + in +
               "-ERR already logged in; USER and PASS come only before STAT, LIST, RETR ...\r\n";
    // As Dovecot: the mechanisms that carry the password wait for TLS, the others do not.
    QTest::newRow("require: no PLAIN in the clear")
        << true << QByteArray("AUTH PLAIN AGRlbW8AZGVtbw==\r\n") << refused;
    QTest::newRow("require: no LOGIN in the clear")
        << true << QByteArray("AUTH LOGIN\r\n") << refused;
    QTest::newRow("require: AUTH lists the others")
        << true << QByteArray("AUTH\r\n")
        << QByteArray("+OK methods supported\r\nCRAM-MD5\r\nSCRAM-SHA-256\r\n.\r\n");
}

void Pop3SessionTest::sasl()
{
    QFETCH(bool, requireTls);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, replies);
    Server server(sample(), {demo(), {"test", "test"}});
    server.settings.tlsAvailable = true;
    server.settings.requireTls = requireTls;
    Pop3Session session = server.open();
    QCOMPARE(session.feed(lines), replies);
}

// Each mechanism from start to end against the client's side of it, which the RFCs'
// examples check (test_sasl): the challenges are the server's own, new every time.
void Pop3SessionTest::saslWithTheClient_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("requireTls");
    for (SaslMechanism mechanism : allSaslMechanisms) {
        const QByteArray name(saslName(mechanism).data(), saslName(mechanism).size());
        QTest::addRow("%s", name.constData()) << int(mechanism) << QByteArray("demo") << false;
        QTest::addRow("%s, a wrong password", name.constData())
            << int(mechanism) << QByteArray("nope") << false;
    }
    QTest::newRow("CRAM-MD5 in the clear under --require-tls")
        << int(SaslMechanism::CramMd5) << QByteArray("demo") << true;
    QTest::newRow("SCRAM-SHA-256 in the clear under --require-tls")
        << int(SaslMechanism::ScramSha256) << QByteArray("demo") << true;
}

void Pop3SessionTest::saslWithTheClient()
{
    QFETCH(int, mechanism);
    QFETCH(QByteArray, password);
    QFETCH(bool, requireTls);
    Server server;
    server.settings.requireTls = requireTls;
    Pop3Session session = server.open();
    SaslClient client(SaslMechanism(mechanism), "demo", password);
    const QLatin1StringView name = saslName(client.mechanism());
    const std::optional<QByteArray> initial = client.initialResponse();
    if (initial)
        client.markInitialResponseSent();
    QByteArray reply = session.feed("AUTH " + QByteArray(name.data(), name.size()) +
                                    (initial ? ' ' + initial->toBase64() : QByteArray()) + "\r\n");
    int challenges = 0;
    while (reply.startsWith("+ ") && challenges++ < 4) {
        const SaslClient::Step step = client.answer(QByteArray::fromBase64(reply.mid(2).trimmed()));
        QCOMPARE(step.fault, SaslClient::Fault::None);
        reply = session.feed(step.response.toBase64() + "\r\n");
    }
    const bool right = password == "demo";
    QCOMPARE(reply, right ? "+OK demo's maildrop has 3 messages (" + Total + " octets)\r\n"
                          : QByteArray("-ERR wrong user name or password\r\n"));
    QCOMPARE(session.state(),
             right ? Pop3Session::State::Transaction : Pop3Session::State::Authorization);
    // SCRAM's server proves that it knows the password too.
    QCOMPARE(client.serverVerified(), right && client.mechanism() == SaslMechanism::ScramSha256);
}

void Pop3SessionTest::greetingOpensAuthorization()
{
    Server server;
    Pop3Session session = server.open();
    QCOMPARE(session.greeting(), QByteArray("+OK Quillon demo POP3 server ready "
                                            "<1896.697170952@dbc.mtview.ca.us>\r\n"));
    // The states follow one another: Authorization from the start, Transaction after a login,
    // Update after QUIT. With Update the session counts as finished.
    QCOMPARE(session.state(), Pop3Session::State::Authorization);
    session.feed(Login);
    QCOMPARE(session.state(), Pop3Session::State::Transaction);
    session.feed("QUIT\r\n");
    QCOMPARE(session.state(), Pop3Session::State::Update);
    QVERIFY(session.finished());
}

// The lesson against STARTTLS stripping: a server with a certificate that seems to have none.
void Pop3SessionTest::strippedStlsIsNowhere()
{
    Server server;
    server.settings.tlsAvailable = true;
    server.settings.quirks.stripStls = true;
    Pop3Session session = server.open();
    QVERIFY(!session.feed("CAPA\r\n").contains("STLS"));
    QCOMPARE(session.feed("STLS\r\n"), QByteArray("-ERR unknown command\r\n"));
    QVERIFY(!session.startingTls());
}

void Pop3SessionTest::apopWithTheExampleOfRfc1939()
{
    // RFC 1939 section 7: the greeting's time stamp and the secret "tanstaaf" give this digest.
    Server server(sample(), {{"mrose", "tanstaaf"}});
    const QByteArray in = "+OK mrose's maildrop has 3 messages (" + Total + " octets)\r\n";
    {
        // The block ends the session, and with it the lock on mrose's maildrop, before the next
        // login is tried.
        Pop3Session session = server.open();
        QVERIFY(session.greeting().endsWith(" <1896.697170952@dbc.mtview.ca.us>\r\n"));
        QCOMPARE(session.feed("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"), in);
        QCOMPARE(session.state(), Pop3Session::State::Transaction);
        // The maildrop is locked to APOP as to PASS.
        QVERIFY(server.open()
                    .feed("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n")
                    .startsWith("-ERR [IN-USE] "));
    }
    // The digest is accepted in capital letters too. The session is a temporary that ends with
    // this statement, so its lock does not stand in the way of the logins below.
    QCOMPARE(server.open().feed("APOP mrose C4C9334BAC560ECC979E58001B3E22FB\r\n"), in);
    // Another greeting, another time stamp: the same digest is worth nothing there.
    server.settings.timestamp = "<1897.697170953@dbc.mtview.ca.us>";
    // Opened after the time stamp was changed, so its greeting, and the digest it expects, are
    // new.
    Pop3Session replayed = server.open();
    QVERIFY(replayed.feed("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n")
                .startsWith("-ERR APOP refused"));
    const QByteArray digest = QCryptographicHash::hash("<1897.697170953@dbc.mtview.ca.us>tanstaaf",
                                                       QCryptographicHash::Md5)
                                  .toHex();
    // The refused digest does not end the session, and the one made for the new time stamp gets
    // in.
    QCOMPARE(replayed.feed("APOP mrose " + digest + "\r\n"), in);
}

void Pop3SessionTest::failedLoginsWaitAndTheThirdCloses_data()
{
    QTest::addColumn<QByteArray>("dialogue");
    QTest::addColumn<QList<int>>("waits"); // ms before each reply
    QTest::addColumn<QByteArray>("last");  // the last reply
    const QByteArray wrong = "USER demo\r\nPASS nope\r\n";
    const QByteArray closes = "; that was the third failed login, so the connection closes\r\n";
    QTest::newRow("a wrong password")
        << wrong << QList<int>{0, 1000}
        << QByteArray("-ERR wrong user name or password; start again with USER\r\n");
    QTest::newRow("the third closes")
        << wrong + wrong + wrong + "NOOP\r\n"
        << QList<int>{0, 1000, 0, 1000, 0, 1000} << "-ERR wrong user name or password" + closes;
    QTest::newRow("APOP counts as well")
        << "APOP demo 0123\r\n" + wrong + "APOP mrose 4567\r\nQUIT\r\n"
        << QList<int>{1000, 0, 1000, 1000}
        << "-ERR APOP refused: no such user, or not the MD5 digest of this greeting's time stamp "
           "followed by the password" +
               closes;
    QTest::newRow("right after two wrong")
        << wrong + wrong + Login + "STAT\r\n"
        << QList<int>{0, 1000, 0, 1000, 0, 0, 0} << "+OK 3 " + Total + "\r\n";
    // A name without a mailbox fails as a wrong password does, with the same pause, so that
    // the pause does not tell it; a PASS without USER guessed nothing.
    QTest::newRow("no such user")
        << QByteArray("USER nobody\r\nPASS x\r\nPASS x\r\nUSER nobody\r\nPASS x\r\nNOOP\r\n")
        << QList<int>{0, 1000, 0, 0, 1000, 0}
        << QByteArray("-ERR NOOP works only after logging in with USER and PASS\r\n");
}

void Pop3SessionTest::failedLoginsWaitAndTheThirdCloses()
{
    QFETCH(QByteArray, dialogue);
    QFETCH(QList<int>, waits);
    QFETCH(QByteArray, last);
    Server server;
    // Server's own settings have no delay, so the other tests see none; this one sets it to look
    // at the waits.
    server.settings.authFailureDelayMs = 1000;
    Pop3Session session = server.open();
    // receive() just takes the input in. The replies are fetched one at a time below, because
    // feed() gives their bytes without the pauses.
    session.receive(dialogue);
    QList<int> seen;
    QByteArray reply;
    // Each turn answers one command. It gives false when no command is left or the session is
    // finished, so the number of turns is the number of replies.
    while (session.answerNext()) {
        // The replies in this table are shorter than 1024 octets, so the first piece is the whole
        // reply and can be compared with "last".
        const Pop3Session::Output piece = session.readReply(1024);
        seen.append(piece.waitMs);
        reply = piece.bytes;
        // The pause comes before the reply, once.
        QVERIFY(!session.replying() || session.readReply(1 << 20).waitMs == 0);
    }
    QCOMPARE(seen, waits);
    QCOMPARE(reply, last);
    // The words in the reply and the state of the session have to agree: a session that says it
    // closes is finished, and the others are not.
    QCOMPARE(session.finished(), last.contains("connection closes"));
}

void Pop3SessionTest::quirks_data()
{
    QTest::addColumn<QStringList>("quirks");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    const MailStore store = sample();
    const QStringList bareOk{QStringLiteral("bare-ok")};
    QTest::newRow("bare-ok USER") << bareOk << QByteArray() << QByteArray("USER demo")
                                  << QByteArray("+OK\r\n");
    QTest::newRow("bare-ok PASS") << bareOk << QByteArray("USER demo\r\n")
                                  << QByteArray("PASS demo") << QByteArray("+OK\r\n");
    // What follows +OK is data here, and stays.
    QTest::newRow("bare-ok STAT") << bareOk << Login << QByteArray("STAT")
                                  << "+OK 3 " + Total + "\r\n";
    QTest::newRow("bare-ok LIST n")
        << bareOk << Login << QByteArray("LIST 2") << "+OK 2 " + n(M2.size()) + "\r\n";
    QTest::newRow("bare-ok UIDL n")
        << bareOk << Login << QByteArray("UIDL 1") << "+OK 1 " + store.at(0).uid + "\r\n";
    QTest::newRow("bare-ok LIST") << bareOk << Login << QByteArray("LIST")
                                  << "+OK\r\n1 " + n(M1.size()) + "\r\n2 " + n(M2.size()) +
                                         "\r\n3 " + n(M3.size()) + "\r\n.\r\n";
    QTest::newRow("bare-ok RETR") << bareOk << Login << QByteArray("RETR 1")
                                  << "+OK\r\n" + M1 + ".\r\n";
    QTest::newRow("bare-ok CAPA") << bareOk << QByteArray() << QByteArray("CAPA")
                                  << "+OK\r\n" + Capa.mid(Capa.indexOf("\r\n") + 2);
    QTest::newRow("bare-ok QUIT") << bareOk << Login << QByteArray("QUIT") << QByteArray("+OK\r\n");
    QTest::newRow("bare-ok keeps -ERR")
        << bareOk << Login << QByteArray("RETR 9")
        << QByteArray("-ERR no such message: this maildrop has messages 1 to 3\r\n");
    const QStringList noStuffing{QStringLiteral("no-stuffing")};
    QTest::newRow("no-stuffing RETR") << noStuffing << Login << QByteArray("RETR 2")
                                      << "+OK " + n(M2.size()) + " octets\r\n" + M2 + ".\r\n";
    QTest::newRow("no-stuffing TOP")
        << noStuffing << Login << QByteArray("TOP 2 2")
        << QByteArray("+OK top of message follows\r\nSubject: dots\r\n\r\n.hidden\r\n.\r\n.\r\n");
    const QStringList wrongSize{QStringLiteral("wrong-size")};
    // The octets less one a line: what the messages take with LF line ends.
    QTest::newRow("wrong-size LIST")
        << wrongSize << Login << QByteArray("LIST")
        << "+OK 3 messages (" + Total + " octets)\r\n1 " + n(M1.size() - 4) + "\r\n2 " +
               n(M2.size() - 6) + "\r\n3 " + n(M3.size() - 2) + "\r\n.\r\n";
    QTest::newRow("wrong-size LIST n")
        << wrongSize << Login << QByteArray("LIST 1") << "+OK 1 " + n(M1.size() - 4) + "\r\n";
    QTest::newRow("wrong-size leaves STAT")
        << wrongSize << Login << QByteArray("STAT") << "+OK 3 " + Total + "\r\n";
    QTest::newRow("wrong-size leaves RETR") << wrongSize << Login << QByteArray("RETR 1")
                                            << "+OK " + n(M1.size()) + " octets\r\n" + M1 + ".\r\n";
    QTest::newRow("split-terminator, whole")
        << QStringList{QStringLiteral("split-terminator")} << Login << QByteArray("RETR 1")
        << "+OK " + n(M1.size()) + " octets\r\n" + M1 + ".\r\n";
    // The USER after it is not answered: the connection is to close.
    QTest::newRow("err-then-close")
        << QStringList{QStringLiteral("err-then-close")} << QByteArray("USER demo\r\n")
        << QByteArray("PASS nope\r\nUSER demo")
        << QByteArray("-ERR wrong user name or password\r\n");
    QTest::newRow("strip-stls STLS")
        << QStringList{QStringLiteral("strip-stls")} << QByteArray() << QByteArray("STLS")
        << QByteArray("-ERR unknown command\r\n");
    QTest::newRow("two at once") << QStringList{QStringLiteral("no-stuffing"),
                                                QStringLiteral("bare-ok")}
                                 << Login << QByteArray("RETR 2") << "+OK\r\n" + M2 + ".\r\n";
}

void Pop3SessionTest::quirks()
{
    QFETCH(QStringList, quirks);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    Server server;
    // enable() gives false for a name it does not know, so a misspelt name in the table fails here
    // and is not passed over.
    for (const QString& name : quirks)
        QVERIFY(server.settings.quirks.enable(name));
    Pop3Session session = server.open();
    session.feed(before);
    QCOMPARE(session.feed(command + "\r\n"), reply);
}

// login-delay and sys-temp remember the account across sessions, as the servers that
// answer so do: a second login within the delay is refused, and only the first PASS of an
// account gets SYS/TEMP.
void Pop3SessionTest::loginDelayAndSysTempOutlastASession()
{
    Server server;
    server.settings.quirks.enable(u"login-delay");
    server.settings.quirks.enable(u"sys-temp");
    const QByteArray in = "+OK now send your password with PASS\r\n+OK demo's maildrop has 3 "
                          "messages (" +
                          Total + " octets)\r\n";
    Pop3Session first = server.open();
    QCOMPARE(first.feed(Login + Login),
             "+OK now send your password with PASS\r\n-ERR [SYS/TEMP] the maildrop cannot be "
             "opened just now; try again in a moment\r\n" +
                 in);
    first.feed("QUIT\r\n");
    Pop3Session second = server.open();
    QCOMPARE(second.feed(Login), QByteArray("+OK now send your password with PASS\r\n-ERR "
                                            "[LOGIN-DELAY] demo logged in less than 30 seconds "
                                            "ago; wait before the next login\r\n"));
    QCOMPARE(second.state(), Pop3Session::State::Authorization);
}

void Pop3SessionTest::quirkyGreetingAndTerminator()
{
    Server server;
    server.settings.quirks.bareOk = true;
    server.settings.quirks.splitTerminator = true;
    Pop3Session session = server.open();
    // The time stamp is there for APOP.
    QCOMPARE(session.greeting(), QByteArray("+OK <1896.697170952@dbc.mtview.ca.us>\r\n"));
    session.feed(Login);
    // NOOP is queued behind LIST to show that its reply waits until the terminating line of LIST
    // has gone out whole.
    session.receive("LIST\r\nNOOP\r\n");
    QVERIFY(session.answerNext());
    const Pop3Session::Output first = session.readReply(1024);
    QCOMPARE(first.waitMs, 0);
    // The first piece stops after the dot of the terminating line, with its CR LF still to come.
    QVERIFY(first.bytes.endsWith(n(M3.size()) + "\r\n."));
    const Pop3Session::Output second = session.readReply(1024);
    // The pause belongs to the second piece, the CR LF alone, so a client sees the dot and then
    // nothing for a while.
    QCOMPARE(second.waitMs, Pop3Session::SplitTerminatorPauseMs);
    QCOMPARE(second.bytes, QByteArray("\r\n"));
    QVERIFY(!session.replying());
    QVERIFY(session.answerNext());
    QCOMPARE(session.readReply(1024).bytes, QByteArray("+OK\r\n"));
}

void Pop3SessionTest::anyCutGivesTheSameReplies()
{
    const QByteArray dialogue = Login + "LIST\r\nRETR 2\r\nDELE 1\r\nSTAT\r\nQUIT\r\n";
    Server whole;
    // The replies to the dialogue in one piece are what each cut is compared with. Their end is
    // tested first, so that an empty or broken result does not become the measure.
    const QByteArray expected = whole.open().feed(dialogue);
    QVERIFY(expected.endsWith("(1 message deleted until the server restarts)\r\n"));
    // The dialogue has 56 octets, so 57 places are tried, both ends included, where one of the
    // halves is empty. Some cuts fall between a CR and its LF.
    for (qsizetype cut = 0; cut <= dialogue.size(); ++cut) {
        // Each cut needs a new server, since the dialogue deletes message 1 at its QUIT and a
        // second run would find two messages.
        Server server;
        Pop3Session session = server.open();
        const QByteArray a = session.feed(QByteArrayView(dialogue).first(cut));
        const QByteArray b = session.feed(QByteArrayView(dialogue).sliced(cut));
        QCOMPARE(a + b, expected);
    }
    Server server;
    Pop3Session session = server.open();
    // One octet at a time is the finest cut there is, and each command line has to be put together
    // from its single octets.
    QByteArray bytewise;
    for (const char c : dialogue)
        bytewise += session.feed(QByteArrayView(&c, 1));
    QCOMPARE(bytewise, expected);
}

void Pop3SessionTest::bareLfEndsALine()
{
    Server server;
    Pop3Session session = server.open();
    session.feed("USER demo\nPASS demo\n");
    // A command may end with LF alone, but the reply keeps CR LF.
    QCOMPARE(session.feed("STAT\n"), "+OK 3 " + Total + "\r\n");
}

void Pop3SessionTest::lineLengthLimit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("tooLong");
    // RFC 2449 section 4: 255 octets at most, the CR LF included.
    const QByteArray user = "USER ";
    // 5 octets for "USER ", 248 letters and 2 for CR LF make 255, the longest line allowed. One
    // letter more in the next row makes 256.
    QTest::newRow("255 with CR LF") << user + QByteArray(248, 'a') + "\r\n" << false;
    QTest::newRow("256 with CR LF") << user + QByteArray(249, 'a') + "\r\n" << true;
    // With LF alone the line end takes one octet, so there is room for 249 letters: 5 + 249 + 1 =
    // 255. The limit is on the whole line and not on the text in it.
    QTest::newRow("255 with LF") << user + QByteArray(249, 'a') + "\n" << false;
    QTest::newRow("256 with LF") << user + QByteArray(250, 'a') + "\n" << true;
    QTest::newRow("a megabyte") << QByteArray(1 << 20, 'x') + "\r\n" << true;
}

void Pop3SessionTest::lineLengthLimit()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, tooLong);
    Server server;
    Pop3Session session = server.open();
    const QByteArray reply = session.feed(line + "USER demo\r\n");
    const QByteArray next = "+OK now send your password with PASS\r\n";
    if (tooLong)
        QCOMPARE(reply, "-ERR command line too long: at most 255 octets with its CR LF "
                        "(RFC 2449)\r\n" +
                            next);
    else
        QCOMPARE(reply, "+OK now send your password with PASS\r\n" + next);
}

void Pop3SessionTest::longLineInPiecesIsAnsweredOnceAndDropped()
{
    Server server;
    Pop3Session session = server.open();
    QByteArray replies = session.feed("USER ");
    // A million octets without a line end, in pieces that are each longer than a command line may
    // be.
    for (int i = 0; i < 1000; ++i) {
        replies += session.feed(QByteArray(1000, 'a'));
        // The rest of a line that is too long is thrown away as it comes, so a client cannot make
        // the session hold more and more of it.
        QVERIFY(session.pendingInput() < Pop3Session::MaxCommandLine);
    }
    replies += session.feed("aaaa\r\nUSER demo\r\n");
    QCOMPARE(session.pendingInput(), 0);
    // The line gets one error and not one for each piece, and the USER right behind its end is
    // answered.
    QCOMPARE(replies, QByteArray("-ERR command line too long: at most 255 octets with its CR LF "
                                 "(RFC 2449)\r\n+OK now send your password with PASS\r\n"));
}

void Pop3SessionTest::arbitraryBytesNeverBreakTheSession()
{
    QRandomGenerator random(1939);
    for (const QByteArray& start : {QByteArray(), Login}) {
        Server server;
        Pop3Session session = server.open();
        session.feed(start);
        QByteArray replies;
        for (int i = 0; i < 2000; ++i) {
            QByteArray chunk(random.bounded(1, 40), '\0');
            for (char& c : chunk) {
                // Mostly command letters and line ends, so that many lines get parsed.
                const char pool[] = "LISTRETOPDUQ 0123\r\n\n\0\xff.";
                c = pool[random.bounded(int(sizeof pool - 1))];
            }
            replies += session.feed(chunk);
        }
        QVERIFY(replies.startsWith("+OK") || replies.startsWith("-ERR"));
    }
    Server server;
    Pop3Session session = server.open();
    QCOMPARE(session.feed(QByteArray("US\0ER demo\r\n", 12)).left(25),
             QByteArray("-ERR unknown command; thi"));
    session.feed("USER demo\r\n");
    QCOMPARE(session.feed(QByteArray("PASS de\0mo\r\n", 12)),
             QByteArray("-ERR wrong user name or password; start again with USER\r\n"));
}

void Pop3SessionTest::nothingIsAnsweredAfterQuit()
{
    Server server;
    Pop3Session session = server.open();
    session.feed(Login);
    QCOMPARE(session.feed("QUIT\r\nNOOP\r\nSTAT\r\n"),
             QByteArray("+OK Quillon demo POP3 server signing off (maildrop unchanged)\r\n"));
    // Input that arrives after the end is dropped as well, not just what came in the same piece as
    // QUIT.
    QCOMPARE(session.feed("NOOP\r\n"), QByteArray());
    // A caller that goes on while commands are pending would otherwise not come to an end with
    // this session.
    QVERIFY(!session.hasPendingCommands());
}

void Pop3SessionTest::budgetStopsAfterOneReply()
{
    Server server;
    Pop3Session session = server.open();
    session.feed(Login);
    session.receive("RETR 1\r\nRETR 2\r\nNOOP\r\n");
    // The budget of 1 octet is used up by the first reply, but that reply still comes whole. The
    // budget decides whether another command is answered, not where a reply is cut.
    QCOMPARE(session.takeReplies(1), "+OK " + n(M1.size()) + " octets\r\n" + M1 + ".\r\n");
    QVERIFY(session.hasPendingCommands());
    // Without a budget the rest is answered in one go: RETR 2 and then NOOP, in the order they
    // came.
    const QByteArray rest = session.takeReplies();
    QVERIFY(rest.startsWith("+OK " + n(M2.size()) + " octets\r\n"));
    QVERIFY(rest.endsWith(".\r\n+OK\r\n"));
    QVERIFY(!session.hasPendingCommands());
}

void Pop3SessionTest::everyMessageRoundTrips_data()
{
    QTest::addColumn<QByteArray>("octets");
    const MailStore builtIn = MailStore::builtIn();
    // Each built-in message becomes a row named after its origin, so new messages are tested
    // without a change here.
    for (qsizetype i = 0; i < builtIn.count(); ++i)
        QTest::newRow(qPrintable(builtIn.at(i).origin)) << builtIn.at(i).octets;
    QTest::newRow("dots") << M2;
    QTest::newRow("no body") << M3;
    // The body is a lone dot and then an empty line, so the reply ends with "..", an empty line
    // and the terminating dot, which have to be told apart.
    QTest::newRow("empty body line at the end") << QByteArray("S: x\r\n\r\n.\r\n\r\n");
}

void Pop3SessionTest::everyMessageRoundTrips()
{
    QFETCH(QByteArray, octets);
    Server server(MailStore::fromMessages({{QStringLiteral("m"), octets}}));
    Pop3Session session = server.open();
    session.feed(Login);
    // STAT, LIST and RETR have to give the same size, the octets of the message as stored, without
    // stuffing and terminating line.
    const QByteArray size = n(octets.size());
    QCOMPARE(session.feed("STAT\r\n"), "+OK 1 " + size + "\r\n");
    QCOMPARE(session.feed("LIST 1\r\n"), "+OK 1 " + size + "\r\n");
    const QByteArray reply = session.feed("RETR 1\r\n");
    QVERIFY(reply.startsWith("+OK " + size + " octets\r\n"));
    QVERIFY(reply.endsWith("\r\n.\r\n"));
    // Taking the stuffing off again, as a client does, has to give back the message to the octet.
    QCOMPARE(unstuffedBody(reply), octets);
}

void Pop3SessionTest::quitRemovesMarkedMessagesForLaterSessions()
{
    Server server;
    {
        // The first session is gone when the second one opens, but the deletion stays, as it is
        // kept in the Server and not in the session.
        Pop3Session first = server.open();
        first.feed(Login + "DELE 1\r\nQUIT\r\n");
    }
    Pop3Session second = server.open();
    second.feed(Login);
    QCOMPARE(second.feed("LIST\r\n"), "+OK 2 messages (" + n(M2.size() + M3.size()) +
                                          " octets)\r\n1 " + n(M2.size()) + "\r\n2 " +
                                          n(M3.size()) + "\r\n.\r\n");
    // Message 1 is M2 now: the messages left are numbered anew from 1 at the next login.
    QCOMPARE(unstuffedBody(second.feed("RETR 1\r\n")), M2);
}

void Pop3SessionTest::deletionsNeedQuit_data()
{
    QTest::addColumn<QByteArray>("dialogue");
    // The dialogue stops without QUIT and the session object goes away, as when the line breaks.
    QTest::newRow("connection dropped") << Login + "DELE 1\r\nDELE 2\r\n";
    QTest::newRow("RSET before QUIT") << Login + "DELE 1\r\nRSET\r\nQUIT\r\n";
    // DELE comes before a login and is refused, and a QUIT in that state has nothing to carry out.
    QTest::newRow("QUIT before login") << QByteArray("USER demo\r\nDELE 1\r\nQUIT\r\n");
}

void Pop3SessionTest::deletionsNeedQuit()
{
    QFETCH(QByteArray, dialogue);
    Server server;
    {
        // The session ends with its block. Its lock goes too, whichever way the dialogue ended,
        // otherwise the login below would be refused.
        Pop3Session first = server.open();
        first.feed(dialogue);
    }
    Pop3Session second = server.open();
    second.feed(Login);
    // All three messages are there with their 120 octets, so none of the dialogues deleted
    // anything.
    QCOMPARE(second.feed("STAT\r\n"), "+OK 3 " + Total + "\r\n");
}

void Pop3SessionTest::aMaildropIsLockedWhileASessionHoldsIt()
{
    Server server;
    Pop3Session a = server.open();
    Pop3Session b = server.open();
    a.feed(Login);
    const QByteArray user = "+OK now send your password with PASS\r\n";
    const QByteArray inUse = "-ERR [IN-USE] maildrop already locked: another session of demo "
                             "holds it until its QUIT\r\n";
    // USER is answered as usual; the lock is looked at when PASS has the right password.
    QCOMPARE(b.feed(Login), user + inUse);
    QCOMPARE(b.state(), Pop3Session::State::Authorization);
    // Not a wrong password: USER and PASS may come again, as often as need be.
    QCOMPARE(b.feed(Login), user + inUse);
    // This is the third refusal in a row. Counted as failed logins, the three would have closed
    // the connection, which the next line rules out.
    QCOMPARE(b.feed(Login), user + inUse);
    QVERIFY(!b.finished());
    a.feed("DELE 1\r\nQUIT\r\n");
    // QUIT unlocked it: b is in now, and sees what a's QUIT removed.
    QCOMPARE(b.feed(Login), user + "+OK demo's maildrop has 2 messages (" +
                                n(M2.size() + M3.size()) + " octets)\r\n");
    // Message 1 is M2 in b's session, because M1 went with a's QUIT. Deleting it below leaves M3
    // alone for c.
    QCOMPARE(unstuffedBody(b.feed("RETR 1\r\n")), M2);
    b.feed("DELE 1\r\nQUIT\r\n");
    Pop3Session c = server.open();
    c.feed(Login);
    QCOMPARE(c.feed("LIST\r\n"),
             "+OK 1 message (" + n(M3.size()) + " octets)\r\n1 " + n(M3.size()) + "\r\n.\r\n");
    // A connection that ends without QUIT unlocks at once, and its DELE marks are dropped.
    c.feed("DELE 1\r\n");
    // end() is called while c still exists, so it is this call and not the destructor that gives
    // up the lock and the marks.
    c.end();
    Pop3Session d = server.open();
    QCOMPARE(d.feed(Login + "STAT\r\n"), user + "+OK demo's maildrop has 1 message (" +
                                             n(M3.size()) + " octets)\r\n+OK 1 " + n(M3.size()) +
                                             "\r\n");
}

void Pop3SessionTest::everyLearnerHasAMaildropOfTheirOwn()
{
    Server server(sample(), {{"ann", "one"}, {"たろう", "ひみつ の ことば"}});
    const QByteArray ann = "USER ann\r\nPASS one\r\n";
    const QByteArray taro = "USER たろう\r\nPASS ひみつ の ことば\r\n";
    Pop3Session a = server.open();
    Pop3Session t = server.open();
    a.feed(ann);
    // Two learners at once: each maildrop has a lock of its own.
    QCOMPARE(t.feed(taro), "+OK now send your password with PASS\r\n+OK たろう's maildrop has 3 "
                           "messages (" +
                               Total + " octets)\r\n");
    a.feed("DELE 1\r\nQUIT\r\n");
    QCOMPARE(t.feed("STAT\r\n"), "+OK 3 " + Total + "\r\n");
    t.feed("DELE 3\r\nQUIT\r\n");
    auto listing = [&](const QByteArray& login) {
        Pop3Session later = server.open();
        later.feed(login);
        return later.feed("LIST\r\n");
    };
    QCOMPARE(listing(ann), "+OK 2 messages (" + n(M2.size() + M3.size()) + " octets)\r\n1 " +
                               n(M2.size()) + "\r\n2 " + n(M3.size()) + "\r\n.\r\n");
    QCOMPARE(listing(taro), "+OK 2 messages (" + n(M1.size() + M2.size()) + " octets)\r\n1 " +
                                n(M1.size()) + "\r\n2 " + n(M2.size()) + "\r\n.\r\n");
    // The file's accounts are all there is.
    QCOMPARE(server.open().feed(Login),
             QByteArray("+OK now send your password with PASS\r\n"
                        "-ERR wrong user name or password; start again with USER\r\n"));
}

void Pop3SessionTest::usersFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("accounts"); // name, password, name, password ...
    QTest::addColumn<QString>("error");
    using List = QList<QByteArray>;
    // The password runs from the first blank to the end of the line, so "two words" is one
    // password.
    QTest::newRow("two") << QByteArray("ann secret\nben two words\n")
                         << List{"ann", "secret", "ben", "two words"} << QString();
    // The byte order mark at the start, the comment, the empty line and the line of blanks are all
    // passed over, and the CR of the line end does not become part of a password.
    QTest::newRow("Windows file with comments")
        << QByteArray("\xEF\xBB\xBF# class 1\r\n\r\nann secret\r\n  \r\nたろう ひみつ\r\n")
        << List{"ann", "secret", "たろう", "ひみつ"} << QString();
    QTest::newRow("last line without its end")
        << QByteArray("ann x") << List{"ann", "x"} << QString();
    // A file without accounts is read as an empty list and is no error.
    QTest::newRow("empty") << QByteArray("# nobody yet\n") << List{} << QString();
    // One bad line makes the whole file fail, even with a good one before it. The number in the
    // error counts from 1.
    QTest::newRow("no password") << QByteArray("ann secret\nben\n") << List{}
                                 << u"line 2: wants a name, a blank and a password"_s;
    // The blank is there but nothing follows it, and an empty password counts as none.
    QTest::newRow("empty password") << QByteArray("ann \n") << List{} << u"line 1: wants a name"_s;
    QTest::newRow("blank first") << QByteArray(" ann secret\n") << List{}
                                 << u"line 1: wants a name"_s;
    QTest::newRow("twice") << QByteArray("ann a\nben b\nann c\n") << List{}
                           << u"line 3: ann is there already"_s;
    QTest::newRow("not UTF-8") << QByteArray("ann ok\n\x83\x66\x83\x82 secret\n") << List{}
                               << u"line 2: not UTF-8"_s;
    // "PASS " with 249 letters and CR LF makes 5 + 249 + 2 = 256 octets, one more than a command
    // line may have, so nobody could log in with it.
    QTest::newRow("longer than a command line") << "ann " + QByteArray(249, 'p') + "\n"
                                                << List{} << u"line 1: a name or password"_s;
}

void Pop3SessionTest::usersFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, accounts);
    QFETCH(QString, error);
    QString why;
    const auto parsed = Accounts::parseUsers(text, &why);
    if (!error.isEmpty()) {
        // On an error there is no result at all, not even the accounts read before the bad line.
        QVERIFY(!parsed);
        // The rows give just the start of the message, so the rest of its wording may change.
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QVERIFY2(parsed, qPrintable(why));
    // Names and passwords are put one after the other into a flat list, which has the same shape
    // as the table's column and can be compared with QCOMPARE.
    QList<QByteArray> flat;
    for (const Credentials& c : *parsed)
        flat << c.user << c.password;
    QCOMPARE(flat, accounts);
}

void Pop3SessionTest::byteStuffing_data()
{
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    // The first line has no CR LF in front of it, so its dot must be found from the start of the
    // text.
    QTest::newRow("first line") << QByteArray(".a\r\n") << QByteArray("..a\r\n");
    QTest::newRow("lone dot") << QByteArray("a\r\n.\r\nb\r\n") << QByteArray("a\r\n..\r\nb\r\n");
    QTest::newRow("two dots") << QByteArray("..\r\n") << QByteArray("...\r\n");
    // A dot inside a line stays single. A dot followed by a blank is not a lone dot, yet it is
    // doubled, because the rule goes by the first octet of the line.
    QTest::newRow("dot inside a line")
        << QByteArray("a.b\r\n. \r\n") << QByteArray("a.b\r\n.. \r\n");
}

void Pop3SessionTest::byteStuffing()
{
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, sent);
    QCOMPARE(byteStuffed(octets), sent);
}

void Pop3SessionTest::lineEndsBecomeCrLf_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("served");
    QTest::newRow("already CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("bare LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    // The empty line written as a bare LF becomes a CR LF of its own, and the pairs already there
    // are not doubled.
    QTest::newRow("mixed") << QByteArray("a\r\nb\n\nc\r\n") << QByteArray("a\r\nb\r\n\r\nc\r\n");
    // A last line without an end gets one, so that the terminating line of a reply starts on a new
    // line.
    QTest::newRow("no line end at the end") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
    // Empty input stays empty: a line end is added to an unfinished line and not to nothing.
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void Pop3SessionTest::lineEndsBecomeCrLf()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, served);
    QCOMPARE(MailStore::withCrLfLineEnds(stored), served);
}

void Pop3SessionTest::folderIsServedInNameOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A QVERIFY that fails in here leaves the lambda and not the test function, though the test
    // still counts as failed.
    auto put = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // b.eml is written before a.eml, so the order in time differs from the order of the names that
    // is asked for.
    put("b.eml", "Subject: b\n\nbody\n");
    put("a.eml", "Subject: a\r\n\r\nbody\r\n");
    // Does not end in .eml and must not be counted: the store has 2 messages.
    put("notes.txt", "not a message\n");
    QString error;
    const auto store = MailStore::fromDirectory(dir.path(), &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->count(), 2);
    QCOMPARE(store->at(0).origin, QStringLiteral("a.eml"));
    // The file was written with LF alone and is read back with CR LF.
    QCOMPARE(readWhole(*store, 1), QByteArray("Subject: b\r\n\r\nbody\r\n"));
}

void Pop3SessionTest::filesAreCountedAtStartAndReadInPieces_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("CR LF") << QByteArray("Subject: a\r\n\r\nbody\r\n");
    QTest::newRow("bare LF") << QByteArray("Subject: a\n\nbody\n.\n");
    // Ends with a CR that does not belong to the CR LF after it, the hard case for a reader that
    // has to look at the next octet to judge a CR.
    QTest::newRow("mixed") << QByteArray("a\r\nb\n\nc\r\n\r\r\n");
    QTest::newRow("no line end at the end") << QByteArray("Subject: a\r\n\r\nbye");
    // The last octet is a CR with nothing after it, so the reader has to settle it at the end of
    // the file.
    QTest::newRow("CR at the end") << QByteArray("a\r\nb\r");
    QTest::newRow("empty") << QByteArray();
    QByteArray large;
    for (int i = 0; i < 5000; ++i)
        large += (i % 7 ? "line " : ".dot ") + QByteArray::number(i) + (i % 3 ? "\n" : "\r\n");
    QTest::newRow("larger than a piece") << large;
}

void Pop3SessionTest::filesAreCountedAtStartAndReadInPieces()
{
    QFETCH(QByteArray, content);
    const OneFile file(content);
    QString error;
    const auto store = MailStore::fromDirectory(file.dir.path(), &error);
    QVERIFY2(store, qPrintable(error));
    const MailStore::Message& m = store->at(0);
    // The expected octets come from the conversion done in memory, which lineEndsBecomeCrLf()
    // tests by itself. Reading the file in pieces has to give the same.
    const QByteArray served = MailStore::withCrLfLineEnds(content);
    QVERIFY(m.octets.isEmpty()); // only counted
    // Size and lines are counted as the message will be served, so a file with bare LF counts more
    // octets than it has on disk.
    QCOMPARE(m.size, served.size());
    QCOMPARE(m.lines, served.count('\n'));
    // A message gets the same id whether it comes from a file or from memory, as long as origin
    // and content are the same.
    QCOMPARE(m.uid, MailStore::fromMessages({{QStringLiteral("a.eml"), content}}).at(0).uid);
    // Cut anywhere, a CR and its LF in two pieces too.
    for (const qsizetype piece : {1, 2, 3, 7, 64 * 1024})
        QCOMPARE(readWhole(*store, 0, piece), served);
}

void Pop3SessionTest::repliesAreTheSameInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("command");
    // The command is also the name of its row. Messages 4 and 5 are two of the built-in ones,
    // added to M1, M2 and M3 in repliesAreTheSameInAnyPieces().
    for (const char* command :
         {"RETR 1", "RETR 2", "RETR 3", "RETR 4", "RETR 5", "TOP 1 0", "TOP 2 1", "TOP 4 3",
          "TOP 5 1000", "TOP 3 2", "LIST", "UIDL", "CAPA", "STAT"})
        QTest::newRow(command) << QByteArray(command);
}

void Pop3SessionTest::repliesAreTheSameInAnyPieces()
{
    QFETCH(QByteArray, command);
    const MailStore builtIn = MailStore::builtIn();
    // Builds the same store anew at each call, because a Server takes its messages over and each
    // piece size gets a Server of its own.
    const auto messages = [&] {
        return MailStore::fromMessages({{QStringLiteral("m1"), M1},
                                        {QStringLiteral("m2"), M2},
                                        {QStringLiteral("m3"), M3},
                                        {QStringLiteral("dots"), builtIn.at(4).octets},
                                        {QStringLiteral("large"), builtIn.at(5).octets}});
    };
    Server whole(messages());
    Pop3Session reference = whole.open();
    reference.feed(Login);
    // The reply taken in one go is the measure. The next line makes sure that it is a real reply
    // and that not two equal errors are compared.
    const QByteArray expected = reference.feed(command + "\r\n");
    QVERIFY(expected.startsWith("+OK"));

    for (const qsizetype max : {1, 2, 5, 64, 4096}) {
        Server server(messages());
        Pop3Session session = server.open();
        session.feed(Login);
        // receive() and not feed(), since feed() would answer at once and leave no reply to read
        // in pieces.
        session.receive(command + "\r\n");
        QVERIFY(session.answerNext());
        QByteArray pieces;
        while (session.replying()) {
            const QByteArray piece = session.readReply(max).bytes;
            // A piece without octets while a reply is still open would keep this loop going for
            // ever. The limit after it allows for the worst case, 2 * 1 + 3 = 5 octets when the
            // maximum is 1.
            QVERIFY(!piece.isEmpty());
            // About `max`: byte-stuffing may add an octet a line, the last piece the "." line.
            QVERIFY2(piece.size() <= 2 * max + 3, qPrintable(QString::number(piece.size())));
            pieces += piece;
        }
        QCOMPARE(pieces, expected);
        // One command was sent, so once its reply has been read there is nothing left to answer.
        QVERIFY(!session.answerNext());
    }
}

void Pop3SessionTest::aFileChangedSinceStartIsNotServed()
{
    const OneFile file("Subject: a\r\n\r\nbody\r\n");
    QString error;
    const auto store = MailStore::fromDirectory(file.dir.path(), &error);
    QVERIFY2(store, qPrintable(error));
    // The Server works on a copy of the store. What the store knows of a file is its name, its
    // size and the like, so the copy still depends on the file on disk.
    Server server(*store);
    Pop3Session session = server.open();
    session.feed(Login);
    // Done after the login, so the session has already counted the message with its old 20 octets.
    file.rewrite("Subject: a\r\n\r\nanother body\r\n");
    const QByteArray changed =
        "-ERR message 1 cannot be read now: a.eml has changed since the server started; restart "
        "it to serve the file as it is now\r\n";
    QCOMPARE(session.feed("RETR 1\r\n"), changed);
    // TOP reads the file as RETR does. It has to notice the change even though the header it would
    // send is still the same.
    QCOMPARE(session.feed("TOP 1 0\r\n"), changed);
    // The listing still tells the size counted at start.
    QCOMPARE(session.feed("LIST 1\r\n"), QByteArray("+OK 1 20\r\n"));
    // A missing file gets another reply than a changed one, with the reason given by the system,
    // and the session goes on after both.
    QVERIFY(QFile::remove(file.dir.filePath(QStringLiteral("a.eml"))));
    QCOMPARE(session.feed("RETR 1\r\n"), QByteArray("-ERR message 1 cannot be read now: cannot "
                                                    "read a.eml: No such file or directory\r\n"));
}

void Pop3SessionTest::missingFolderIsAnError()
{
    QTemporaryDir dir;
    QString error;
    // The path lies inside a new temporary folder, so it is certain that nothing is there.
    QVERIFY(!MailStore::fromDirectory(dir.filePath(QStringLiteral("none")), &error));
    QVERIFY(error.contains(QStringLiteral("does not exist")));
}

void Pop3SessionTest::uidsAreUniqueAndPrintable()
{
    // Two of the messages have the same content under different origins, so an id made from the
    // content alone would come up twice.
    const MailStore store = MailStore::fromMessages(
        {{QStringLiteral("x"), M1}, {QStringLiteral("copy of x"), M1}, {QStringLiteral("y"), M2}});
    QSet<QByteArray> seen;
    for (qsizetype i = 0; i < store.count(); ++i) {
        const QByteArray uid = store.at(i).uid;
        // RFC 1939 section 7: 1 to 70 characters from 0x21 to 0x7E.
        QVERIFY(!uid.isEmpty() && uid.size() <= 70);
        for (const char c : uid)
            QVERIFY(c >= 0x21 && c <= 0x7E);
        seen.insert(uid);
    }
    QCOMPARE(seen.size(), 3);
    // The same message in a new store has the same id, so a mail program knows it again after the
    // server has been restarted.
    QCOMPARE(MailStore::fromMessages({{QStringLiteral("x"), M1}}).at(0).uid, store.at(0).uid);
}

void Pop3SessionTest::builtInMailboxTeachesWhatItShould()
{
    const MailStore store = MailStore::builtIn();
    QCOMPARE(store.count(), 6);
    int large = 0;
    int dotLines = 0;
    QStringList charsets;
    for (qsizetype i = 0; i < store.count(); ++i) {
        const MailStore::Message& m = store.at(i);
        // The origin of a built-in message is the name of its resource file, so each can be
        // compared with the file it was made from.
        QFile file(QStringLiteral(":/mailbox/") + m.origin);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m.octets); // stored with CR LF already
        // One message, and no more, is to be above 100000 octets and below 130000, and it is the
        // one with parts.
        if (m.octets.size() > 100000) {
            ++large;
            QVERIFY(m.octets.size() < 130000);
            QVERIFY(m.octets.contains("Content-Type: multipart/mixed"));
        }
        // Finds the blank line between header and body. The search for a dot line starts at this
        // place, so the CR LF right before the body counts and a dot at the start of its first
        // line is found.
        const qsizetype body = m.octets.indexOf("\r\n\r\n");
        if (m.octets.indexOf("\r\n.", body) >= 0)
            ++dotLines;
        const qsizetype at = m.octets.indexOf("Content-Type: text/plain; charset=");
        if (at < 0)
            continue;
        // 34 is the length of the text looked for above, so from stands on the first letter of the
        // charset's name, which runs to the end of the line.
        const qsizetype from = at + 34;
        const QString charset =
            QString::fromLatin1(m.octets.mid(from, m.octets.indexOf("\r\n", from) - from));
        charsets.append(charset);
        QStringDecoder decode(qPrintable(charset));
        QVERIFY2(decode.isValid(), qPrintable(charset));
        // + 4 steps over the two CR LF pairs between header and body. The octets are decoded in
        // the charset the header names, so a wrong label shows up as an error or as missing
        // Japanese text.
        const QString text = decode(m.octets.mid(body + 4));
        QVERIFY2(!decode.hasError(), qPrintable(m.origin));
        if (charset != QLatin1String("US-ASCII"))
            QVERIFY2(text.contains(u'。'), qPrintable(m.origin)); // Japanese text decoded
    }
    QCOMPARE(large, 1);
    QVERIFY(dotLines >= 1);
    // Other charsets may be in the mailbox as well; these four have to be.
    for (const char* wanted : {"US-ASCII", "Shift_JIS", "ISO-2022-JP", "UTF-8"})
        QVERIFY2(charsets.contains(QLatin1String(wanted)), wanted);
}

void Pop3SessionTest::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("loopback") << u"127.0.0.1:11110"_s << true << u"127.0.0.1"_s << 11110;
    QTest::newRow("every address") << u"0.0.0.0:2110"_s << true << u"0.0.0.0"_s << 2110;
    // The brackets separate the address from the port and are not part of the result. Without
    // them, as in "::1:110", it would be open where the address ends, so that is refused.
    QTest::newRow("IPv6") << u"[::1]:110"_s << true << u"::1"_s << 110;
    QTest::newRow("port alone") << u"2110"_s << true << u"127.0.0.1"_s << 2110;
    // localhost is the one name in the table that is accepted; the row with another host name is
    // refused.
    QTest::newRow("localhost") << u"localhost:2110"_s << true << u"127.0.0.1"_s << 2110;
    QTest::newRow("IPv6 without brackets") << u"::1:110"_s << false << QString() << 0;
    QTest::newRow("port not a number") << u"127.0.0.1:pop"_s << false << QString() << 0;
    // 70000 does not fit the 16 bits of a port, whose largest number is 65535. Cut down to 16 bits
    // it would become 4464.
    QTest::newRow("port too big") << u"127.0.0.1:70000"_s << false << QString() << 0;
    QTest::newRow("no port") << u"127.0.0.1:"_s << false << QString() << 0;
    QTest::newRow("host name") << u"pop.example.com:110"_s << false << QString() << 0;
}

void Pop3SessionTest::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsedAddress;
    quint16 parsedPort = 0;
    QCOMPARE(parseListenAddress(text, &parsedAddress, &parsedPort), valid);
    // The results are looked at for accepted texts alone; the test leaves open what they hold
    // after a refusal.
    if (valid) {
        QCOMPARE(parsedAddress, QHostAddress(address));
        QCOMPARE(int(parsedPort), port);
    }
}

void Pop3SessionTest::optionDefaults()
{
    const ParsedOptions parsed = parseServerOptions({QStringLiteral("quillon-demo-server")});
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    const ServerOptions& o = parsed.options;
    QCOMPARE(o.address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(o.port, quint16(11110));
    QCOMPARE(o.user, QByteArray("demo"));
    QCOMPARE(o.password, QByteArray("demo"));
    QCOMPARE(o.chunkSize, qsizetype(0));
    QCOMPARE(o.idleTimeoutMs, 600000);
    QCOMPARE(o.authFailureDelayMs, 1000);
    QVERIFY(o.quirks.enabled().isEmpty());
    QVERIFY(o.mailboxDir.isEmpty());
    QVERIFY(o.tlsListen);
    QVERIFY(!o.tlsListenGiven);
    QCOMPARE(o.tlsAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(o.tlsPort, quint16(11995));
    QVERIFY(o.certificateFile.isEmpty() && o.keyFile.isEmpty());
    QVERIFY(o.certificateNames.isEmpty());
    QVERIFY(!o.requireTls);
}

void Pop3SessionTest::badOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("negative chunk size") << QStringList{u"--chunk-size=-1"_s};
    QTest::newRow("word as delay") << QStringList{u"--chunk-delay=slow"_s};
    QTest::newRow("no idle time-out") << QStringList{u"--idle-timeout=0"_s};
    QTest::newRow("listen on a name") << QStringList{u"--listen=nowhere:1"_s};
    QTest::newRow("TLS listen on a name") << QStringList{u"--tls-listen=nowhere:1"_s};
    QTest::newRow("TLS listen without port") << QStringList{u"--tls-listen=127.0.0.1:"_s};
    QTest::newRow("certificate without key") << QStringList{u"--cert=server.pem"_s};
    QTest::newRow("key without certificate") << QStringList{u"--key=server.key"_s};
    QTest::newRow("certificate name with a blank") << QStringList{u"--cert-names=a b"_s};
    QTest::newRow("empty certificate name") << QStringList{u"--cert-names=a,,b"_s};
    QTest::newRow("certificate name with a port") << QStringList{u"--cert-names=host:110"_s};
    QTest::newRow("certificate names for a given certificate")
        << QStringList{u"--cert=a.pem"_s, u"--key=a.key"_s, u"--cert-names=teacher"_s};
    QTest::newRow("unknown option") << QStringList{u"--apop"_s};
    QTest::newRow("stray argument") << QStringList{u"mailbox"_s};
    QTest::newRow("empty password") << QStringList{u"--password="_s};
    QTest::newRow("negative failure delay") << QStringList{u"--auth-failure-delay=-1"_s};
    QTest::newRow("failure delay in words") << QStringList{u"--auth-failure-delay=soon"_s};
    QTest::newRow("unknown quirk") << QStringList{u"--quirk=polite"_s};
    QTest::newRow("idle time-out in milliseconds") << QStringList{u"--idle-timeout=600000"_s};
    QTest::newRow("users and user") << QStringList{u"--users=class.txt"_s, u"--user=ann"_s};
    QTest::newRow("users and password") << QStringList{u"--password=x"_s, u"--users=class.txt"_s};
}

void Pop3SessionTest::badOptions()
{
    QFETCH(QStringList, options);
    const ParsedOptions parsed =
        parseServerOptions(QStringList{QStringLiteral("quillon-demo-server")} + options);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
    // The text is what the person at the command line gets to see, so an error must not come
    // without one.
    QVERIFY(!parsed.text.isEmpty());
}

void Pop3SessionTest::helpHidesTheTestOptions()
{
    const ParsedOptions parsed =
        parseServerOptions({QStringLiteral("quillon-demo-server"), QStringLiteral("--help")});
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::ShowHelp);
    QVERIFY(parsed.text.contains(QStringLiteral("--chunk-size")));
    QVERIFY(parsed.text.contains(QStringLiteral("127.0.0.1:11110")));
    // --idle-timeout is for learners now; --trace-writes stays the tests' own.
    QVERIFY(parsed.text.contains(QStringLiteral("--idle-timeout <SECONDS>")));
    // Goes through the list of the quirks themselves, so a new one that is missing from the help
    // text makes this fail.
    for (const QString& quirk : Quirks::names())
        QVERIFY2(parsed.text.contains(quirk), qPrintable(quirk));
    QVERIFY(!parsed.text.contains(QStringLiteral("trace-writes")));

    const ParsedOptions version =
        parseServerOptions({QStringLiteral("quillon-demo-server"), QStringLiteral("--version")});
    // The version has no outcome of its own: it is a text to show, like the help.
    QCOMPARE(version.outcome, ParsedOptions::Outcome::ShowHelp);
    QCOMPARE(version.text, QStringLiteral("quillon-demo-server " QUILLON_VERSION));
}

void Pop3SessionTest::quirksAndIdleTimeoutOptions()
{
    // Gives --quirk twice, once with its value as a separate argument and once with an equals
    // sign. The second has to be added to the first and not replace it.
    const ParsedOptions parsed =
        parseServerOptions({QStringLiteral("quillon-demo-server"), QStringLiteral("--quirk"),
                            QStringLiteral("wrong-size"), QStringLiteral("--idle-timeout"),
                            QStringLiteral("30"), QStringLiteral("--quirk=bare-ok")});
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    // enabled() has an order of its own: bare-ok comes first here although it was given last.
    QCOMPARE(parsed.options.quirks.enabled(),
             (QStringList{QStringLiteral("bare-ok"), QStringLiteral("wrong-size")}));
    // Given in seconds and kept in milliseconds: 30 becomes 30000.
    QCOMPARE(parsed.options.idleTimeoutMs, 30000);
}

void Pop3SessionTest::tlsOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("tlsListen");
    QTest::addColumn<QString>("tlsAddress");
    QTest::addColumn<int>("tlsPort");
    QTest::addColumn<bool>("requireTls");
    // "none" switches POP3S off and leaves address and port at their defaults.
    QTest::newRow("no POP3S") << QStringList{u"--tls-listen=none"_s} << false << u"127.0.0.1"_s
                              << 11995 << false;
    QTest::newRow("POP3S elsewhere")
        << QStringList{u"--tls-listen"_s, u"[::1]:995"_s} << true << u"::1"_s << 995 << false;
    QTest::newRow("certificate, key, required")
        << QStringList{u"--cert=a.pem"_s, u"--key=a.key"_s, u"--require-tls"_s} << true
        << u"127.0.0.1"_s << 11995 << true;
}

void Pop3SessionTest::tlsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(bool, tlsListen);
    QFETCH(QString, tlsAddress);
    QFETCH(int, tlsPort);
    QFETCH(bool, requireTls);
    const ParsedOptions parsed =
        parseServerOptions(QStringList{QStringLiteral("quillon-demo-server")} + options);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    const ServerOptions& o = parsed.options;
    QCOMPARE(o.tlsListen, tlsListen);
    // The two rows about the POP3S port start with --tls-listen and the third does not, so looking
    // at the first option is enough. A new row has to keep to that order.
    QCOMPARE(o.tlsListenGiven, options.first().startsWith(u"--tls-listen"_s));
    QCOMPARE(o.tlsAddress, QHostAddress(tlsAddress));
    QCOMPARE(o.tlsPort, quint16(tlsPort));
    QCOMPARE(o.requireTls, requireTls);
    // Stands for both files in this table, as the row with --cert has --key beside it.
    QCOMPARE(o.certificateFile.isEmpty(), !options.contains(u"--cert=a.pem"_s));
}

QTEST_GUILESS_MAIN(Pop3SessionTest)
#include "Pop3SessionTest.moc"
