#include "session/CertificateText.h"

#include <QCryptographicHash>
#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

// The parts of a distinguished name a learner recognises, most telling first.
QString distinguishedName(const QSslCertificate& certificate, bool issuer)
{
    struct Part {
        QSslCertificate::SubjectInfo info;
        const char16_t* label;
    };
    static constexpr Part parts[] = {
        {QSslCertificate::CommonName, u"CN"},
        {QSslCertificate::Organization, u"O"},
        {QSslCertificate::OrganizationalUnitName, u"OU"},
        {QSslCertificate::LocalityName, u"L"},
        {QSslCertificate::StateOrProvinceName, u"ST"},
        {QSslCertificate::CountryName, u"C"},
    };
    QStringList named;
    for (const Part& part : parts) {
        const QStringList values =
            issuer ? certificate.issuerInfo(part.info) : certificate.subjectInfo(part.info);
        for (const QString& value : values)
            named.append(QString::fromUtf16(part.label) + u'=' + value);
    }
    return named.isEmpty() ? u"（名前なし）"_s : named.join(u", "_s);
}

QString dateText(const QDateTime& when)
{
    return when.toLocalTime().toString(u"yyyy/MM/dd HH:mm"_s);
}

// The host names and addresses a certificate is for: its alternative names, else its
// common name.
QString namesOf(const QSslCertificate& certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it) {
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry)
            names.append(it.value());
    }
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? u"名前なし"_s : names.join(u"、"_s);
}

QString describeProblem(const QSslError& error, const QString& host)
{
    const QSslCertificate& certificate = error.certificate();
    switch (error.error()) {
    case QSslError::CertificateExpired:
        return u"証明書の有効期限が切れています（%1 まで有効でした）"_s.arg(
            dateText(certificate.expiryDate()));
    case QSslError::CertificateNotYetValid:
        return u"証明書はまだ有効になっていません（%1 から有効です。このコンピュータの時計が"
               u"正しいかも確かめてください）"_s.arg(dateText(certificate.effectiveDate()));
    case QSslError::SelfSignedCertificate:
        return u"自己署名の証明書です：サーバが自分で作ったもので、信頼できる認証局の保証が"
               u"ありません"_s;
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return u"発行者が分かりません：このコンピュータが信頼している認証局のどれにも"
               u"たどり着けません"_s;
    case QSslError::HostNameMismatch:
        return u"別のサーバの証明書です：接続先は「%1」ですが、証明書は「%2」のものです"_s.arg(
            host, namesOf(certificate));
    default:
        return u"そのほかの問題：%1"_s.arg(error.errorString());
    }
}

} // namespace

QString certificateFingerprint(const QSslCertificate& certificate)
{
    return u"SHA256:"_s +
           QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString describeCertificate(const QSslCertificate& certificate)
{
    return u"主体（発行先）：%1\n発行者：%2\n有効期間：%3 から %4 まで\nSHA-256 指紋：%5"_s.arg(
        distinguishedName(certificate, false), distinguishedName(certificate, true),
        dateText(certificate.effectiveDate()), dateText(certificate.expiryDate()),
        certificateFingerprint(certificate));
}

QString describeCertificateChain(const QList<QSslCertificate>& chain)
{
    QStringList parts;
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QString heading = i == 0 ? u"1. サーバの証明書"_s
                                       : u"%1. %2 を発行した認証局の証明書"_s.arg(i + 1).arg(i);
        parts.append(heading + u'\n' + describeCertificate(chain[i]));
    }
    return parts.join(u"\n\n"_s);
}

QStringList describeCertificateProblems(const QList<QSslError>& errors, const QString& host)
{
    QStringList problems;
    for (const QSslError& error : errors) {
        const QString problem = describeProblem(error, host);
        if (!problems.contains(problem))
            problems.append(problem);
    }
    return problems;
}
