#pragma once

#include "ui/CertificateBoxes.h"

// The certificate boxes as modal dialogs over the active window.
class QtCertificateBoxes : public CertificateBoxes {
public:
    bool askTrust(const Notice& notice) override;
    void tellChanged(const Notice& notice, const QString& trusted,
                     const QString& presented) override;
    void showChain(const QString& description) override;
};
