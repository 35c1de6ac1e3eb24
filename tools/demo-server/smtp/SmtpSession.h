#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

// The server side of one mail submission connection (a subset of RFC 5321: EHLO, HELO,
// MAIL, RCPT, DATA, RSET, NOOP, QUIT, and STARTTLS of RFC 3207), without any socket: bytes
// from the client go in, replies come out. A message is taken as it comes, dot-unstuffed,
// and never held beyond the size limit.
class SmtpSession {
public:
    // RFC 5321 section 4.5.3.1.4: a command line is at most 512 octets with its CR LF.
    static constexpr qsizetype MaxCommandLine = 512;
    // Section 4.5.3.1.8: at least 100 recipients must be taken; no more are.
    static constexpr int MaxRecipients = 100;
    // A client that sends nothing but errors is sent away after this many.
    static constexpr int MaxErrors = 20;

    struct Settings {
        qsizetype maxMessage = 1024 * 1024;
        bool tlsAvailable = false;
        // Whether a recipient's local part names a learner.
        std::function<bool(const QByteArray& name)> isLearner;
        // Delivers a message to the learners named; false with the reason when it cannot.
        std::function<bool(const QList<QByteArray>& names, const QByteArray& message, QString* why)>
            deliver;
    };

    explicit SmtpSession(Settings settings);

    QByteArray greeting() const;
    // Takes bytes as they arrive, cut anywhere, and gives the replies they call for.
    QByteArray receive(QByteArrayView bytes);

    // STARTTLS was answered with 220: once it is sent the connection starts TLS, and what
    // the client sent in the clear after it is dropped (RFC 3207 section 4).
    bool startingTls() const { return startingTls_; }
    void setEncrypted();
    bool encrypted() const { return encrypted_; }
    // QUIT was answered, or too many errors: the connection closes once the reply is sent.
    bool finished() const { return finished_; }

    // The learner's name in a path such as "<ann@anything>", "ann@anything" or "<ann>";
    // empty when it holds none.
    static QByteArray localPart(QByteArray path);

private:
    QByteArray command(const QByteArray& line);
    void dataLine(QByteArrayView line, QByteArray* out);
    void resetTransaction();
    QByteArray error(const QByteArray& reply);

    Settings settings_;
    QByteArray line_;      // a line not yet complete
    bool tooLong_ = false; // the line under way passed the limit
    bool greeted_ = false; // EHLO or HELO came
    bool startingTls_ = false;
    bool encrypted_ = false;
    bool finished_ = false;
    int errors_ = 0;
    bool mailGiven_ = false;
    QList<QByteArray> recipients_;
    bool inData_ = false;
    QByteArray message_;
    bool messageTooLarge_ = false;
    bool lineStart_ = true; // the next data octet begins a line
};
