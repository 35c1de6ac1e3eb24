#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the server's TLS certificate and its private key are, as PEM files.
struct CertificateFiles {
    QString certificate;
    QString key;
    bool made = false; // made by this start, not found from an earlier one
};

// The practice server's own certificate in `folder`: self-signed for 127.0.0.1, localhost
// and `names` (the addresses and host names a classroom uses), made on the first start and
// reused later, so that a learner who trusted it once is not asked again. One that is
// unusable (unreadable, not for every one of these names, expiring, a key that others may
// read or a link in place of the key) is made afresh. nullopt with the reason when the files
// cannot be written.
std::optional<CertificateFiles> demoCertificate(const QString& folder, const QStringList& names,
                                                QString* error);

// The names of that certificate: 127.0.0.1, localhost, then `names`.
QStringList demoCertificateNames(const QStringList& names);

// The file names demoCertificate() uses in its folder.
inline constexpr char DemoCertificateName[] = "demo-server-cert.pem";
inline constexpr char DemoKeyName[] = "demo-server-key.pem";
