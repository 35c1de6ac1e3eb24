// The real socket over real TLS on loopback, against a server in this process with
// certificates made for the test: POP3S from the first byte, STLS on a plain connection,
// and which certificates the judge is asked about, with what, and what its answer does.
#include "common/EventGate.h"
#include "session/CertificateJudge.h"
#include "session/Session.h"
#include "session/TcpWinsock.h"
#include "support/FakeSessionView.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "support/TestCertificates.h"
#include "support/WinsockRecorder.h"

#include <QHostAddress>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

using Kind = TestCertificates::Kind;
Q_DECLARE_METATYPE(TestCertificates::Kind)
Q_DECLARE_METATYPE(QSsl::SslProtocol)

namespace {

const QString Host = u"127.0.0.1"_s;

// A server that speaks TLS as the certificate's owner: from the first byte (POP3S), or on
// a plain connection once told (as after "+OK" to STLS).
class TlsPeer : public QTcpServer {
public:
    TlsPeer(TestCertificates::Issued identity, bool implicitTls,
            QSsl::SslProtocol protocol = QSsl::SecureProtocols)
        : identity_(std::move(identity)), implicitTls_(implicitTls), protocol_(protocol)
    {
    }

    QSslSocket* accept()
    {
        if (!hasPendingConnections() && !waitForNewConnection(5000))
            return nullptr;
        return qobject_cast<QSslSocket*>(nextPendingConnection());
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(identity_.certificate);
        socket->setPrivateKey(identity_.key);
        socket->setProtocol(protocol_);
        if (implicitTls_)
            socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    TestCertificates::Issued identity_;
    bool implicitTls_;
    QSsl::SslProtocol protocol_;
};

// Answers as told and writes down what it was asked.
class RecordingJudge : public CertificateJudge {
public:
    bool trust(const CertificateCheck& check) override
    {
        checks.append(check);
        return answer;
    }
    QList<CertificateCheck> checks;
    bool answer = false;
};

QList<int> kindsOf(const QList<QSslError>& errors)
{
    QList<int> kinds;
    for (const QSslError& error : errors)
        kinds.append(int(error.error()));
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

const QString RefusedReason = u"サーバの証明書を確かめられなかったため、接続しませんでした（"_s;

} // namespace

class TlsSocketTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void implicitTls_data();
    void implicitTls();
    void stlsUpgradesThePlainConnection();
    void certificateTable_data();
    void certificateTable();
    void refusedWithoutAJudgeIsAFailure();
    void refusedCertificateIsToldOnce();
    void plainServerOnTheTlsPort();

private:
    // Connects to peer; for STLS the peer says "+OK" and both start TLS, as after STLS.
    QSslSocket* connectTo(TlsPeer& peer, bool stls);
    bool settled() const
    {
        return !recorder_->events.isEmpty() &&
               (recorder_->events.last() == "encrypted" ||
                recorder_->events.last().startsWith("tls failed") ||
                recorder_->events.last().startsWith("certificate refused"));
    }

    TestCertificates certificates_;
    std::map<Kind, TestCertificates::Issued> issued_;
    EventGate gate_;
    RecordingJudge judge_;
    std::unique_ptr<TcpWinsock> winsock_;
    std::unique_ptr<WinsockRecorder> recorder_;
};

void TlsSocketTest::initTestCase()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    if (!TestCertificates::available())
        QSKIP("needs the openssl command (Debian's openssl package)");
    QString error;
    QVERIFY2(certificates_.create(&error), qPrintable(error));
    for (Kind kind : {Kind::Valid, Kind::Expired, Kind::NotYetValid, Kind::OtherHost,
                      Kind::SelfSigned, Kind::UnknownIssuer}) {
        std::optional<TestCertificates::Issued> certificate =
            certificates_.issue(kind, Host, &error);
        QVERIFY2(certificate, qPrintable(error));
        issued_.emplace(kind, *certificate);
    }
    // As though the system's store held the test CA.
    certificates_.trustByDefault();
}

void TlsSocketTest::init()
{
    judge_.checks.clear();
    judge_.answer = false;
    winsock_ = std::make_unique<TcpWinsock>(gate_);
    winsock_->setCertificateJudge(&judge_);
    recorder_ = std::make_unique<WinsockRecorder>(*winsock_);
    winsock_->RemoteHost = Host;
}

void TlsSocketTest::cleanup()
{
    winsock_.reset();
    recorder_.reset();
}

QSslSocket* TlsSocketTest::connectTo(TlsPeer& peer, bool stls)
{
    winsock_->RemotePort = peer.serverPort();
    winsock_->UseTls = !stls;
    winsock_->Connect();
    QSslSocket* server = peer.accept();
    if (!server || !stls)
        return server;
    server->write("+OK Begin TLS negotiation now.\r\n");
    server->flush();
    server->startServerEncryption();
    if (!QTest::qWaitFor([this] { return recorder_->events.size() == 2; }))
        return nullptr;
    winsock_->StartTls();
    return server;
}

void TlsSocketTest::implicitTls_data()
{
    QTest::addColumn<QSsl::SslProtocol>("protocol");
    QTest::addColumn<QString>("named");
    QTest::newRow("TLS 1.2") << QSsl::TlsV1_2 << u"TLS 1.2"_s;
    QTest::newRow("TLS 1.3") << QSsl::TlsV1_3 << u"TLS 1.3"_s;
}

void TlsSocketTest::implicitTls()
{
    QFETCH(QSsl::SslProtocol, protocol);
    QFETCH(QString, named);
    TlsPeer peer(issued_.at(Kind::Valid), true, protocol);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QSslSocket* server = connectTo(peer, false);
    QVERIFY(server);

    QTRY_COMPARE(recorder_->events, WinsockRecorder::expected({"connect", "encrypted"}));
    QVERIFY(judge_.checks.isEmpty()); // signed by a trusted CA, for this host, within its dates
    QVERIFY(server->isEncrypted());
    // The client tells what the server agreed to.
    QCOMPARE(winsock_->Protection(),
             named + u" · "_s + server->sessionCipher().name() + u" · 127.0.0.1"_s);
    QCOMPARE(winsock_->PeerCertificateChain().value(0), issued_.at(Kind::Valid).certificate);

    // Both ways under encryption; the server's close is an orderly Close, not a TLS failure.
    server->write("+OK ready\r\n");
    QTRY_COMPARE(recorder_->events.size(), 3);
    QVERIFY(winsock_->SendData("CAPA\r\n"));
    QTRY_COMPARE(server->bytesAvailable(), qint64(6));
    QCOMPARE(server->readAll(), QByteArray("CAPA\r\n"));
    server->write("+OK bye\r\n");
    server->disconnectFromHost();
    QTRY_COMPARE(recorder_->events,
                 WinsockRecorder::expected(
                     {"connect", "encrypted", "data +OK ready\r\n", "data +OK bye\r\n", "close"}));
}

void TlsSocketTest::stlsUpgradesThePlainConnection()
{
    TlsPeer peer(issued_.at(Kind::Valid), false);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    winsock_->RemotePort = peer.serverPort();
    winsock_->Connect();
    QSslSocket* server = peer.accept();
    QVERIFY(server);
    server->write("+OK ready\r\n");
    QTRY_COMPARE(recorder_->events, WinsockRecorder::expected({"connect", "data +OK ready\r\n"}));
    QCOMPARE(winsock_->Protection(), QString()); // plain so far

    QVERIFY(winsock_->SendData("STLS\r\n"));
    QTRY_COMPARE(server->bytesAvailable(), qint64(6));
    QCOMPARE(server->readAll(), QByteArray("STLS\r\n"));
    server->write("+OK Begin TLS negotiation now.\r\n");
    server->flush();
    server->startServerEncryption();
    QTRY_COMPARE(recorder_->events.size(), 3);
    winsock_->StartTls();
    QTRY_COMPARE(recorder_->events, WinsockRecorder::expected(
                                        {"connect", "data +OK ready\r\n",
                                         "data +OK Begin TLS negotiation now.\r\n", "encrypted"}));
    QVERIFY(judge_.checks.isEmpty());
    QVERIFY(winsock_->Protection().startsWith(u"TLS 1.3 · "_s));

    // The same connection, now encrypted both ways.
    QVERIFY(winsock_->SendData("USER learner\r\n"));
    QTRY_COMPARE(server->bytesAvailable(), qint64(14));
    QVERIFY(server->isEncrypted());
    QCOMPARE(server->readAll(), QByteArray("USER learner\r\n"));
    server->write("+OK\r\n");
    QTRY_COMPARE(recorder_->events.size(), 5);
    QCOMPARE(recorder_->events.last(), QByteArray("data +OK\r\n"));
}

void TlsSocketTest::certificateTable_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("stls");
    QTest::addColumn<bool>("trusted"); // the judge's answer
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<QString>("told"); // in the reason of a refusal

    const QList<int> none;
    const QList<int> expired{QSslError::CertificateExpired};
    const QList<int> notYetValid{QSslError::CertificateNotYetValid};
    const QList<int> otherHost{QSslError::HostNameMismatch};
    const QList<int> selfSigned{QSslError::SelfSignedCertificate};
    const QList<int> unknownIssuer{QSslError::UnableToGetLocalIssuerCertificate,
                                   QSslError::UnableToVerifyFirstCertificate};

    QTest::newRow("valid") << Kind::Valid << false << false << none << QString();
    QTest::newRow("valid, STLS") << Kind::Valid << true << false << none << QString();
    QTest::newRow("expired, refused")
        << Kind::Expired << false << false << expired << u"証明書の有効期限が切れています"_s;
    QTest::newRow("expired, trusted") << Kind::Expired << false << true << expired << QString();
    QTest::newRow("expired, STLS, trusted")
        << Kind::Expired << true << true << expired << QString();
    QTest::newRow("not yet valid, refused") << Kind::NotYetValid << false << false << notYetValid
                                            << u"証明書はまだ有効になっていません"_s;
    QTest::newRow("other host, refused")
        << Kind::OtherHost << false << false << otherHost
        << u"別のサーバの証明書です：接続先は「127.0.0.1」ですが"_s;
    QTest::newRow("other host, trusted")
        << Kind::OtherHost << false << true << otherHost << QString();
    // STLS checks the name too, though the connection was made before TLS began.
    QTest::newRow("other host, STLS, refused")
        << Kind::OtherHost << true << false << otherHost << u"別のサーバの証明書です"_s;
    QTest::newRow("self-signed, refused")
        << Kind::SelfSigned << false << false << selfSigned << u"自己署名の証明書です"_s;
    QTest::newRow("self-signed, trusted")
        << Kind::SelfSigned << false << true << selfSigned << QString();
    QTest::newRow("self-signed, STLS, refused")
        << Kind::SelfSigned << true << false << selfSigned << u"自己署名の証明書です"_s;
    QTest::newRow("unknown issuer, refused")
        << Kind::UnknownIssuer << false << false << unknownIssuer << u"発行者が分かりません"_s;
}

void TlsSocketTest::certificateTable()
{
    QFETCH(Kind, kind);
    QFETCH(bool, stls);
    QFETCH(bool, trusted);
    QFETCH(QList<int>, errors);
    QFETCH(QString, told);
    const QSslCertificate& certificate = issued_.at(kind).certificate;
    judge_.answer = trusted;
    TlsPeer peer(issued_.at(kind), !stls);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QSslSocket* server = connectTo(peer, stls);
    QVERIFY(server);
    QTRY_VERIFY2(settled(), recorder_->events.join('\n').constData());

    // Asked exactly when something is wrong, once, with all that is wrong.
    QCOMPARE(judge_.checks.size(), errors.isEmpty() ? 0 : 1);
    if (!errors.isEmpty()) {
        const CertificateCheck& check = judge_.checks.first();
        QCOMPARE(check.host, Host);
        QCOMPARE(check.port, peer.serverPort());
        QCOMPARE(kindsOf(check.errors), errors);
        QCOMPARE(check.chain.value(0), certificate);
    }

    if (errors.isEmpty() || trusted) {
        QCOMPARE(recorder_->events.last(), QByteArray("encrypted"));
        QVERIFY(winsock_->SendData("USER learner\r\n"));
        QTRY_COMPARE(server->bytesAvailable(), qint64(14));
        QCOMPARE(server->readAll(), QByteArray("USER learner\r\n"));
        return;
    }
    // Refused: told in Japanese, in the wording of the judge's box and never in Qt's
    // English, the connection gone, and not a byte reached the server.
    const QString reason = QString::fromUtf8(recorder_->events.last());
    QVERIFY2(reason.startsWith(u"certificate refused "_s + RefusedReason + told),
             qPrintable(reason));
    for (const QSslError& error : judge_.checks.first().errors)
        QVERIFY2(!reason.contains(error.errorString()), qPrintable(reason));
    QVERIFY(!recorder_->events.contains("encrypted"));
    QVERIFY(!winsock_->SendData("USER learner\r\n"));
    QTRY_COMPARE(server->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!server->isEncrypted());
    QCOMPARE(server->readAll(), QByteArray());
    // Nothing more comes of this connection: no Close or Error after the failure.
    const QList<QByteArray> settledEvents = recorder_->events;
    QTest::qWait(100);
    QCOMPARE(recorder_->events, settledEvents);
}

// With nobody to ask, a certificate that cannot be verified is a failed handshake, told
// with what is wrong in Japanese.
void TlsSocketTest::refusedWithoutAJudgeIsAFailure()
{
    winsock_->setCertificateJudge(nullptr);
    TlsPeer peer(issued_.at(Kind::Expired), true);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QVERIFY(connectTo(peer, false));
    QTRY_VERIFY2(settled(), recorder_->events.join('\n').constData());
    const QString reason = QString::fromUtf8(recorder_->events.last());
    QVERIFY2(
        reason.startsWith(u"tls failed "_s + RefusedReason + u"証明書の有効期限が切れています"_s),
        qPrintable(reason));
}

// 接続しない in the certificate box is the user's own answer: the session notes it in the
// transcript and shows no second box saying the same.
void TlsSocketTest::refusedCertificateIsToldOnce()
{
    FakeSessionView view;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    Session session(*winsock_, view, boxes, opener, gate_, QString());
    TlsPeer peer(issued_.at(Kind::SelfSigned), true);
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    view.user = u"learner"_s;
    view.password = u"secret"_s;
    view.serverBox = u"pop3s://127.0.0.1:"_s + QString::number(peer.serverPort());
    session.ComConnectClick();
    QTRY_COMPARE(judge_.checks.size(), 1);
    QTRY_VERIFY2(view.isButtonEnabled(CommandButton::ComConnect), qPrintable(view.transcript));

    QCOMPARE(boxes.texts(), QStringList());
    QVERIFY2(view.transcript.endsWith(u"★"_s + RefusedReason + u"自己署名の証明書です"_s +
                                      u"：サーバが自分で作ったもので、信頼できる認証局の保証が"
                                      u"ありません）\r\n"_s),
             qPrintable(view.transcript));
    QCOMPARE(view.enabledButtons(), QList<CommandButton>{CommandButton::ComConnect});
    QCOMPARE(view.sessionState, u"未接続"_s);
}

// A learner who picks SSL/TLS for a plain server's port: its greeting is no handshake, and
// is not taken for a reply.
void TlsSocketTest::plainServerOnTheTlsPort()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    winsock_->RemotePort = plain.serverPort();
    winsock_->UseTls = true;
    winsock_->Connect();
    QVERIFY(plain.waitForNewConnection(5000));
    QTcpSocket* server = plain.nextPendingConnection();
    server->write("+OK ready\r\n");
    QTRY_VERIFY2(settled(), recorder_->events.join('\n').constData());
    QCOMPARE(recorder_->events.size(), 2);
    QCOMPARE(recorder_->events.first(), QByteArray("connect"));
    QVERIFY(recorder_->events.last().startsWith("tls failed "));
    QVERIFY(recorder_->events.last().size() > int(sizeof "tls failed "));
    QVERIFY(judge_.checks.isEmpty());
    QVERIFY(!winsock_->SendData("USER learner\r\n"));
}

QTEST_GUILESS_MAIN(TlsSocketTest)
#include "TlsSocketTest.moc"
