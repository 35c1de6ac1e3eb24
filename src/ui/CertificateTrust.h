#pragma once

#include "session/CertificateJudge.h"

class CertificateBoxes;
class MessageBoxes;
class TrustedServers;

// The window's judge of certificates the handshake could not verify: a server trusted
// before with this very certificate is let through unasked; one trusted with another
// certificate is refused, with a box that says it changed; any other is put to the user,
// whose trust is stored.
class CertificateTrust : public CertificateJudge {
public:
    CertificateTrust(TrustedServers& servers, CertificateBoxes& boxes, MessageBoxes& messages);

    bool trust(const CertificateCheck& check) override;

private:
    TrustedServers& servers_;
    CertificateBoxes& boxes_;
    MessageBoxes& messages_;
};
