#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// Certificates made at test time with the openssl command: a CA of the test's own and
// server certificates, each good or wrong in one of the ways a learner meets. EC P-256
// keys, which take no time to make. The files go when the object does.
class TestCertificates {
public:
    enum class Kind {
        Valid,         // signed by the CA, for the host, within its dates
        Expired,       // as Valid, but its dates ended a month ago
        NotYetValid,   // as Valid, but its dates begin in a month
        OtherHost,     // as Valid, but for pop.example.org only
        SelfSigned,    // signed by its own key
        UnknownIssuer, // signed by a second CA that nobody trusts
    };
    struct Issued {
        QString certificateFile; // PEM
        QString keyFile;         // PEM, not encrypted
        QSslCertificate certificate;
        QSslKey key;
    };

    // Makes the two CAs; false, with the reason in error, when openssl fails.
    bool create(QString* error = nullptr);
    // A server certificate of that kind for host, an IP address or a DNS name, which it
    // carries as its common name and its subject alternative name.
    std::optional<Issued> issue(Kind kind, const QString& host, QString* error = nullptr);

    QSslCertificate authority() const { return authority_; }
    // From now on every new QSslSocket of this process trusts the CA, as if the system's
    // store held it.
    void trustByDefault() const;

    static bool available(); // the openssl command is there

private:
    bool run(const QStringList& arguments, QString* error) const;
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QSslCertificate authority_;
    int issued_ = 0; // names the files of each certificate
};
