#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>

#include <array>
#include <optional>

// SASL (RFC 4422) as POP3's AUTH carries it (RFC 5034): the client's side of four
// mechanisms, on the messages before base64. The crypto is Qt's: HMAC, the hashes and PBKDF2.
enum class SaslMechanism { Plain, Login, CramMd5, ScramSha256 };

// In their enum's order, so that a mechanism is its own index.
inline constexpr std::array<SaslMechanism, 4> allSaslMechanisms{
    SaslMechanism::Plain, SaslMechanism::Login, SaslMechanism::CramMd5, SaslMechanism::ScramSha256};

// As CAPA's SASL line and AUTH name it: "PLAIN", "LOGIN", "CRAM-MD5", "SCRAM-SHA-256".
QLatin1StringView saslName(SaslMechanism mechanism);
// PLAIN and LOGIN carry the password itself, only base64 between it and a reader.
bool sendsPassword(SaslMechanism mechanism);

// CRAM-MD5 (RFC 2195): HMAC-MD5 of the challenge keyed with the password, 32 hexadecimal
// digits in lower case.
QByteArray cramMd5Digest(QByteArrayView challenge, QByteArrayView password);

// SCRAM-SHA-256's keys and proofs for one exchange (RFC 5802 section 3, RFC 7677).
struct ScramProof {
    QByteArray clientProof;     // ClientKey XOR HMAC(StoredKey, AuthMessage)
    QByteArray serverSignature; // HMAC(ServerKey, AuthMessage)
    QByteArray storedKey;       // H(ClientKey): what a server keeps instead of the password
};
ScramProof scramSha256(QByteArrayView password, QByteArrayView salt, int iterations,
                       QByteArrayView authMessage);

// SCRAM's name in a message: "=" and "," written as "=3D" and "=2C" (RFC 5802 section 5.1).
QByteArray scramName(QByteArrayView name);

// The mechanisms on the SASL line of a CAPA reply (RFC 2449 section 6.3), in capitals; empty
// when it has none.
QList<QByteArray> saslCapability(QByteArrayView capaReply);

// One exchange of a mechanism, from the client's side.
class SaslClient {
public:
    // What the client does not take from the server; it then cancels with "*".
    enum class Fault {
        None,
        UnexpectedChallenge, // a challenge where the mechanism expects none
        BadServerFirst,      // SCRAM: no r=, s= and i= as RFC 5802 has them
        ForeignNonce,        // SCRAM: the server's nonce does not begin with the client's
        TooManyIterations,   // SCRAM: more than MaxIterations rounds of PBKDF2 asked
        ServerError,         // SCRAM: e= in the server's last message
        BadServerSignature,  // SCRAM: v= is not the signature of a server that knows the password
    };
    // A server could ask for rounds enough to stop the window for hours; RFC 7677 asks for
    // at least 4096, and common servers use a few times that.
    static constexpr int MaxIterations = 100000;

    struct Step {
        QByteArray response; // before base64
        Fault fault = Fault::None;
    };

    // clientNonce: SCRAM's, printable without ","; made from random octets when empty.
    SaslClient(SaslMechanism mechanism, QByteArray user, QByteArray password,
               QByteArray clientNonce = {});

    SaslMechanism mechanism() const { return mechanism_; }
    // What may go with AUTH itself (RFC 5034 section 4): PLAIN's message and SCRAM's first;
    // nullopt for LOGIN and CRAM-MD5, which answer a challenge.
    std::optional<QByteArray> initialResponse() const;
    // It went with AUTH; otherwise it answers the server's first, empty challenge.
    void markInitialResponseSent() { initialSent_ = true; }
    // The answer to the server's next challenge, decoded from base64.
    Step answer(QByteArrayView challenge);
    // Of the answers so far: the one that carried the password itself (PLAIN's, LOGIN's
    // second).
    bool lastAnswerSendsPassword() const { return lastSendsPassword_; }

    // SCRAM, once the server's first message has come: what it said, and the proof sent.
    QByteArray scramSalt() const { return salt_; }
    int scramIterations() const { return iterations_; }
    QByteArray scramNonce() const { return nonce_; }
    QByteArray clientNonce() const { return clientNonce_; }
    // SCRAM: the server's signature has come and is the one expected.
    bool serverVerified() const { return serverVerified_; }

private:
    QByteArray scramClientFirstBare() const;
    Step scramServerFirst(QByteArrayView message);
    Step scramServerFinal(QByteArrayView message);

    SaslMechanism mechanism_;
    QByteArray user_;
    QByteArray password_;
    QByteArray clientNonce_;
    bool initialSent_ = false;
    int answers_ = 0; // challenges answered after the initial response
    bool lastSendsPassword_ = false;
    // SCRAM's state between its messages.
    QByteArray salt_;
    int iterations_ = 0;
    QByteArray nonce_;
    QByteArray expectedSignature_;
    bool serverVerified_ = false;
};
