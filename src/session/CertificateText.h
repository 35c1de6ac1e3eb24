#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

// What a learner is shown of a certificate: names, dates and a fingerprint in words, not
// the certificate's encoding.

// "SHA256:" and the SHA-256 digest of the certificate in colon-separated upper-case hex, the
// digits `openssl x509 -noout -fingerprint -sha256` prints, so the two can be compared by eye.
QString certificateFingerprint(const QSslCertificate& certificate);

// Subject, issuer, validity and fingerprint, a line each.
QString describeCertificate(const QSslCertificate& certificate);

// Every certificate of a chain, the server's own first, each under a heading that says
// which it is.
QString describeCertificateChain(const QList<QSslCertificate>& chain);

// What is wrong, in plain words, a line for each kind of fault; host is the name connected
// to, which a certificate for another host does not carry.
QStringList describeCertificateProblems(const QList<QSslError>& errors, const QString& host);
