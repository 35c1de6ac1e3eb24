#pragma once

#include "DovecotServer.h"
#include "TestCertificates.h"

#include <QSslSocket>
#include <QString>

#include <optional>

// For a test of Dovecot over TLS. Header-only.

// Why it cannot run here; empty when it can.
inline QString dovecotTlsUnavailable()
{
    if (!DovecotServer::available())
        return QStringLiteral("Dovecot cannot run here: needs root and the package dovecot-pop3d");
    if (!TestCertificates::available() || !QSslSocket::supportsSsl())
        return QStringLiteral("needs the openssl command and Qt's TLS backend");
    return {};
}

// A certificate for DovecotServer::tlsHost() from a CA of the test's own, which the process
// then trusts as it would the system's store; nullopt with the reason.
inline std::optional<TestCertificates::Issued> trustedDovecotIdentity(TestCertificates& ca,
                                                                      QString* error)
{
    if (!ca.create(error))
        return std::nullopt;
    std::optional<TestCertificates::Issued> identity =
        ca.issue(TestCertificates::Kind::Valid, DovecotServer::tlsHost(), error);
    if (identity)
        ca.trustByDefault();
    return identity;
}
