// The real quillon-demo-server over TLS: STLS on its plain port and POP3S on its own, with the
// certificate it makes for itself, against curl and a raw client; --require-tls; the
// certificate kept for the next start; clients that fail or stall their handshake.
#include "DemoClients.h"
#include "DemoServerProcess.h"
#include "MailStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Begin = "+OK Begin TLS negotiation now\r\n";
const QByteArray Sasl = "SASL PLAIN LOGIN CRAM-MD5 SCRAM-SHA-256\r\n";
const QByteArray Refused = "-ERR [AUTH] Plaintext authentication disallowed on non-secure "
                           "(SSL/TLS) connections.\r\n";
const QByteArray Login = "USER demo\r\nPASS demo\r\n";
const QByteArray SigningOff = "+OK Quillon demo POP3 server signing off\r\n";

// The caller passes the capability lines that change with the state, each with its own CR LF,
// since nothing is put between them. TOP and UIDL come first and IMPLEMENTATION last, so the order
// of the lines is tested as well.
QByteArray capa(const QByteArray& lines)
{
    return "+OK capability list follows\r\nTOP\r\nUIDL\r\n" + lines +
           "IMPLEMENTATION Quillon-demo-server\r\n.\r\n";
}

// A file that cannot be opened gives the text "(no file)", not an empty array, so a missing file
// and an empty one compare as different.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// The arguments of curl that reach the server over TLS, trusting only its certificate.
QStringList curlTls(const DemoServerProcess& server, const QString& scheme, const QString& host,
                    int message)
{
    const bool implicit = scheme == u"pop3s"_s;
    // The number after the host makes curl retrieve that one message. The two-argument arg() fills
    // %1 and %2 in one pass; the two calls after it then fill the lowest marker left, first %3
    // with the port and then %4 with the message.
    QStringList arguments{u"--cacert"_s, server.certificateFile(),
                          u"%1://%2:%3/%4"_s.arg(scheme, host)
                              .arg(implicit ? server.tlsPort() : server.port())
                              .arg(message)};
    // Without --ssl-reqd curl could go on in the clear when the upgrade fails, and the test would
    // pass without TLS. A pop3s URL needs no such option, as the handshake comes before any POP3
    // there.
    if (!implicit)
        arguments.prepend(u"--ssl-reqd"_s);
    return arguments;
}

} // namespace

class DemoServerTlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void curlRetrievesOverTls_data();
    void curlRetrievesOverTls();
    void stlsOnceAndWhatCameAfterItDropped();
    void requireTlsRefusesALoginInTheClear();
    void certificateIsKeptForTheNextStart_data();
    void certificateIsKeptForTheNextStart();
    void certificateNamesForAClassroom();
    void troubledHandshakesAreDropped_data();
    void troubledHandshakesAreDropped();
    void idleTimeoutUnderTls();
    void classroomAndLargeMessageUnderTls();
    void tlsPortsAndCertificateFiles();

private:
    // Filled once in initTestCase() and only read after that. It is the test's own copy of the
    // messages, against which the octets from the server process are compared.
    MailStore sample_;
};

void DemoServerTlsTest::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(u"curl"_s).isEmpty(),
             "these tests use curl's pop3:// client (Debian package curl)");
    QVERIFY2(QSslSocket::supportsSsl(), "needs Qt's TLS backend");
    sample_ = MailStore::builtIn();
    // The count also stands as "6 messages" in the login reply that
    // requireTlsRefusesALoginInTheClear() expects. A failure in this function makes Qt Test skip
    // the test functions.
    QCOMPARE(sample_.count(), 6);
}

// Every sample message byte for byte, over STLS and POP3S, also in small writes and with a
// quirk, each through the certificate the server made (curl checks it for the host name).
void DemoServerTlsTest::curlRetrievesOverTls_data()
{
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::newRow("STLS") << QStringList() << u"pop3"_s << u"127.0.0.1"_s;
    QTest::newRow("POP3S") << QStringList() << u"pop3s"_s << u"127.0.0.1"_s;
    QTest::newRow("POP3S to localhost") << QStringList() << u"pop3s"_s << u"localhost"_s;
    QTest::newRow("STLS with --require-tls")
        << QStringList{u"--require-tls"_s} << u"pop3"_s << u"127.0.0.1"_s;
    QTest::newRow("POP3S in writes of 1000 octets")
        << QStringList{u"--chunk-size"_s, u"1000"_s, u"--chunk-delay"_s, u"1"_s} << u"pop3s"_s
        << u"127.0.0.1"_s;
    QTest::newRow("STLS with bare-ok")
        << QStringList{u"--quirk"_s, u"bare-ok"_s} << u"pop3"_s << u"127.0.0.1"_s;
}

void DemoServerTlsTest::curlRetrievesOverTls()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    DemoServerProcess server(serverArguments);
    QVERIFY(server.ready());
    // Each message takes a curl run, and so a connection, a handshake and a login, of its own.
    // POP3 numbers messages from 1 and the store from 0, hence i + 1 in the URL and i in the
    // comparison.
    for (int i = 0; i < sample_.count(); ++i) {
        const Run retr = runCurl(curlTls(server, scheme, host, i + 1));
        QVERIFY2(retr.code == 0, retr.err.constData());
        QVERIFY2(retr.out == sample_.at(i).octets, qPrintable(sample_.at(i).origin));
    }
    // The text stops after "TLSv1." so that it fits TLSv1.2 as well as TLSv1.3, whichever the two
    // sides agree on.
    QVERIFY(server.log().contains("TLS established: TLSv1."));
    QCOMPARE(server.stop(), 0);
}

// RFC 2595 section 4: CAPA offers STLS only while it can be used; commands sent in the clear
// behind STLS, before the handshake, are dropped, not taken as said under TLS.
void DemoServerTlsTest::stlsOnceAndWhatCameAfterItDropped()
{
    DemoServerProcess server;
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    QVERIFY(c.readLine().startsWith("+OK Quillon demo POP3 server ready <"));
    c.send("CAPA\r\n");
    QCOMPARE(c.readUntil("\r\n.\r\n"), capa("USER\r\nRESP-CODES\r\n" + Sasl + "STLS\r\n"));
    c.send("STLS\r\n" + Login);
    QCOMPARE(c.readLine(), Begin);
    QVERIFY2(c.encrypt(server.certificateFile()), qPrintable(c.socket.errorString()));
    c.send("STAT\r\nCAPA\r\nSTLS\r\nQUIT\r\n");
    QCOMPARE(c.readToClose(), "-ERR STAT works only after logging in with USER and PASS\r\n" +
                                  capa("USER\r\nRESP-CODES\r\n" + Sasl) +
                                  "-ERR this connection is encrypted already\r\n" + SigningOff);

    // POP3S: encrypted from the start, so no STLS.
    RawClient s(server.tlsPort());
    QVERIFY(s.connected());
    QVERIFY2(s.encrypt(server.certificateFile()), qPrintable(s.socket.errorString()));
    QVERIFY(s.readLine().startsWith("+OK Quillon demo POP3 server ready <"));
    s.send("CAPA\r\nSTLS\r\nQUIT\r\n");
    QCOMPARE(s.readToClose(), capa("USER\r\nRESP-CODES\r\n" + Sasl) +
                                  "-ERR this connection is encrypted already\r\n" + SigningOff);
    QCOMPARE(server.stop(), 0);
}

void DemoServerTlsTest::requireTlsRefusesALoginInTheClear()
{
    DemoServerProcess server({u"--require-tls"_s});
    QVERIFY(server.ready());
    RawClient c(server.port());
    QVERIFY(c.connected());
    c.readLine();
    c.send("CAPA\r\n");
    QCOMPARE(c.readUntil("\r\n.\r\n"),
             capa("RESP-CODES\r\nAUTH-RESP-CODE\r\nSASL CRAM-MD5 SCRAM-SHA-256\r\nSTLS\r\n"));
    c.send(Login);
    QCOMPARE(c.readLine(), Refused);
    QCOMPARE(c.readLine(), Refused);
    c.send("STLS\r\n");
    QCOMPARE(c.readLine(), Begin);
    QVERIFY2(c.encrypt(server.certificateFile()), qPrintable(c.socket.errorString()));
    c.send(Login + "QUIT\r\n");
    QCOMPARE(c.readToClose(), "+OK now send your password with PASS\r\n"
                              "+OK demo's maildrop has 6 messages (" +
                                  QByteArray::number([&] {
                                      qint64 total = 0;
                                      for (int i = 0; i < sample_.count(); ++i)
                                          total += sample_.at(i).octets.size();
                                      return total;
                                  }()) +
                                  " octets)\r\n" +
                                  "+OK Quillon demo POP3 server signing off (maildrop "
                                  "unchanged)\r\n");
    // Not told to use TLS, curl takes the best mechanism the clear allows, CRAM-MD5: the
    // password itself is never sent, so the server takes it, as Dovecot does.
    const Run plain = runCurl({url(server, u"1"_s)});
    QCOMPARE(plain.code, 0);
    QVERIFY2(server.log().contains("AUTH CRAM-MD5"), server.log().constData());
    QCOMPARE(server.stop(), 0);
}

// The first start makes the certificate and its key (mode 0600); the next one takes them
// again, unless they cannot be trusted to be the server's own.
void DemoServerTlsTest::certificateIsKeptForTheNextStart_data()
{
    // "change" names what is done to the files between the two starts, and an empty string leaves
    // them alone. "madeAgain" tells whether the second start has to make a new certificate.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("madeAgain");
    QTest::newRow("untouched") << QString() << false;
    QTest::newRow("key readable by others") << u"chmod"_s << true;
    QTest::newRow("key replaced by a link") << u"link"_s << true;
    QTest::newRow("certificate of another key") << u"other"_s << true;
    QTest::newRow("certificate garbled") << u"garble"_s << true;
}

void DemoServerTlsTest::certificateIsKeptForTheNextStart()
{
    QFETCH(QString, change);
    QFETCH(bool, madeAgain);
    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString certificateFile = data.filePath(u"demo-server-cert.pem"_s);
    const QString keyFile = data.filePath(u"demo-server-key.pem"_s);
    QByteArray first;
    QByteArray started;
    {
        DemoServerProcess server({}, data.path());
        QVERIFY(server.ready());
        QCOMPARE(server.certificateFile(), certificateFile);
        QVERIFY(server.log().contains("made a certificate for 127.0.0.1 and localhost"));
        started = server.output();
        QCOMPARE(server.stop(), 0);
    }
    first = fileBytes(certificateFile);
    const QList<QSslCertificate> made = QSslCertificate::fromData(first);
    QCOMPARE(made.size(), 1);
    // What a learner compares with a client's view: SHA-256, and MD5 for fetchmail.
    for (const auto& [name, algorithm] :
         {std::pair{QByteArray("SHA256:"), QCryptographicHash::Sha256},
          std::pair{QByteArray("MD5:"), QCryptographicHash::Md5}})
        QVERIFY2(started.contains(name + made.first().digest(algorithm).toHex(':').toUpper()),
                 started.constData());
    const auto names = made.first().subjectAlternativeNames();
    QCOMPARE(names.values(QSsl::IpAddressEntry), QStringList{u"127.0.0.1"_s});
    QCOMPARE(names.values(QSsl::DnsEntry), QStringList{u"localhost"_s});
    QVERIFY(made.first().isSelfSigned());
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(keyFile).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    const QString decoy = elsewhere.filePath(u"decoy"_s);
    if (change == u"chmod"_s) {
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther));
    } else if (change == u"link"_s) {
        QVERIFY(QFile::copy(keyFile, decoy));
        QVERIFY(QFile::setPermissions(decoy, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QFile::remove(keyFile));
        QVERIFY(QFile::link(decoy, keyFile));
    } else if (change == u"other"_s) {
        // The certificate of another run, beside this run's key.
        QTemporaryDir other;
        DemoServerProcess server({}, other.path());
        QVERIFY(server.ready());
        QVERIFY(QFile::remove(certificateFile));
        QVERIFY(QFile::copy(server.certificateFile(), certificateFile));
    } else if (change == u"garble"_s) {
        QFile file(certificateFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
    }
    const QByteArray decoyBefore = fileBytes(decoy);

    DemoServerProcess again({}, data.path());
    QVERIFY(again.ready());
    QCOMPARE(again.log().contains("made a certificate"), madeAgain);
    QCOMPARE(fileBytes(certificateFile) != first, madeAgain);
    QCOMPARE(::lstat(QFile::encodeName(keyFile).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(fileBytes(decoy), decoyBefore); // a link is replaced, never written through
    // The files in place are the ones it serves with.
    const Run retr = runCurl(curlTls(again, u"pop3s"_s, u"127.0.0.1"_s, 1));
    QVERIFY2(retr.code == 0, retr.err.constData());
    QCOMPARE(retr.out, sample_.at(0).octets);
    QCOMPARE(again.stop(), 0);
}

// Learners who reach the teacher's server by its LAN address or name verify the certificate
// for that name; --cert-names puts them in. The addresses are reached through loopback here
// (curl's --connect-to), checked as the names a learner would type.
void DemoServerTlsTest::certificateNamesForAClassroom()
{
    QTemporaryDir data;
    const QStringList named{u"--cert-names"_s, u"127.0.0.2,teacher.test"_s};
    auto retrieveAs = [](const DemoServerProcess& server, const QString& host) {
        const QString port = QString::number(server.tlsPort());
        return runCurl({u"--connect-to"_s, u"%1:%2:127.0.0.1:%2"_s.arg(host, port), u"--cacert"_s,
                        server.certificateFile(), u"pop3s://%1:%2/1"_s.arg(host, port)});
    };
    {
        DemoServerProcess plain({}, data.path());
        QVERIFY(plain.ready());
        for (const QString& host : {u"127.0.0.2"_s, u"teacher.test"_s})
            QCOMPARE(retrieveAs(plain, host).code, 60); // the peer's certificate: another host's
    }
    {
        const mode_t savedMask = ::umask(022);
        const QString folder = data.filePath(u"new"_s); // made by the server, owner-only
        DemoServerProcess server(named, folder);
        ::umask(savedMask);
        QVERIFY(server.ready());
        QVERIFY2(server.log().contains("made a certificate for 127.0.0.1, localhost, 127.0.0.2 "
                                       "and teacher.test"),
                 server.log().constData());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        const auto names =
            QSslCertificate::fromPath(server.certificateFile()).value(0).subjectAlternativeNames();
        QStringList addresses = names.values(QSsl::IpAddressEntry);
        QStringList hosts = names.values(QSsl::DnsEntry);
        addresses.sort();
        hosts.sort();
        QCOMPARE(addresses, (QStringList{u"127.0.0.1"_s, u"127.0.0.2"_s}));
        QCOMPARE(hosts, (QStringList{u"localhost"_s, u"teacher.test"_s}));
        for (const QString& host :
             {u"127.0.0.1"_s, u"localhost"_s, u"127.0.0.2"_s, u"teacher.test"_s}) {
            const Run retr = retrieveAs(server, host);
            QVERIFY2(retr.code == 0, qPrintable(host + u": "_s + QString::fromUtf8(retr.err)));
            QCOMPARE(retr.out, sample_.at(0).octets);
        }
    }
    // The next start with fewer names keeps it; one with a name it lacks makes another.
    const QString folder = data.filePath(u"new"_s);
    DemoServerProcess fewer({}, folder);
    QVERIFY(fewer.ready());
    QVERIFY(!fewer.log().contains("made a certificate"));
    QCOMPARE(fewer.stop(), 0);
    DemoServerProcess other({u"--cert-names=teacher2.test"_s}, folder);
    QVERIFY(other.ready());
    QVERIFY(other.log().contains("made a certificate for 127.0.0.1, localhost and teacher2.test"));
}

// A handshake that fails or never comes ends that connection alone, in the log, within the
// idle time-out; the server goes on serving.
void DemoServerTlsTest::troubledHandshakesAreDropped_data()
{
    // Besides being looked for in the server's log, "logged" steers the test: a text with "failed"
    // on the plain port makes the client send a plain command after the reply to STLS.
    QTest::addColumn<bool>("pop3s");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("POP3S, silent")
        << true << QByteArray() << QByteArray("no TLS handshake in time");
    QTest::newRow("POP3S, plain POP3")
        << true << QByteArray("CAPA\r\n") << QByteArray("the TLS handshake failed");
    QTest::newRow("STLS, silent") << false << QByteArray("STLS\r\n")
                                  << QByteArray("no TLS handshake in time");
    QTest::newRow("STLS, then plain POP3")
        << false << QByteArray("STLS\r\n") << QByteArray("the TLS handshake failed");
}

void DemoServerTlsTest::troubledHandshakesAreDropped()
{
    QFETCH(bool, pop3s);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, logged);
    // One second keeps the silent rows short, since their connections end when the idle time-out
    // runs out.
    DemoServerProcess server({u"--idle-timeout"_s, u"1"_s});
    QVERIFY(server.ready());
    RawClient c(pop3s ? server.tlsPort() : server.port());
    QVERIFY(c.connected());
    QByteArray expected;
    // On the plain port a greeting comes first and STLS is answered with Begin. On the POP3S port
    // "expected" stays empty, so even a greeting sent in the clear would fail the test.
    if (!pop3s) {
        c.readLine();
        expected = Begin;
    }
    c.send(sent);
    if (!pop3s && logged.contains("failed")) {
        // Begin is read before CAPA goes out, so that the server is waiting for the handshake by
        // then. Sent together with STLS, CAPA would be dropped as input behind it and the
        // handshake would not fail.
        QCOMPARE(c.readLine(), Begin);
        c.send("CAPA\r\n"); // in the clear, where the ClientHello belongs
        expected.clear();
    }
    QCOMPARE(c.readToClose(), expected);
    // The log comes from another process and may arrive after the connection has closed, so it is
    // looked at again and again until Patience runs out.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(logged), Patience);

    // A new client that gets its greeting over TLS shows that the failure did not take the server
    // with it.
    RawClient next(server.tlsPort());
    QVERIFY(next.connected());
    QVERIFY(next.encrypt(server.certificateFile()));
    QVERIFY(next.readLine().startsWith("+OK Quillon demo POP3 server ready <"));
    QCOMPARE(server.stop(), 0);
}

// RFC 1939's autologout, over TLS as in the clear, and the maildrop left as it was.
void DemoServerTlsTest::idleTimeoutUnderTls()
{
    DemoServerProcess server({u"--idle-timeout"_s, u"1"_s});
    QVERIFY(server.ready());
    RawClient c(server.tlsPort());
    QVERIFY(c.connected());
    QVERIFY(c.encrypt(server.certificateFile()));
    c.readLine();
    c.send(Login + "DELE 1\r\n");
    // The replies to USER and PASS come first, so just the end is compared: the mark set by DELE,
    // then the autologout line as the last thing before the close.
    QVERIFY(c.readToClose().endsWith(
        "+OK message 1 deleted; it goes at QUIT, and RSET brings it back before that\r\n"
        "-ERR autologout: no command for too long, closing the connection\r\n"));
    // Message 1 was marked but no QUIT followed, so it has to be there still. That curl gets in at
    // all shows that the maildrop is unlocked again.
    const Run retr = runCurl(curlTls(server, u"pop3"_s, u"127.0.0.1"_s, 1));
    QCOMPARE(retr.out, sample_.at(0).octets);
    QCOMPARE(server.stop(), 0);
}

// The maildrop lock of a classroom, and a message of megabytes with dot lines, streamed in
// pieces through TLS records.
void DemoServerTlsTest::classroomAndLargeMessageUnderTls()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"mailbox"_s));
    QByteArray large = "Subject: large\r\n\r\n";
    // The loop runs until the message has 3 MiB. Each 29th line starts with a dot, such as ".0 a
    // line of the message" and ".29 a line of the message", and needs byte-stuffing on the way
    // out.
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i)
        large += (i % 29 == 0 ? "." : "") + QByteArray::number(i) + " a line of the message\r\n";
    {
        // The block closes both files, and so writes out what is still buffered, before the server
        // reads them.
        QFile file(dir.filePath(u"mailbox/large.eml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(large);
        QFile users(dir.filePath(u"users.txt"_s));
        QVERIFY(users.open(QIODevice::WriteOnly));
        // The name ends at the first blank and the rest of the line is the password, so ann's
        // password is "pw ann" with its blank.
        users.write("ann pw ann\nben pw ben\n");
    }
    DemoServerProcess server(
        {u"--users"_s, dir.filePath(u"users.txt"_s), u"--mailbox"_s, dir.filePath(u"mailbox"_s)});
    QVERIFY(server.ready());
    RawClient first(server.tlsPort());
    QVERIFY(first.connected());
    QVERIFY(first.encrypt(server.certificateFile()));
    first.readLine();
    first.send("USER ann\r\nPASS pw ann\r\n");
    first.readLine();
    QVERIFY(first.readLine().startsWith("+OK ann's maildrop has 1 message"));
    // The second client comes in by the other port and STLS, which shows that both ports share one
    // set of maildrop locks.
    RawClient second(server.port());
    QVERIFY(second.connected());
    second.readLine();
    second.send("STLS\r\n");
    QCOMPARE(second.readLine(), Begin);
    QVERIFY(second.encrypt(server.certificateFile()));
    second.send("USER ann\r\nPASS pw ann\r\n");
    second.readLine();
    QVERIFY(second.readLine().startsWith("-ERR [IN-USE] maildrop already locked"));

    const QStringList ben{u"-u"_s, u"ben:pw ben"_s};
    // ben has a maildrop of his own and gets the message while ann's is still locked by the first
    // client.
    const Run pop3s = runCurl(ben + curlTls(server, u"pop3s"_s, u"127.0.0.1"_s, 1));
    QVERIFY2(pop3s.code == 0, pop3s.err.constData());
    QVERIFY(pop3s.out == large);
    first.send("QUIT\r\n");
    // Reading to the close waits until the server has dealt with QUIT. Without that, the curl run
    // below could log in as ann while her maildrop is still locked.
    QVERIFY(first.readToClose().startsWith("+OK"));
    const Run stls = runCurl(curlTls(server, u"pop3"_s, u"127.0.0.1"_s, 1) +
                             QStringList{u"-u"_s, u"ann:pw ann"_s});
    QVERIFY2(stls.code == 0, stls.err.constData());
    QVERIFY(stls.out == large);
    QCOMPARE(server.stop(), 0);
}

// A POP3S port that is taken: fatal when asked for, given way when only the default; a
// certificate that cannot be used is fatal.
void DemoServerTlsTest::tlsPortsAndCertificateFiles()
{
    QTemporaryDir data;
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The listener keeps it for the whole test, so the
    // server's attempt on it has to fail.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const QString held = u"127.0.0.1:%1"_s.arg(holder.serverPort());
    // Runs the server to its end and gives its exit code, or -1 when it has not ended within
    // Patience; *err is left as it was in that case. It suits starts that are expected to fail, as
    // a server that comes up would not end by itself.
    auto run = [&](const QStringList& arguments, QByteArray* err) {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the server's own files at the temporary folder, so that a run does not touch
        // those of the person who runs the tests.
        environment.insert(u"QUILLON_DIR"_s, data.path());
        p.setProcessEnvironment(environment);
        p.start(QStringLiteral(QUILLON_DEMO_SERVER_PATH), arguments);
        if (!p.waitForFinished(Patience))
            return -1;
        *err = p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray err;
    // The exit codes differ by cause: 3 for a port that cannot be had, 1 below for a certificate
    // that cannot be used.
    QCOMPARE(run({u"--listen"_s, u"127.0.0.1:0"_s, u"--tls-listen"_s, held}, &err), 3);
    QVERIFY2(err.contains("cannot listen for POP3S on " + held.toLatin1()), err.constData());
    QCOMPARE(run({u"--cert"_s, data.filePath(u"missing.pem"_s), u"--key"_s,
                  data.filePath(u"missing.key"_s)},
                 &err),
             1);
    QVERIFY2(err.contains("cannot use the certificate"), err.constData());

    // Its own certificate given with --cert and --key works as well.
    DemoServerProcess first({}, data.path());
    QVERIFY(first.ready());
    QCOMPARE(first.stop(), 0);
    DemoServerProcess given({u"--cert"_s, first.certificateFile(), u"--key"_s,
                             data.filePath(u"demo-server-key.pem"_s), u"--tls-listen"_s,
                             u"none"_s});
    QVERIFY(given.ready());
    QVERIFY(!given.output().contains("POP3S"));
    QVERIFY(given.output().contains(first.certificateFile().toLocal8Bit()));
    const Run retr =
        runCurl({u"--ssl-reqd"_s, u"--cacert"_s, first.certificateFile(), url(given, u"2"_s)});
    QCOMPARE(retr.out, sample_.at(1).octets);

    // The default POP3S port held by another program: the server starts without it.
    QTcpServer defaultHolder;
    defaultHolder.listen(QHostAddress::LocalHost, 11995); // or another program holds it
    // Started by hand and not through run(), which waits for the end of the process: this server
    // is meant to stay up until terminate().
    QProcess lenient;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUILLON_DIR"_s, data.path());
    lenient.setProcessEnvironment(environment);
    lenient.start(QStringLiteral(QUILLON_DEMO_SERVER_PATH), {u"--listen"_s, u"127.0.0.1:0"_s});
    QByteArray out;
    // Output may come in several parts, so it is gathered until the expected words are in.
    // waitForReadyRead() gives false on a time-out or when the process ends, and that ends the
    // loop too.
    while (!out.contains("STLS on") && lenient.waitForReadyRead(Patience))
        out += lenient.readAllStandardOutput();
    QVERIFY2(out.contains("STLS on") && !out.contains("POP3S"), out.constData());
    lenient.terminate();
    QVERIFY(lenient.waitForFinished(Patience));
    QVERIFY(lenient.readAllStandardError().contains("127.0.0.1:11995 is taken, so no POP3S"));
}

// The tests need an event loop but no display, so the main function is built on QCoreApplication.
// The .moc file is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(DemoServerTlsTest)
#include "DemoServerTlsTest.moc"
