#include "protocol/Sasl.h"

#include <QTest>

// The client's side of the four mechanisms, on the RFCs' own examples where they give one.

using Fault = SaslClient::Fault;
Q_DECLARE_METATYPE(Fault)

namespace {

// RFC 7677 section 3: user "user", password "pencil".
const QByteArray ScramNonce = "rOprNGfwEbeRWgbNEkqO";
const QByteArray ScramServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
const QByteArray ScramClientFinal = "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                    "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const QByteArray ScramServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

SaslClient scram()
{
    SaslClient client(SaslMechanism::ScramSha256, "user", "pencil", ScramNonce);
    client.markInitialResponseSent();
    return client;
}

} // namespace

class SaslTest : public QObject {
    Q_OBJECT
private slots:
    void rfcExamples_data();
    void rfcExamples();
    void scramRefusesWhatNoRealServerSends_data();
    void scramRefusesWhatNoRealServerSends();
    void unexpectedChallengesAreRefused_data();
    void unexpectedChallengesAreRefused();
    void scramNamesAndNonces();
    void capability_data();
    void capability();
};

void SaslTest::rfcExamples_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("initial");         // with AUTH, base64; empty for none
    QTest::addColumn<QList<QByteArray>>("exchange"); // challenge, response, ... in base64
    // RFC 4616 section 4 has "\0tim\0tanstaaftanstaaf" for its example.
    QTest::newRow("PLAIN, RFC 4616")
        << int(SaslMechanism::Plain) << QByteArray("tim") << QByteArray("tanstaaftanstaaf")
        << QByteArray("AHRpbQB0YW5zdGFhZnRhbnN0YWFm") << QList<QByteArray>{};
    // RFC 5034 section 6: AUTH PLAIN, "+ " and the message in reply.
    QTest::newRow("PLAIN after an empty challenge")
        << int(SaslMechanism::Plain) << QByteArray("test") << QByteArray("test") << QByteArray()
        << QList<QByteArray>{"", "AHRlc3QAdGVzdA=="};
    QTest::newRow("LOGIN") << int(SaslMechanism::Login) << QByteArray("tim")
                           << QByteArray("tanstaaftanstaaf") << QByteArray()
                           << QList<QByteArray>{"VXNlcm5hbWU6", "dGlt", "UGFzc3dvcmQ6",
                                                "dGFuc3RhYWZ0YW5zdGFhZg=="};
    // RFC 2195 section 2.
    QTest::newRow("CRAM-MD5, RFC 2195")
        << int(SaslMechanism::CramMd5) << QByteArray("tim") << QByteArray("tanstaaftanstaaf")
        << QByteArray()
        << QList<QByteArray>{"PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+",
                             "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"};
    QTest::newRow("SCRAM-SHA-256, RFC 7677")
        << int(SaslMechanism::ScramSha256) << QByteArray("user") << QByteArray("pencil")
        << QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO").toBase64()
        << QList<QByteArray>{ScramServerFirst.toBase64(), ScramClientFinal.toBase64(),
                             ScramServerFinal.toBase64(), ""};
}

void SaslTest::rfcExamples()
{
    QFETCH(int, mechanism);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, initial);
    QFETCH(QList<QByteArray>, exchange);
    SaslClient client(SaslMechanism(mechanism), user, password, ScramNonce);
    const std::optional<QByteArray> first = client.initialResponse();
    if (initial.isEmpty() && !exchange.isEmpty() && exchange.first().isEmpty()) {
        QVERIFY(first); // PLAIN has one, which went without AUTH here
    } else {
        QCOMPARE(first.value_or(QByteArray()).toBase64(), initial);
        if (first)
            client.markInitialResponseSent();
    }
    for (qsizetype i = 0; i + 1 < exchange.size(); i += 2) {
        const SaslClient::Step step = client.answer(QByteArray::fromBase64(exchange[i]));
        QCOMPARE(step.fault, Fault::None);
        QCOMPARE(step.response.toBase64(), exchange[i + 1]);
    }
    QCOMPARE(client.serverVerified(), SaslMechanism(mechanism) == SaslMechanism::ScramSha256);
}

void SaslTest::scramRefusesWhatNoRealServerSends_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<QByteArray>("serverFinal"); // when the first was taken
    QTest::addColumn<Fault>("fault");
    QTest::newRow("no salt") << QByteArray("r=rOprNGfwEbeRWgbNEkqOxyz,i=4096") << QByteArray()
                             << Fault::BadServerFirst;
    QTest::newRow("a salt that is no base64") << QByteArray("r=rOprNGfwEbeRWgbNEkqOxyz,s=*?,i=4096")
                                              << QByteArray() << Fault::BadServerFirst;
    QTest::newRow("no rounds") << QByteArray("r=rOprNGfwEbeRWgbNEkqOxyz,s=W22Z,i=0") << QByteArray()
                               << Fault::BadServerFirst;
    QTest::newRow("another exchange's nonce")
        << QByteArray("r=somebodyElse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096") << QByteArray()
        << Fault::ForeignNonce;
    QTest::newRow("our nonce alone") << QByteArray("r=rOprNGfwEbeRWgbNEkqO,s=W22Z,i=4096")
                                     << QByteArray() << Fault::ForeignNonce;
    // Hours of PBKDF2 in the window's thread, were it taken.
    QTest::newRow("two thousand million rounds")
        << QByteArray("r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=2000000000")
        << QByteArray() << Fault::TooManyIterations;
    QTest::newRow("a server that does not know the password")
        << ScramServerFirst << QByteArray("v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
        << Fault::BadServerSignature;
    QTest::newRow("no signature") << ScramServerFirst << QByteArray("x=1")
                                  << Fault::BadServerSignature;
    QTest::newRow("an error") << ScramServerFirst << QByteArray("e=invalid-proof")
                              << Fault::ServerError;
}

void SaslTest::scramRefusesWhatNoRealServerSends()
{
    QFETCH(QByteArray, serverFirst);
    QFETCH(QByteArray, serverFinal);
    QFETCH(Fault, fault);
    SaslClient client = scram();
    const SaslClient::Step first = client.answer(serverFirst);
    if (serverFinal.isEmpty()) {
        QCOMPARE(first.fault, fault);
        QVERIFY(first.response.isEmpty());
        return;
    }
    QCOMPARE(first.fault, Fault::None);
    QCOMPARE(client.answer(serverFinal).fault, fault);
    QVERIFY(!client.serverVerified());
}

void SaslTest::unexpectedChallengesAreRefused_data()
{
    QTest::addColumn<int>("mechanism");
    QTest::addColumn<int>("answered"); // challenges taken before the one refused
    QTest::newRow("PLAIN, a second") << int(SaslMechanism::Plain) << 1;
    QTest::newRow("LOGIN, a third") << int(SaslMechanism::Login) << 2;
    QTest::newRow("CRAM-MD5, a second") << int(SaslMechanism::CramMd5) << 1;
}

void SaslTest::unexpectedChallengesAreRefused()
{
    QFETCH(int, mechanism);
    QFETCH(int, answered);
    SaslClient client(SaslMechanism(mechanism), "tim", "secret");
    for (int i = 0; i < answered; ++i)
        QCOMPARE(client.answer({}).fault, Fault::None);
    QCOMPARE(client.answer("more?").fault, Fault::UnexpectedChallenge);
}

void SaslTest::scramNamesAndNonces()
{
    QCOMPARE(scramName("a=b,c"), QByteArray("a=3Db=2Cc"));
    SaslClient one(SaslMechanism::ScramSha256, "a,b", "x");
    SaslClient two(SaslMechanism::ScramSha256, "a,b", "x");
    QVERIFY(one.initialResponse()->startsWith("n,,n=a=2Cb,r="));
    QVERIFY(one.clientNonce().size() >= 16);
    QVERIFY(!one.clientNonce().contains(','));
    QVERIFY(one.clientNonce() != two.clientNonce());
}

void SaslTest::capability_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QByteArray>>("mechanisms");
    const QByteArray head = "+OK Capability list follows\r\nTOP\r\n";
    QTest::newRow("Dovecot under TLS") << head + "SASL PLAIN LOGIN\r\n.\r\n"
                                       << QList<QByteArray>{"PLAIN", "LOGIN"};
    // Dovecot before TLS, with disable_plaintext_auth.
    QTest::newRow("an empty SASL line") << head + "SASL\r\n.\r\n" << QList<QByteArray>{};
    QTest::newRow("none") << head + ".\r\n" << QList<QByteArray>{};
    QTest::newRow("lower case, blanks and LF alone")
        << QByteArray("+OK\nsasl  cram-md5 scram-sha-256 \n.\n")
        << QList<QByteArray>{"CRAM-MD5", "SCRAM-SHA-256"};
    QTest::newRow("the status line is no capability")
        << QByteArray("+OK SASL PLAIN\r\n.\r\n") << QList<QByteArray>{};
    QTest::newRow("nothing after the end") << head + ".\r\nSASL PLAIN\r\n" << QList<QByteArray>{};
}

void SaslTest::capability()
{
    QFETCH(QByteArray, reply);
    QFETCH(QList<QByteArray>, mechanisms);
    QCOMPARE(saslCapability(reply), mechanisms);
}

QTEST_GUILESS_MAIN(SaslTest)
#include "SaslTest.moc"
