#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

// A server certificate that could not be verified (expired, self-signed, another host's, ...),
// put before whoever decides: the user, through a box that says what is wrong.
struct CertificateCheck {
    QString host;
    quint16 port = 0;
    QList<QSslError> errors;
    QList<QSslCertificate> chain; // the server's own certificate first
};

class CertificateJudge {
public:
    virtual ~CertificateJudge() = default;
    // true: connect all the same; false: not connected, and the user has been told why (the
    // box that asked, or the one that said the certificate changed). Asked while the
    // handshake waits, so nothing has been sent, and only when there is a certificate.
    virtual bool trust(const CertificateCheck& check) = 0;
};
