#include "ServerCertificate.h"

#include "common/FileReplacement.h"
#include "common/ProgramDirectory.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ten years: a learner trusts it once. A certificate with less than a month left is renewed.
constexpr long ValidDays = 3650;
constexpr long RenewBeforeSeconds = 30L * 24 * 3600;

struct FreeBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeKey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeX509 {
    void operator()(X509* x) const { X509_free(x); }
};
struct FreeExtension {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeX509>;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The contents of a file that is what it claims: a regular file, not a link. nullopt when
// it is missing or anything else.
std::optional<QByteArray> readPlainFile(const QString& path, struct stat* info)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    if (::fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_size < 1024 * 1024) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    ::close(fd);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

bool isAddress(const QString& name)
{
    return QHostAddress().setAddress(name);
}

// Whether the files of an earlier start can serve again: a pair that belongs together, for
// each of the names, valid for a while yet, the key the owner's alone.
bool reusable(const CertificateFiles& files, const QStringList& names)
{
    struct stat keyInfo {};
    struct stat certificateInfo {};
    const std::optional<QByteArray> keyPem = readPlainFile(files.key, &keyInfo);
    const std::optional<QByteArray> certificatePem =
        readPlainFile(files.certificate, &certificateInfo);
    if (!keyPem || !certificatePem || keyInfo.st_uid != ::geteuid() || (keyInfo.st_mode & 077) != 0)
        return false;
    const Bio keyBio(BIO_new_mem_buf(keyPem->constData(), int(keyPem->size())));
    const Bio certificateBio(
        BIO_new_mem_buf(certificatePem->constData(), int(certificatePem->size())));
    const Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const Certificate certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    if (!key || !certificate)
        return false;
    for (const QString& name : names) {
        const QByteArray text = name.toLatin1();
        const int matches = isAddress(name)
                                ? X509_check_ip_asc(certificate.get(), text.constData(), 0)
                                : X509_check_host(certificate.get(), text.constData(),
                                                  size_t(text.size()), 0, nullptr);
        if (matches != 1)
            return false;
    }
    time_t renewAt = ::time(nullptr) + RenewBeforeSeconds;
    return X509_check_private_key(certificate.get(), key.get()) == 1 &&
           X509_cmp_time(X509_get0_notAfter(certificate.get()), &renewAt) > 0;
}

// "IP:127.0.0.1,DNS:localhost,...", the subjectAltName of the names.
QByteArray alternativeNames(const QStringList& names)
{
    QStringList entries;
    for (const QString& name : names)
        entries.append((isAddress(name) ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + name);
    return entries.join(QLatin1Char(',')).toLatin1();
}

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, FreeExtension> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A P-256 key and a certificate for it and the names, signed by itself.
bool makeCertificate(const QStringList& names, Key* keyOut, Certificate* certificateOut)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate)
        return false;
    X509* x = certificate.get();
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    X509_NAME* name = X509_get_subject_name(x);
    const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    const bool built =
        X509_set_version(x, X509_VERSION_3) == 1 && serial &&
        BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) &&
        // A day back, for a clock a little behind.
        X509_gmtime_adj(X509_getm_notBefore(x), -24L * 3600) &&
        X509_time_adj_ex(X509_getm_notAfter(x), ValidDays, 0, nullptr) &&
        X509_set_pubkey(x, key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, text("Quillon demo server"), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text("localhost"), -1, -1, 0) == 1 &&
        X509_set_issuer_name(x, name) == 1 &&
        addExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
        addExtension(x, NID_ext_key_usage, "serverAuth") &&
        addExtension(x, NID_subject_key_identifier, "hash") &&
        addExtension(x, NID_subject_alt_name, alternativeNames(names).constData()) &&
        X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!built)
        return false;
    *keyOut = std::move(key);
    *certificateOut = std::move(certificate);
    return true;
}

// Puts `bytes` at `path` whole or not at all, as FileReplacement does.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode, QString* error)
{
    const int failed = replaceFile(path, bytes, mode);
    if (failed != 0)
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(failed)));
    return failed == 0;
}

QByteArray pem(const std::function<int(BIO*)>& write)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace

QStringList demoCertificateNames(const QStringList& names)
{
    QStringList all{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
    for (const QString& name : names) {
        if (!all.contains(name))
            all.append(name);
    }
    return all;
}

std::optional<CertificateFiles> demoCertificate(const QString& folder, const QStringList& names,
                                                QString* error)
{
    const QStringList all = demoCertificateNames(names);
    CertificateFiles files{QDir(folder).filePath(QLatin1String(DemoCertificateName)),
                           QDir(folder).filePath(QLatin1String(DemoKeyName))};
    makePrivateFolder(folder);
    // Several servers starting at once in one folder (a test suite, say) agree on one pair.
    const int lock =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) {
        *error = QStringLiteral("cannot open the folder %1: %2").arg(folder, systemError());
        return std::nullopt;
    }
    ::flock(lock, LOCK_EX);
    std::optional<CertificateFiles> result;
    if (reusable(files, all)) {
        result = files;
    } else {
        Key key;
        Certificate certificate;
        if (!makeCertificate(all, &key, &certificate)) {
            *error = QStringLiteral("cannot make a certificate with OpenSSL");
        } else {
            const QByteArray keyPem = pem([&](BIO* bio) {
                return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
            });
            const QByteArray certificatePem =
                pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
            if (writeFile(files.key, keyPem, 0600, error) &&
                writeFile(files.certificate, certificatePem, 0644, error)) {
                files.made = true;
                result = files;
            }
        }
    }
    ::close(lock); // and with it the lock
    return result;
}
