#include "TestCertificates.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int OpensslWaitMs = 30000;

// Both CAs sign with the same rules; a server certificate says what it is for.
QByteArray configuration(const QString& dir)
{
    QByteArray text = "[req]\ndistinguished_name = name\n[name]\n"
                      "[any]\ncommonName = supplied\n"
                      "[server]\nbasicConstraints = critical, CA:FALSE\n"
                      "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n";
    for (const char* ca : {"trusted", "unknown"}) {
        const QByteArray base = QFile::encodeName(dir) + '/' + ca;
        text += QByteArray("[") + ca + "]\n" + "database = " + base + ".index\n" +
                "new_certs_dir = " + QFile::encodeName(dir) + "\n" + "certificate = " + base +
                ".crt\n" + "private_key = " + base +
                ".key\n"
                "default_md = sha256\npolicy = any\nrand_serial = yes\n"
                "copy_extensions = copy\nunique_subject = no\nx509_extensions = server\n";
    }
    return text;
}

// A date for `openssl ca -startdate/-enddate`, some days from now.
QString daysFromNow(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days).toString(u"yyyyMMddHHmmss"_s) + u'Z';
}

QString alternativeName(const QString& host)
{
    return u"subjectAltName="_s + (QHostAddress(host).isNull() ? u"DNS:"_s : u"IP:"_s) + host;
}

// A new key for base.key, and where the certificate or request goes.
QStringList newKey(const QString& base, const QString& out)
{
    return {u"-newkey"_s, u"ec"_s,      u"-pkeyopt"_s,    u"ec_paramgen_curve:prime256v1"_s,
            u"-nodes"_s,  u"-keyout"_s, base + u".key"_s, u"-out"_s,
            base + out};
}

} // namespace

bool TestCertificates::available()
{
    return !QStandardPaths::findExecutable(u"openssl"_s).isEmpty();
}

bool TestCertificates::run(const QStringList& arguments, QString* error) const
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, arguments);
    if (openssl.waitForFinished(OpensslWaitMs) && openssl.exitStatus() == QProcess::NormalExit &&
        openssl.exitCode() == 0)
        return true;
    if (error)
        *error = u"openssl %1 failed: %2 %3"_s.arg(arguments.join(u' '), openssl.errorString(),
                                                   QString::fromLocal8Bit(openssl.readAll()));
    return false;
}

bool TestCertificates::create(QString* error)
{
    if (!dir_.isValid()) {
        if (error)
            *error = u"no temporary directory: "_s + dir_.errorString();
        return false;
    }
    QFile config(path(u"openssl.cnf"_s));
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration(dir_.path())) < 0) {
        if (error)
            *error = u"cannot write "_s + config.fileName();
        return false;
    }
    config.close();
    for (const QString& ca : {u"trusted"_s, u"unknown"_s}) {
        QFile index(path(ca + u".index"_s)); // the signed certificates' list, empty at first
        const QString name = ca == u"trusted" ? u"Quillon Test CA"_s : u"Quillon Unknown CA"_s;
        if (!index.open(QIODevice::WriteOnly) ||
            !run(QStringList{u"req"_s, u"-x509"_s, u"-config"_s, config.fileName(), u"-days"_s,
                             u"30"_s, u"-subj"_s, u"/CN="_s + name, u"-addext"_s,
                             u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                             u"keyUsage=critical,keyCertSign,cRLSign"_s} +
                     newKey(path(ca), u".crt"_s),
                 error))
            return false;
    }
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(path(u"trusted.crt"_s));
    if (authority.size() != 1) {
        if (error)
            *error = u"cannot read the test CA"_s;
        return false;
    }
    authority_ = authority.first();
    return true;
}

std::optional<TestCertificates::Issued> TestCertificates::issue(Kind kind, const QString& host,
                                                                QString* error)
{
    const QString base = path(u"server%1"_s.arg(++issued_));
    const QString named = kind == Kind::OtherHost ? u"pop.example.org"_s : host;
    const QString config = path(u"openssl.cnf"_s);
    const QStringList subject{u"-subj"_s, u"/CN="_s + named, u"-addext"_s, alternativeName(named)};
    if (kind == Kind::SelfSigned) {
        if (!run(QStringList{u"req"_s, u"-x509"_s, u"-config"_s, config, u"-days"_s, u"30"_s,
                             u"-addext"_s, u"basicConstraints=critical,CA:FALSE"_s} +
                     subject + newKey(base, u".crt"_s),
                 error))
            return std::nullopt;
    } else {
        const auto [from, to] = kind == Kind::Expired       ? std::pair{-60, -30}
                                : kind == Kind::NotYetValid ? std::pair{30, 60}
                                                            : std::pair{-1, 30};
        const QString ca = kind == Kind::UnknownIssuer ? u"unknown"_s : u"trusted"_s;
        if (!run(QStringList{u"req"_s, u"-new"_s, u"-config"_s, config} + subject +
                     newKey(base, u".csr"_s),
                 error) ||
            !run({u"ca"_s, u"-batch"_s, u"-notext"_s, u"-config"_s, config, u"-name"_s, ca,
                  u"-in"_s, base + u".csr"_s, u"-out"_s, base + u".crt"_s, u"-startdate"_s,
                  daysFromNow(from), u"-enddate"_s, daysFromNow(to)},
                 error))
            return std::nullopt;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(base + u".crt"_s);
    QFile key(base + u".key"_s);
    if (certificates.size() != 1 || !key.open(QIODevice::ReadOnly)) {
        if (error)
            *error = u"cannot read "_s + base;
        return std::nullopt;
    }
    Issued issued{base + u".crt"_s, key.fileName(), certificates.first(), QSslKey(&key, QSsl::Ec)};
    if (issued.key.isNull()) {
        if (error)
            *error = u"cannot read the key "_s + issued.keyFile;
        return std::nullopt;
    }
    return issued;
}

void TestCertificates::trustByDefault() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(authority_);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
