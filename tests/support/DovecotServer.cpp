#include "DovecotServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The maildir belongs to this system user: Dovecot only serves mail to a uid at or above
// first_valid_uid, and refuses root.
constexpr const char* MailOwner = "mail";
constexpr int GreetingWaitMs = 10000;
constexpr int Attempts = 3;

QString dovecotProgram()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("dovecot"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("dovecot"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return program;
}

// Ports free on host a moment ago, each another; held at once so that none comes twice.
QList<quint16> freePorts(const QString& host, int count)
{
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        ports.append(probes.back()->listen(QHostAddress(host)) ? probes.back()->serverPort() : 0);
    }
    return ports;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    if (error)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}

bool giveToMailOwner(const QString& path, mode_t mode)
{
    const passwd* owner = ::getpwnam(MailOwner);
    const QByteArray name = QFile::encodeName(path);
    return owner && ::chown(name.constData(), owner->pw_uid, owner->pw_gid) == 0 &&
           ::chmod(name.constData(), mode) == 0;
}

} // namespace

DovecotServer::DovecotServer(QList<QByteArray> messages) : messages_(std::move(messages)) {}

DovecotServer::~DovecotServer()
{
    stop();
    removeFiles();
}

QString DovecotServer::user() const
{
    return QStringLiteral("learner");
}

QString DovecotServer::password() const
{
    return QStringLiteral("secret");
}

void DovecotServer::setTls(const QString& certificateFile, const QString& keyFile)
{
    certificateFile_ = certificateFile;
    keyFile_ = keyFile;
}

QString DovecotServer::host() const
{
    return certificateFile_.isEmpty() ? QStringLiteral("127.0.0.1") : tlsHost();
}

QString DovecotServer::address() const
{
    return QStringLiteral("%1:%2").arg(host()).arg(port_);
}

QString DovecotServer::tlsAddress() const
{
    return QStringLiteral("pop3s://%1:%2").arg(host()).arg(tlsPort_);
}

QString DovecotServer::logText() const
{
    QFile log(dir_ + QStringLiteral("/dovecot.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

bool DovecotServer::available()
{
    return ::geteuid() == 0 && !dovecotProgram().isEmpty() && ::getpwnam("dovenull") &&
           ::getpwnam("dovecot") && ::getpwnam(MailOwner);
}

bool DovecotServer::start(QString* error)
{
    if (process_ && process_->state() == QProcess::Running)
        return true;
    if (!available()) {
        if (error)
            *error = QStringLiteral("Dovecot cannot run here (needs root and dovecot-pop3d)");
        return false;
    }
    if (!writeFiles(error))
        return false;
    // The free port may be taken between our probe and Dovecot's bind: try another.
    QString reason;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (startOnce(&reason))
            return true;
        stop();
    }
    if (error)
        *error = reason;
    return false;
}

bool DovecotServer::writeFiles(QString* error)
{
    if (!dir_.isEmpty())
        return true;
    // Not a QTemporaryDir: Dovecot wants base_dir and all its parents mode 0755, and the
    // login and mail users must reach into it.
    QByteArray pattern =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/quillon-dovecot-XXXXXX"));
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.constData(), 0755) != 0) {
        if (error)
            *error = QStringLiteral("cannot make a directory for Dovecot");
        return false;
    }
    dir_ = QFile::decodeName(pattern);

    const QString home = dir_ + QStringLiteral("/home");
    const QString maildir = home + QStringLiteral("/Maildir");
    QDir root(dir_);
    for (const char* sub : {"state", "home/Maildir/cur", "home/Maildir/new", "home/Maildir/tmp"}) {
        if (!root.mkpath(QString::fromLatin1(sub))) {
            if (error)
                *error = QStringLiteral("cannot make %1 in %2").arg(QString::fromLatin1(sub), dir_);
            return false;
        }
    }
    // Dovecot numbers new mail in the order of the time stamps that begin the file names.
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        const QString path = QStringLiteral("%1/new/%2.M%3P%4.quillon")
                                 .arg(maildir)
                                 .arg(1000000000 + i)
                                 .arg(i)
                                 .arg(::getpid());
        if (!writeFile(path, messages_.at(i), error) || !giveToMailOwner(path, 0600))
            return false;
    }
    for (const QString& path : {maildir + QStringLiteral("/cur"), maildir + QStringLiteral("/new"),
                                maildir + QStringLiteral("/tmp"), maildir, home}) {
        if (!giveToMailOwner(path, 0700)) {
            if (error)
                *error = QStringLiteral("cannot give %1 to the user %2")
                             .arg(path, QString::fromLatin1(MailOwner));
            return false;
        }
    }

    const passwd* owner = ::getpwnam(MailOwner);
    const QByteArray line = QStringLiteral("%1:{PLAIN}%2:%3:%4::%5::\n")
                                .arg(user(), password())
                                .arg(owner->pw_uid)
                                .arg(owner->pw_gid)
                                .arg(home)
                                .toUtf8();
    return writeFile(dir_ + QStringLiteral("/passwd"), line, error);
}

bool DovecotServer::startOnce(QString* error)
{
    const QList<quint16> ports = freePorts(host(), 2);
    port_ = ports[0];
    const bool tls = !certificateFile_.isEmpty();
    tlsPort_ = tls ? ports[1] : 0;
    const passwd* owner = ::getpwnam(MailOwner);
    const QString instance =
        QStringLiteral("quillon-%1").arg(QDir(dir_).dirName().section(u'-', -1));
    // Without TLS a login in the clear is allowed; with it, Dovecot's own default holds.
    const QString security = tls ? QStringLiteral("ssl = yes\nssl_cert = <%1\nssl_key = <%2\n")
                                       .arg(certificateFile_, keyFile_)
                                 : QStringLiteral("ssl = no\ndisable_plaintext_auth = no\n");
    // CRAM-MD5 and SCRAM need the password itself, which the passwd-file keeps as PLAIN.
    const QString mechanisms = mechanisms_.isEmpty()
                                   ? QString()
                                   : QStringLiteral("auth_mechanisms = %1\n").arg(mechanisms_);
    const QString config = QStringLiteral(R"(# Written by a test; removed with it.
instance_name = %1
base_dir = %2/run
state_dir = %2/state
log_path = %2/dovecot.log
protocols = pop3
listen = %5
%7# Tests try wrong passwords on purpose; the usual two-second pause only slows them.
auth_failure_delay = 0
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = %3
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN %2/passwd
}
userdb {
  driver = passwd-file
  args = %2/passwd
}
# One login process for every connection: none is spawned while the master shuts down.
service pop3-login {
  service_count = 0
  inet_listener pop3 {
    address = %5
    port = %4
  }
  inet_listener pop3s {
    address = %5
    port = %6
    ssl = yes
  }
}
)")
                               .arg(instance, dir_)
                               .arg(owner->pw_uid)
                               .arg(port_)
                               .arg(host())
                               .arg(tlsPort_)
                               .arg(security + mechanisms);
    const QString configPath = dir_ + QStringLiteral("/dovecot.conf");
    if (!writeFile(configPath, config.toUtf8(), error))
        return false;
    QFile::remove(dir_ + QStringLiteral("/dovecot.log"));

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // A process group of its own, so that a forced stop reaches the master's children too;
    // and should the test die, its Dovecot goes with it.
    process_->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    process_->start(dovecotProgram(), {QStringLiteral("-F"), QStringLiteral("-c"), configPath});
    if (!process_->waitForStarted(5000)) {
        if (error)
            *error = QStringLiteral("cannot start dovecot: %1").arg(process_->errorString());
        return false;
    }
    return waitForGreeting(error);
}

bool DovecotServer::waitForGreeting(QString* error)
{
    const QDeadlineTimer deadline(GreetingWaitMs);
    QString reason = QStringLiteral("no greeting within %1 ms").arg(GreetingWaitMs);
    while (!deadline.hasExpired()) {
        if (process_->state() != QProcess::Running) {
            reason = QStringLiteral("dovecot ended (exit code %1): %2")
                         .arg(process_->exitCode())
                         .arg(QString::fromUtf8(process_->readAll()));
            break;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(host()), port_);
        if (probe.waitForConnected(500)) {
            QByteArray greeting;
            while (!greeting.contains("\r\n") &&
                   probe.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                greeting += probe.readAll();
            probe.abort();
            if (greeting.startsWith("+OK"))
                return true;
            reason = QStringLiteral("unexpected greeting: %1").arg(QString::fromLatin1(greeting));
            break;
        }
        process_->waitForFinished(100); // a pause that also notices Dovecot ending
    }
    if (error)
        *error = QStringLiteral("%1\n--- dovecot.log ---\n%2").arg(reason, logText());
    return false;
}

void DovecotServer::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        const pid_t master = pid_t(process_->processId());
        process_->terminate(); // SIGTERM to its pid: the master stops its own children
        if (!process_->waitForFinished(5000)) {
            ::kill(-master, SIGKILL); // the group it leads: the master and its children
            process_->waitForFinished(5000);
        }
    }
    process_.reset();
}

void DovecotServer::removeFiles()
{
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
    dir_.clear();
}
