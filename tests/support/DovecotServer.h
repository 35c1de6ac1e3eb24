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

    // Writes the configuration, starts `dovecot -F -c CONF` as a child and waits for its
    // greeting. On failure, error receives the reason and Dovecot's log.
    bool start(QString* error = nullptr);

    quint16 port() const { return port_; }
    QString user() const;
    QString password() const;
    QString address() const; // "127.0.0.1:<port>"
    QString logText() const; // what Dovecot has logged so far

    static bool available();

private:
    bool startOnce(QString* error);
    bool writeFiles(QString* error);
    bool waitForGreeting(QString* error);
    void stop();
    void removeFiles();

    QList<QByteArray> messages_;
    QString dir_;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> process_;
};
