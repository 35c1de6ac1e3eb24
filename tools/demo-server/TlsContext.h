#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct ssl_ctx_st;
using SSL_CTX = ssl_ctx_st;

// The server's side of TLS for every connection: its certificate and key, and the settings
// of OpenSSL they share.
class TlsContext {
public:
    // From PEM files; nullptr with the reason when either cannot be used or they do not
    // belong together.
    static std::unique_ptr<TlsContext> fromFiles(const QString& certificate, const QString& key,
                                                 QString* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* context() const { return context_; }
    // "SHA256:AB:CD:...", as a learner compares it with what a client shows.
    QByteArray fingerprint() const { return fingerprint_; }
    // "MD5:AB:CD:...": what fetchmail's sslfingerprint compares, without its "MD5:".
    QByteArray md5Fingerprint() const { return md5Fingerprint_; }

private:
    explicit TlsContext(SSL_CTX* context) : context_(context) {}

    SSL_CTX* context_;
    QByteArray fingerprint_;
    QByteArray md5Fingerprint_;
};

// What OpenSSL's queue of errors says, in one line, and the queue emptied.
QString tlsErrorText();
