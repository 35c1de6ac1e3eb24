#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QProcess;

// A Dovecot POP3 server of its own for one test: a throw-away configuration, a passwd-file
// user and a maildir, listening on 127.0.0.1 at a free port. Needs root (Dovecot's master
// process does); tests QSKIP when available() is false.
class DovecotServer {
public:
    // messages: each the raw octets of one message with CR LF line ends, put into the
    // maildir in this order (message 1 first).
    explicit DovecotServer(QList<QByteArray> messages = {});
    ~DovecotServer(); // stops the Dovecot it started, by its pid, and removes its files
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // TLS from the next start: STLS on port(), POP3S on tlsPort(), with this certificate
    // and key (PEM files, which must name tlsHost()). Dovecot then listens on tlsHost(), not
    // on 127.0.0.1: it takes a client whose address is its own for a secure one, so a
    // client of this machine, coming from 127.0.0.1, is refused USER and PASS before TLS as
    // one from elsewhere is (Dovecot's default disable_plaintext_auth).
    void setTls(const QString& certificateFile, const QString& keyFile);
    static QString tlsHost() { return QStringLiteral("127.0.0.2"); }
    // The SASL mechanisms from the next start, as Dovecot's auth_mechanisms names them
    // ("plain login cram-md5 scram-sha-256"); Dovecot's default, plain alone, when empty.
    void setMechanisms(const QString& mechanisms) { mechanisms_ = mechanisms; }

    // Writes the configuration, starts `dovecot -F -c CONF` as a child and waits for its
    // greeting. On failure, error receives the reason and Dovecot's log.
    bool start(QString* error = nullptr);

    QString host() const; // where it listens: 127.0.0.1, or tlsHost() with TLS
    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; } // POP3S; 0 without TLS
    QString user() const;
    QString password() const;
    QString address() const;    // "<host>:<port>"
    QString tlsAddress() const; // "pop3s://<host>:<tlsPort>"
    QString logText() const;    // what Dovecot has logged so far

    static bool available();

private:
    bool startOnce(QString* error);
    bool writeFiles(QString* error);
    bool waitForGreeting(QString* error);
    void stop();
    void removeFiles();

    QList<QByteArray> messages_;
    QString dir_;
    QString certificateFile_; // empty without TLS
    QString keyFile_;
    QString mechanisms_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    std::unique_ptr<QProcess> process_;
};
