#pragma once

#include "DemoServer.h"
#include "SmtpSession.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class Accounts;
class ClientSocket;
class TlsContext;

// One submission connection: its socket and its session. Replies are small and the input is
// read only while less than a fixed amount of them waits to be sent, so that a client that
// sends without reading holds back only itself.
class SmtpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int IdleMs = 5 * 60 * 1000; // RFC 5321 section 4.5.3.2.7
    SmtpConnection(int id, qintptr descriptor, SmtpSession::Settings settings,
                   const TlsContext* tls, LogSink sink, QObject* parent);

signals:
    void closed();

private:
    void pump();
    void log(const QString& text) const;

    int id_;
    ClientSocket* socket_;
    SmtpSession session_;
    const TlsContext* tls_;
    LogSink log_;
    QTimer idle_;
    bool closing_ = false;
};

// The submission listener: learners send each other mail with any client, and it lands in
// the maildrops of the learners named.
class SmtpServer : public QObject {
    Q_OBJECT
public:
    // Connections at once; one more is closed at once.
    static constexpr int MaxConnections = 512;

    SmtpServer(Accounts* accounts, const TlsContext* tls, LogSink log, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error, bool* inUse);
    quint16 port() const { return listener_.port(); }

private:
    void accept(int descriptor);
    bool deliver(const QList<QByteArray>& names, const QByteArray& message, QString* why);

    Accounts* accounts_;
    const TlsContext* tls_;
    LogSink log_;
    Listener listener_;
    int connections_ = 0;
    int nextId_ = 1;
};
