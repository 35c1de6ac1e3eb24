#pragma once

#include "ui/CertificateBoxes.h"

#include <QList>
#include <QStringList>

// Records every certificate box instead of showing it; the trust question gets the answer
// set beforehand.
class RecordingCertificateBoxes : public CertificateBoxes {
public:
    struct Change {
        Notice notice;
        QString trusted;
        QString presented;
    };

    bool askTrust(const Notice& notice) override
    {
        asked.append(notice);
        return answerTrust;
    }
    void tellChanged(const Notice& notice, const QString& trusted,
                     const QString& presented) override
    {
        changes.append({notice, trusted, presented});
    }
    void showChain(const QString& description) override { chains.append(description); }

    QList<Notice> asked;
    QList<Change> changes;
    QStringList chains;
    bool answerTrust = false;
};
