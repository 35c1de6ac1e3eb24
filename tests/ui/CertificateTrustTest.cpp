#include "ui/CertificateTrust.h"

#include "session/CertificateText.h"
#include "support/RecordingCertificateBoxes.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "ui/QtCertificateBoxes.h"
#include "ui/TrustedServers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Kind = TestCertificates::Kind;

namespace {

// Every certificate is requested for this name, and check() verifies against it unless told
// otherwise. The literal host names in the expected texts have to change with it.
const QString host = u"pop.example"_s;
constexpr quint16 port = 995;

// Gives 0 when the path cannot be examined, so a missing file fails a comparison with 0600 instead
// of passing unnoticed.
mode_t modeOf(const QString& path)
{
    // The word struct is needed here, since stat is also the name of the function called below.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a regular
    // file's 0100600 becomes 0600, a folder's 040700 becomes 0700.
    return info.st_mode & 07777;
}

// What openssl itself calls the certificate's SHA-256 fingerprint.
QString opensslFingerprint(const QString& certificateFile)
{
    // Asking the command line tool gives a value that does not come from the program's own
    // fingerprint code, so the two can be held against each other.
    QProcess openssl;
    openssl.start(u"openssl"_s, {u"x509"_s, u"-in"_s, certificateFile, u"-noout"_s,
                                 u"-fingerprint"_s, u"-sha256"_s});
    // False both when openssl could not be started and when it took over 30 seconds. The empty
    // result then makes the caller's comparison fail.
    if (!openssl.waitForFinished(30000))
        return {};
    const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    // Keeps what follows the first equals sign, so "sha256 Fingerprint=AB:CD" gives "AB:CD".
    // Without such a sign indexOf is -1, the start becomes 0 and the whole line is returned.
    return line.mid(line.indexOf(u'=') + 1);
}

// A judge over a trusted-servers file in a folder of the test's own, as the window has it.
struct Judge {
    explicit Judge(const QString& path) : servers(path), trust(servers, boxes, messages) {}

    // True means the handshake may go on. The faults are not made up by the caller: Qt verifies
    // the chain for the name in `to`, with the server's own certificate first in the list, and the
    // result is passed to the judge with the chain.
    bool check(const QList<QSslCertificate>& chain, const QString& to = host, quint16 on = port)
    {
        return trust.trust({to, on, QSslCertificate::verify(chain, to), chain});
    }

    TrustedServers servers;
    RecordingCertificateBoxes boxes;
    RecordingMessageBoxes messages;
    // Has to stay the last member: it is built from the three above, and members are initialised
    // in the order of declaration, whatever the constructor's list says.
    CertificateTrust trust;
};

} // namespace

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH store and
// check the kind column.
Q_DECLARE_METATYPE(TestCertificates::Kind)

class CertificateTrustTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void problemsAreToldInPlainWords_data();
    void problemsAreToldInPlainWords();
    void trustIsStoredAndReused();
    void changedCertificateIsRefused();
    void noCertificateIsNeverTrusted();

    void serverNames_data();
    void serverNames();
    void fileKeepsOtherLinesAndStaysOwnerOnly();
    void fileOthersMayChangeIsNotBelieved_data();
    void fileOthersMayChangeIsNotBelieved();
    void trustsAtOnceAreAllKept();

    void chainIsDescribedCertificateByCertificate();
    void realBoxRefusesUnlessTrustIsChosen();
    void realChangedBoxOffersNoTrust();
    void realChainWindowIsReadOnly();

private:
    // One certificate of each kind for the host, made once; fresh ones on request.
    TestCertificates::Issued issued(Kind kind);
    // Unlike issued(), makes a new certificate at each call, for a test that needs two different
    // ones of the same kind.
    TestCertificates::Issued freshlyIssued(Kind kind);
    // Two folders below the temporary one, neither of which init creates. A test that writes the
    // file by hand must make them first; otherwise storing trust has to.
    QString trustFile() const { return dir_->filePath(u"config/quillon/trusted-servers"_s); }

    TestCertificates certificates_;
    // Outlives the single test: init does not clear it, so a kind made for one slot is handed to
    // later ones unchanged.
    std::map<Kind, TestCertificates::Issued> issued_;
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and the
    // trust file in it.
    std::unique_ptr<QTemporaryDir> dir_;
};

void CertificateTrustTest::initTestCase()
{
    // A skip in initTestCase skips all the test functions of the class, also those that need no
    // certificate.
    if (!TestCertificates::available())
        QSKIP("the openssl command makes the certificates");
    QString error;
    QVERIFY2(certificates_.create(&error), qPrintable(error));
    // The test CA stands for the system's store, as a real CA would.
    certificates_.trustByDefault();
}

void CertificateTrustTest::init()
{
    // Runs before each data row too, so no row sees trust stored by an earlier one.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

TestCertificates::Issued CertificateTrustTest::issued(Kind kind)
{
    // Made on first use, so a run of one slot creates just the kinds it asks for. The caller gets
    // a copy and cannot change the shared entry.
    if (!issued_.count(kind))
        issued_.emplace(kind, freshlyIssued(kind));
    return issued_.at(kind);
}

TestCertificates::Issued CertificateTrustTest::freshlyIssued(Kind kind)
{
    QString error;
    const auto made = certificates_.issue(kind, host, &error);
    // QVERIFY2 cannot be used here, because it leaves the function with a plain return and this
    // one must return a value. qFatal ends the whole run with openssl's reason.
    if (!made)
        qFatal("%s", qPrintable(error));
    return *made;
}

void CertificateTrustTest::problemsAreToldInPlainWords_data()
{
    QTest::addColumn<Kind>("kind");
    // The texts are beginnings, not whole messages; the test compares them with startsWith. The
    // number of problems must match exactly, so a second fault reported for a row fails it.
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("expired") << Kind::Expired << QStringList{u"証明書の有効期限が切れています"_s};
    QTest::newRow("not yet valid")
        << Kind::NotYetValid << QStringList{u"証明書はまだ有効になっていません"_s};
    QTest::newRow("self-signed") << Kind::SelfSigned << QStringList{u"自己署名の証明書です"_s};
    QTest::newRow("unknown issuer")
        << Kind::UnknownIssuer << QStringList{u"発行者が分かりません"_s};
    QTest::newRow("another host's")
        << Kind::OtherHost
        << QStringList{
               u"別のサーバの証明書です：接続先は「pop.example」ですが、証明書は「pop.example.org」"
               u"のものです"_s};
}

// Each fault OpenSSL finds is put to the user once, in words, with the certificate beside
// it; refused, nothing is stored and the handshake is not let through.
void CertificateTrustTest::problemsAreToldInPlainWords()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, problems);
    const TestCertificates::Issued server = issued(kind);
    Judge judge(trustFile());
    // answerTrust is left at its default, which refuses. The CA follows the server's certificate
    // as it would in a handshake, so the unknown-issuer row fails although an authority is present
    // in the chain.
    QVERIFY(!judge.check({server.certificate, certificates_.authority()}));

    // One box for the connection, however many problems it lists.
    QCOMPARE(judge.boxes.asked.size(), 1);
    const CertificateBoxes::Notice& notice = judge.boxes.asked[0];
    QCOMPARE(notice.server, u"pop.example:995"_s);
    // Compared before the loop because a failure here leaves the test, and the loop indexes both
    // lists by the expected count.
    QCOMPARE(notice.problems.size(), problems.size());
    for (qsizetype i = 0; i < problems.size(); ++i)
        QVERIFY2(notice.problems[i].startsWith(problems[i]), qPrintable(notice.problems[i]));
    const QSslCertificate& c = server.certificate;
    QVERIFY(notice.certificate.contains(u"主体（発行先）：CN="_s +
                                        c.subjectInfo(QSslCertificate::CommonName).value(0)));
    QVERIFY(notice.certificate.contains(u"発行者：CN="_s +
                                        c.issuerInfo(QSslCertificate::CommonName).value(0)));
    // Qt holds the expiry date in UTC and the box shows local time. Converting here in the same
    // way lets the test pass in whatever time zone it runs.
    QVERIFY(notice.certificate.contains(
        c.expiryDate().toLocalTime().toString(u"yyyy/MM/dd HH:mm"_s) + u" まで"_s));
    QVERIFY(notice.certificate.contains(u"SHA-256 指紋：SHA256:"_s +
                                        opensslFingerprint(server.certificateFile)));
    QCOMPARE(notice.trustedServers, trustFile());
    // Refusing leaves not even an empty file behind, although the notice above already names its
    // path.
    QVERIFY(!QFile::exists(trustFile()));
    QVERIFY(judge.messages.boxes.isEmpty());
}

void CertificateTrustTest::trustIsStoredAndReused()
{
    const TestCertificates::Issued server = issued(Kind::SelfSigned);
    {
        // The inner block ends this judge before the next one is made, so what the later one knows
        // can have come only from the file.
        Judge judge(trustFile());
        judge.boxes.answerTrust = true;
        QVERIFY(judge.check({server.certificate}));
        QCOMPARE(judge.boxes.asked.size(), 1);
        QVERIFY(judge.messages.boxes.isEmpty());
    }
    // The line names the server and the digits openssl prints for the certificate.
    QCOMPARE(testfiles::readFile(trustFile()),
             "pop.example:995 SHA256:" + opensslFingerprint(server.certificateFile).toLatin1() +
                 '\n');
    // Owner-only modes for the file and, on the next line, for the folder that storing had to
    // create. The casts give both sides of the comparison the same type.
    QCOMPARE(modeOf(trustFile()), mode_t(0600));
    QCOMPARE(modeOf(QFileInfo(trustFile()).path()), mode_t(0700));

    // At the next start the same certificate passes unasked; the name's letter case does not
    // matter, the port does.
    Judge later(trustFile());
    QVERIFY(later.check({server.certificate}));
    QVERIFY(later.check({server.certificate}, u"POP.Example"_s));
    // Tested before the check on port 110, which adds a question of its own. Up to here two
    // connections have passed without one.
    QVERIFY(later.boxes.asked.isEmpty());
    // The stored key is "pop.example:995", so 110 makes another server of it. The user is asked,
    // and the recorder's default answer refuses.
    QVERIFY(!later.check({server.certificate}, host, 110));
    QCOMPARE(later.boxes.asked.size(), 1);
    QCOMPARE(later.boxes.asked[0].server, u"pop.example:110"_s);
}

// A trusted server that presents another certificate may be someone else: not connected,
// and the box shows what was trusted and what came, with no way to trust it there.
void CertificateTrustTest::changedCertificateIsRefused()
{
    const TestCertificates::Issued first = issued(Kind::SelfSigned);
    // Same kind, same host and the same fault as the first, so the certificate itself is the one
    // thing that changed.
    const TestCertificates::Issued second = freshlyIssued(Kind::SelfSigned);
    // Guards the test's own premise: were both the same certificate, acceptance would be correct
    // and the rest would prove nothing.
    QVERIFY(first.certificate != second.certificate);
    {
        Judge judge(trustFile());
        judge.boxes.answerTrust = true;
        QVERIFY(judge.check({first.certificate}));
    }
    // Kept as bytes, to show further down that the refusal left the file exactly as it was.
    const QByteArray stored = testfiles::readFile(trustFile());

    Judge judge(trustFile());
    judge.boxes.answerTrust = true; // were it asked, it would trust: it must not be asked
    QVERIFY(!judge.check({second.certificate}));
    QVERIFY(judge.boxes.asked.isEmpty());
    QCOMPARE(judge.boxes.changes.size(), 1);
    const RecordingCertificateBoxes::Change& change = judge.boxes.changes[0];
    QCOMPARE(change.trusted, u"SHA256:"_s + opensslFingerprint(first.certificateFile));
    QCOMPARE(change.presented, u"SHA256:"_s + opensslFingerprint(second.certificateFile));
    QCOMPARE(change.notice.server, u"pop.example:995"_s);
    // The notice describes the certificate that came now, not the one trusted earlier; the earlier
    // one appears as a fingerprint only.
    QVERIFY(change.notice.certificate.contains(change.presented));
    QCOMPARE(testfiles::readFile(trustFile()), stored);
    // A certificate that passes verification never reaches the judge; the trusted one
    // still passes.
    QVERIFY(judge.check({first.certificate}));
}

void CertificateTrustTest::noCertificateIsNeverTrusted()
{
    Judge judge(trustFile());
    judge.boxes.answerTrust = true;
    // Calls the judge directly, since check() would work out the faults from a chain and here
    // there is none. With an empty chain there is nothing to trust, so the willing answer above
    // must not even be asked for.
    QVERIFY(!judge.trust.trust({host, port, {QSslError(QSslError::NoPeerCertificate)}, {}}));
    QVERIFY(judge.boxes.asked.isEmpty());
    QVERIFY(!QFile::exists(trustFile()));
}

void CertificateTrustTest::serverNames_data()
{
    QTest::addColumn<QString>("hostName");
    // An int because the plain numbers in the rows are ints, and the streamed type must match the
    // column's. The test narrows it to quint16.
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("host name, lower case") << u"POP.Example.JP"_s << 995 << u"pop.example.jp:995"_s;
    QTest::newRow("IPv4") << u"127.0.0.1"_s << 11995 << u"127.0.0.1:11995"_s;
    // The brackets keep the colon before the port apart from those inside the address.
    QTest::newRow("IPv6 in brackets") << u"::1"_s << 995 << u"[::1]:995"_s;
}

void CertificateTrustTest::serverNames()
{
    QFETCH(QString, hostName);
    QFETCH(int, portNumber);
    QFETCH(QString, name);
    QCOMPARE(TrustedServers::serverName(hostName, quint16(portNumber)), name);
}

void CertificateTrustTest::fileKeepsOtherLinesAndStaysOwnerOnly()
{
    QVERIFY(QDir().mkpath(QFileInfo(trustFile()).path()));
    // Awkward on purpose: a comment line, a CRLF ending, an old entry in the middle and a last
    // line with no line end.
    testfiles::writeFile(trustFile(), "# kept by hand\r\n"
                                      "pop.other:995 SHA256:AA:BB\n"
                                      "pop.example:995 SHA256:OLD\n"
                                      "[::1]:995 SHA256:CC:DD");
    // Mode 0644. Others may read the file but not write to it, and that is enough for its lines to
    // be believed.
    QVERIFY(QFile::setPermissions(trustFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther));
    TrustedServers servers(trustFile());
    QCOMPARE(servers.fingerprint(u"pop.other:995"_s), u"SHA256:AA:BB"_s);
    QCOMPARE(servers.fingerprint(u"[::1]:995"_s), u"SHA256:CC:DD"_s);
    // The port belongs to the key, so a host known at 995 is unknown at 110; nullopt tells this
    // from an entry with some value.
    QCOMPARE(servers.fingerprint(u"pop.other:110"_s), std::nullopt);

    QVERIFY(servers.trust(u"pop.example:995"_s, u"SHA256:NEW"_s));
    // The old pop.example line is gone and the new one stands last. The other lines keep their
    // order, CRLF has become LF, and the unfinished last line was ended, so the new entry does not
    // run on from it.
    QCOMPARE(testfiles::readFile(trustFile()), "# kept by hand\n"
                                               "pop.other:995 SHA256:AA:BB\n"
                                               "[::1]:995 SHA256:CC:DD\n"
                                               "pop.example:995 SHA256:NEW\n");
    QCOMPARE(servers.fingerprint(u"pop.example:995"_s), u"SHA256:NEW"_s);
    // Replaced by a file of mode 0600, with no temporary file left beside it.
    QCOMPARE(modeOf(trustFile()), mode_t(0600));
    // Hidden files are listed too, so a leftover with a leading dot would be found.
    QCOMPARE(QDir(QFileInfo(trustFile()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"trusted-servers"_s});
}

void CertificateTrustTest::fileOthersMayChangeIsNotBelieved_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("mend");
    QTest::newRow("writable by the group")
        << u"mode 0620"_s
        << u"は、ほかのユーザにも書き込みを許す設定（0620）になっているため使いません。"_s
        << u"「chmod 600 %1」で直してから"_s;
    QTest::newRow("writable by anyone")
        << u"mode 0606"_s
        << u"は、ほかのユーザにも書き込みを許す設定（0606）になっているため使いません。"_s
        << u"「chmod 600 %1」で直してから"_s;
    QTest::newRow("another user's")
        << u"owner"_s << u"は、ほかのユーザ（nobody）の持ち物になっているため使いません。"_s
        << u"「sudo chown root %1」で直してから"_s;
    QTest::newRow("a directory") << u"directory"_s << u"はフォルダになっているため使いません。"_s
                                 << u"「%1」を取り除いてから"_s;
}

// A line there lets a server through unasked, and a changed certificate is refused only by
// what the file says: a file someone else may have written is neither believed nor
// rewritten, and without it no server is put to the user as one never met. A box says why,
// and how to mend it.
void CertificateTrustTest::fileOthersMayChangeIsNotBelieved()
{
    QFETCH(QString, what);
    QFETCH(QString, why);
    QFETCH(QString, mend);
    const TestCertificates::Issued server = issued(Kind::SelfSigned);
    const QByteArray line =
        "pop.example:995 " + certificateFingerprint(server.certificate).toLatin1() + '\n';
    QVERIFY(QDir().mkpath(QFileInfo(trustFile()).path()));
    if (what == u"directory") {
        QVERIFY(QDir().mkdir(trustFile()));
    } else {
        testfiles::writeFile(trustFile(), line);
        const mode_t mode = what == u"mode 0620" ? 0620 : what == u"mode 0606" ? 0606 : 0600;
        QCOMPARE(::chmod(QFile::encodeName(trustFile()).constData(), mode), 0);
        if (what == u"owner") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QCOMPARE(::chown(QFile::encodeName(trustFile()).constData(), 65534, 65534), 0);
        }
    }

    Judge judge(trustFile());
    judge.boxes.answerTrust = true;
    QVERIFY(!judge.check({server.certificate}));
    QVERIFY(judge.boxes.asked.isEmpty());
    QCOMPARE(
        judge.messages.texts(),
        QStringList{u"信頼した証明書の一覧「"_s + trustFile() + u"」"_s + why +
                    u"この一覧がなければ、前に信頼したサーバの証明書が変わったことに気づけないた"
                    u"め、接続しません。"_s +
                    mend.arg(trustFile()) + u"、接続し直してください。"_s});
    if (what != u"directory")
        QCOMPARE(testfiles::readFile(trustFile()), line);
}

// Two windows that trust servers at the same moment, each in a process of its own: every
// trust is kept, none overwritten by the other's rewrite.
void CertificateTrustTest::trustsAtOnceAreAllKept()
{
    constexpr int Each = 150;
    QVERIFY(QDir().mkpath(QFileInfo(trustFile()).path()));
    QList<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            TrustedServers servers(trustFile());
            int failed = 0;
            for (int i = 0; i < Each; ++i)
                failed += !servers.trust(u"pop%1-%2.example:995"_s.arg(c).arg(i), u"SHA256:AA"_s);
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.append(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const TrustedServers servers(trustFile());
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < Each; ++i)
            QCOMPARE(servers.fingerprint(u"pop%1-%2.example:995"_s.arg(c).arg(i)), u"SHA256:AA"_s);
    }
    QCOMPARE(testfiles::readFile(trustFile()).count('\n'), 2 * Each);
    QCOMPARE(QDir(QFileInfo(trustFile()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"trusted-servers"_s});
}

void CertificateTrustTest::chainIsDescribedCertificateByCertificate()
{
    const TestCertificates::Issued server = issued(Kind::Valid);
    const QSslCertificate& ca = certificates_.authority();
    const QString text = describeCertificateChain({server.certificate, ca});
    // Numbered from 1, with a blank line between certificates, and the second heading points back
    // by number to the certificate it issued.
    QCOMPARE(text, u"1. サーバの証明書\n"_s + describeCertificate(server.certificate) +
                       u"\n\n2. 1 を発行した認証局の証明書\n"_s + describeCertificate(ca));
    // Four lines for each certificate. The CA signed itself, so its subject and its issuer read
    // the same.
    QCOMPARE(describeCertificate(ca).split(u'\n').size(), 4);
    QVERIFY(describeCertificate(ca).startsWith(u"主体（発行先）：CN=Quillon Test CA\n"
                                               u"発行者：CN=Quillon Test CA\n有効期間："_s));
    // A verified chain has nothing to tell.
    QVERIFY(QSslCertificate::verify({server.certificate, ca}, host).isEmpty());
}

// Enter and Esc keep the default, 接続しない; only the trust button lets the server through.
void CertificateTrustTest::realBoxRefusesUnlessTrustIsChosen()
{
    const CertificateBoxes::Notice notice{u"pop.example:995"_s,
                                          {u"自己署名の証明書です"_s},
                                          describeCertificate(issued(Kind::SelfSigned).certificate),
                                          trustFile()};
    QtCertificateBoxes boxes;
    // The same box is opened three times, once for each way of answering, so an answer left over
    // from the last time would show.
    const QList<std::pair<QString, bool>> answers{
        {u"Enter"_s, false}, {u"Esc"_s, false}, {u"trust"_s, true}};
    for (const auto& [how, trusted] : answers) {
        QStringList buttons;
        QString shown;
        // Set before askTrust, which does not return while the box is open; the timer then fires
        // inside the box's own event loop. `how` is copied by name because a structured binding
        // cannot be captured by reference in every C++ standard.
        QTimer::singleShot(0, [&, how = how] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons())
                buttons.append(b->text());
            // Both parts are joined, so the checks below do not depend on which of them carries a
            // given line.
            shown = box->text() + box->informativeText();
            QCOMPARE(box->defaultButton()->text(), u"接続しない"_s);
            // The key goes to the box, not to a button, so the default button has to be what
            // answers it.
            if (how == u"Enter")
                QTest::keyClick(box, Qt::Key_Return);
            else if (how == u"Esc")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->findChild<QPushButton*>(u"trust"_s)->click();
        });
        QCOMPARE(boxes.askTrust(notice), trusted);
        QCOMPARE(buttons.size(), 2);
        QVERIFY(buttons.contains(u"この証明書を信頼して接続"_s));
        QVERIFY(shown.contains(u"pop.example:995"_s));
        QVERIFY(shown.contains(u"・自己署名の証明書です"_s));
        QVERIFY(shown.contains(notice.certificate));
    }
}

void CertificateTrustTest::realChangedBoxOffersNoTrust()
{
    const CertificateBoxes::Notice notice{
        u"pop.example:995"_s, {}, u"主体（発行先）：CN=x"_s, trustFile()};
    QtCertificateBoxes boxes;
    // Filled by the timer's function while the box is open and read after tellChanged returns,
    // when the box may no longer exist.
    QStringList buttons;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text());
        shown = box->text() + box->informativeText();
        QTest::keyClick(box, Qt::Key_Return);
    });
    boxes.tellChanged(notice, u"SHA256:AA:BB"_s, u"SHA256:CC:DD"_s);
    // A single button, which Enter presses. There is no answer to give, so tellChanged has no
    // result to check.
    QCOMPARE(buttons.size(), 1);
    QVERIFY(shown.contains(u"変わっている"_s));
    // The trusted fingerprint comes first and the presented one second; swapping the two arguments
    // would fail here.
    QVERIFY(shown.contains(u"前に信頼した証明書の指紋：\nSHA256:AA:BB"_s));
    QVERIFY(shown.contains(u"今回の証明書の指紋：\nSHA256:CC:DD"_s));
    QVERIFY(shown.contains(trustFile()));
}

void CertificateTrustTest::realChainWindowIsReadOnly()
{
    QtCertificateBoxes boxes;
    QString chain;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        auto* text = dialog->findChild<QPlainTextEdit*>(u"chain"_s);
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        // Copied before Esc closes the window, as the text box may be gone once showChain returns.
        chain = text->toPlainText();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    boxes.showChain(u"1. サーバの証明書\n主体（発行先）：CN=x"_s);
    QCOMPARE(chain, u"1. サーバの証明書\n主体（発行先）：CN=x"_s);
}

// Supplies main() with a QApplication. The moc file is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(CertificateTrustTest)
#include "CertificateTrustTest.moc"
