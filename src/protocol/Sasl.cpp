#include "protocol/Sasl.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <utility>

using namespace Qt::StringLiterals;

QLatin1StringView saslName(SaslMechanism mechanism)
{
    switch (mechanism) {
    case SaslMechanism::Plain:
        return "PLAIN"_L1;
    case SaslMechanism::Login:
        return "LOGIN"_L1;
    case SaslMechanism::CramMd5:
        return "CRAM-MD5"_L1;
    case SaslMechanism::ScramSha256:
        return "SCRAM-SHA-256"_L1;
    }
    return {};
}

bool sendsPassword(SaslMechanism mechanism)
{
    return mechanism == SaslMechanism::Plain || mechanism == SaslMechanism::Login;
}

QByteArray cramMd5Digest(QByteArrayView challenge, QByteArrayView password)
{
    return QMessageAuthenticationCode::hash(challenge.toByteArray(), password.toByteArray(),
                                            QCryptographicHash::Md5)
        .toHex();
}

namespace {

QByteArray hmac(QByteArrayView key, QByteArrayView message)
{
    return QMessageAuthenticationCode::hash(message.toByteArray(), key.toByteArray(),
                                            QCryptographicHash::Sha256);
}

QByteArray exclusiveOr(QByteArray a, QByteArrayView b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

// "r=...,s=...,i=..." as attribute and value, in their order; nullopt when a part is no
// "x=" pair.
std::optional<QList<std::pair<char, QByteArray>>> scramAttributes(QByteArrayView message)
{
    QList<std::pair<char, QByteArray>> out;
    for (const QByteArray& part : message.toByteArray().split(',')) {
        if (part.size() < 2 || part.at(1) != '=')
            return std::nullopt;
        out.append({part.at(0), part.mid(2)});
    }
    return out;
}

// The channel binding this client asks for: none, and it supports none ("n,,").
const QByteArray Gs2Header = QByteArrayLiteral("n,,");

} // namespace

QList<QByteArray> saslCapability(QByteArrayView capaReply)
{
    const QList<QByteArray> lines = capaReply.toByteArray().split('\n');
    // The first line is the status, and the list ends at the line ".".
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line == ".")
            break;
        QList<QByteArray> words = line.simplified().split(' ');
        if (words.first().toUpper() != "SASL")
            continue;
        words.removeFirst();
        for (QByteArray& word : words)
            word = word.toUpper();
        return words;
    }
    return {};
}

ScramProof scramSha256(QByteArrayView password, QByteArrayView salt, int iterations,
                       QByteArrayView authMessage)
{
    const QByteArray salted = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toByteArray(), salt.toByteArray(), iterations, 32);
    const QByteArray clientKey = hmac(salted, "Client Key");
    ScramProof proof;
    proof.storedKey = QCryptographicHash::hash(clientKey, QCryptographicHash::Sha256);
    proof.clientProof = exclusiveOr(clientKey, hmac(proof.storedKey, authMessage));
    proof.serverSignature = hmac(hmac(salted, "Server Key"), authMessage);
    return proof;
}

QByteArray scramName(QByteArrayView name)
{
    QByteArray out = name.toByteArray();
    return out.replace('=', "=3D").replace(',', "=2C");
}

SaslClient::SaslClient(SaslMechanism mechanism, QByteArray user, QByteArray password,
                       QByteArray clientNonce)
    : mechanism_(mechanism), user_(std::move(user)), password_(std::move(password)),
      clientNonce_(std::move(clientNonce))
{
    if (mechanism_ == SaslMechanism::ScramSha256 && clientNonce_.isEmpty()) {
        QByteArray random(18, '\0');
        QRandomGenerator::system()->generate(random.begin(), random.end());
        clientNonce_ = random.toBase64(); // printable, and no ","
    }
}

QByteArray SaslClient::scramClientFirstBare() const
{
    return "n=" + scramName(user_) + ",r=" + clientNonce_;
}

std::optional<QByteArray> SaslClient::initialResponse() const
{
    switch (mechanism_) {
    case SaslMechanism::Plain:
        // RFC 4616: no authorization identity, then the name and the password, NUL between.
        return '\0' + user_ + '\0' + password_;
    case SaslMechanism::ScramSha256:
        return Gs2Header + scramClientFirstBare();
    case SaslMechanism::Login:
    case SaslMechanism::CramMd5:
        break;
    }
    return std::nullopt;
}

SaslClient::Step SaslClient::answer(QByteArrayView challenge)
{
    lastSendsPassword_ = false;
    if (const std::optional<QByteArray> initial = initialResponse(); initial && !initialSent_) {
        // It did not go with AUTH: the server asks for it with an empty challenge.
        initialSent_ = true;
        if (!challenge.isEmpty())
            return {{}, Fault::UnexpectedChallenge};
        lastSendsPassword_ = sendsPassword(mechanism_);
        return {*initial};
    }
    const int number = answers_++;
    switch (mechanism_) {
    case SaslMechanism::Plain:
        break; // all was said in its one message
    case SaslMechanism::Login:
        // Its prompts ("Username:", "Password:") are for people; the order is what counts.
        if (number > 1)
            break;
        lastSendsPassword_ = number == 1;
        return {number == 0 ? user_ : password_};
    case SaslMechanism::CramMd5:
        if (number > 0)
            break;
        return {user_ + ' ' + cramMd5Digest(challenge, password_)};
    case SaslMechanism::ScramSha256:
        if (number == 0)
            return scramServerFirst(challenge);
        if (number == 1)
            return scramServerFinal(challenge);
        break;
    }
    return {{}, Fault::UnexpectedChallenge};
}

SaslClient::Step SaslClient::scramServerFirst(QByteArrayView message)
{
    const auto attributes = scramAttributes(message);
    if (!attributes || attributes->size() < 3 || attributes->at(0).first != 'r' ||
        attributes->at(1).first != 's' || attributes->at(2).first != 'i')
        return {{}, Fault::BadServerFirst};
    nonce_ = attributes->at(0).second;
    bool number = false;
    const int iterations = attributes->at(2).second.toInt(&number);
    const auto salt = QByteArray::fromBase64Encoding(attributes->at(1).second,
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!number || iterations < 1 || !salt || salt.decoded.isEmpty())
        return {{}, Fault::BadServerFirst};
    // Its part of the nonce comes after ours: a nonce without ours answers another exchange.
    if (!nonce_.startsWith(clientNonce_) || nonce_.size() == clientNonce_.size())
        return {{}, Fault::ForeignNonce};
    salt_ = *salt;
    iterations_ = iterations;
    if (iterations > MaxIterations)
        return {{}, Fault::TooManyIterations};
    const QByteArray withoutProof = "c=" + Gs2Header.toBase64() + ",r=" + nonce_;
    const QByteArray authMessage =
        scramClientFirstBare() + ',' + message.toByteArray() + ',' + withoutProof;
    const ScramProof proof = scramSha256(password_, salt_, iterations_, authMessage);
    expectedSignature_ = proof.serverSignature;
    return {withoutProof + ",p=" + proof.clientProof.toBase64()};
}

SaslClient::Step SaslClient::scramServerFinal(QByteArrayView message)
{
    if (message.startsWith("e="))
        return {{}, Fault::ServerError};
    if (!message.startsWith("v="))
        return {{}, Fault::BadServerSignature};
    // Extensions may follow after a ",".
    const QByteArrayView value = message.sliced(2);
    const auto signature = QByteArray::fromBase64Encoding(
        value.first(value.contains(',') ? value.indexOf(',') : value.size()).toByteArray(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || *signature != expectedSignature_)
        return {{}, Fault::BadServerSignature};
    serverVerified_ = true;
    return {}; // an empty line: the exchange is over, the outcome the server's to say
}
