#pragma once

#include <QString>
#include <QStringList>

// The modal boxes about a server's certificate. The real ones are Qt dialogs titled
// "Quillon"; tests answer them.
class CertificateBoxes {
public:
    // What a box about one certificate tells.
    struct Notice {
        QString server;         // "host:port"
        QStringList problems;   // what is wrong, in plain words, one a line
        QString certificate;    // subject, issuer, validity and fingerprint
        QString trustedServers; // the file where trusted certificates are kept
    };

    virtual ~CertificateBoxes() = default;
    // The certificate could not be verified: 接続しない (the default) or この証明書を信頼して
    // 接続; true for the second.
    virtual bool askTrust(const Notice& notice) = 0;
    // The server presents another certificate than the one trusted for it: it is not
    // connected, and the box says so with both fingerprints.
    virtual void tellChanged(const Notice& notice, const QString& trusted,
                             const QString& presented) = 0;
    // The certificates of the current connection, in a read-only window.
    virtual void showChain(const QString& description) = 0;
};
