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
    // true: connect all the same. Asked while the handshake waits: nothing has been sent.
    virtual bool trust(const CertificateCheck& check) = 0;
};
