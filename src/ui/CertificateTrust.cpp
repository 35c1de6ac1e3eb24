#include "ui/CertificateTrust.h"

#include "common/MessageBoxes.h"
#include "session/CertificateText.h"
#include "ui/CertificateBoxes.h"
#include "ui/TrustedServers.h"

using namespace Qt::StringLiterals;

CertificateTrust::CertificateTrust(TrustedServers& servers, CertificateBoxes& boxes,
                                   MessageBoxes& messages)
    : servers_(servers), boxes_(boxes), messages_(messages)
{
}

bool CertificateTrust::trust(const CertificateCheck& check)
{
    if (check.chain.isEmpty())
        return false; // no certificate: nothing the user could trust
    const QSslCertificate& presented = check.chain.first();
    const QString server = TrustedServers::serverName(check.host, check.port);
    const QString seen = certificateFingerprint(presented);
    const CertificateBoxes::Notice notice{server,
                                          describeCertificateProblems(check.errors, check.host),
                                          describeCertificate(presented), servers_.path()};

    // Without the list, a server trusted before that now shows another certificate would
    // look like one never met, a click away.
    if (const QString why = servers_.whyNotBelieved(); !why.isEmpty()) {
        messages_.show(MessageBoxes::Icon::Warning, why);
        return false;
    }
    if (const std::optional<QString> trusted = servers_.fingerprint(server)) {
        if (trusted->compare(seen, Qt::CaseInsensitive) == 0)
            return true;
        // Whoever answers now may not be the server trusted before: never let it through
        // on a click.
        boxes_.tellChanged(notice, *trusted, seen);
        return false;
    }
    if (!boxes_.askTrust(notice))
        return false;
    if (!servers_.trust(server, seen))
        messages_.show(
            MessageBoxes::Icon::Warning,
            u"信頼した証明書を「%1」に保存できませんでした。今回の接続だけ信頼します"_s.arg(
                servers_.path()));
    return true;
}
