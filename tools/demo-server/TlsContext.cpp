#include "TlsContext.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

QString tlsErrorText()
{
    QStringList reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons.append(QString::fromLatin1(text));
    }
    return reasons.join(QStringLiteral("; "));
}

std::unique_ptr<TlsContext> TlsContext::fromFiles(const QString& certificate, const QString& key,
                                                  QString* error)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        *error = QStringLiteral("OpenSSL: %1").arg(tlsErrorText());
        return nullptr;
    }
    std::unique_ptr<TlsContext> tls(new TlsContext(context));
    if (SSL_CTX_use_certificate_chain_file(context, QFile::encodeName(certificate).constData()) !=
        1) {
        *error =
            QStringLiteral("cannot use the certificate %1: %2").arg(certificate, tlsErrorText());
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(key).constData(),
                                    SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        *error = QStringLiteral("cannot use the key %1 with the certificate: %2")
                     .arg(key, tlsErrorText());
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A client that closes without TLS's closing alert is the end of its input, as for plain
    // POP3; renegotiation and resumption are nothing a practice server needs.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // The socket's queue moves and grows between two tries of one write.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    const auto fingerprint = [context](const EVP_MD* hash, const char* name) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (X509_digest(SSL_CTX_get0_certificate(context), hash, digest, &size) != 1)
            return QByteArray();
        return name +
               QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex(':').toUpper();
    };
    tls->fingerprint_ = fingerprint(EVP_sha256(), "SHA256:");
    tls->md5Fingerprint_ = fingerprint(EVP_md5(), "MD5:");
    return tls;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}
