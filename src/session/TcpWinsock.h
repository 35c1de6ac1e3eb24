#pragma once

#include "session/Winsock.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

#include <functional>

class CertificateJudge;
class EventGate;
class QSslSocket;

// The real socket: a Winsock on QSslSocket (Qt's OpenSSL backend), plain or TLS. Every
// event goes through the gate, so none runs while a handler of the window runs, and none
// that belongs to a connection already closed or replaced is ever delivered.
class TcpWinsock : public QObject, public Winsock {
    Q_OBJECT
public:
    explicit TcpWinsock(EventGate& gate, QObject* parent = nullptr);
    ~TcpWinsock() override;

    // How long a connect (name lookup included) may take before it fails with TimedOut.
    void setConnectTimeout(int milliseconds);
    // Asked when a server's certificate cannot be verified; without one, such a server is
    // not connected.
    void setCertificateJudge(CertificateJudge* judge) { judge_ = judge; }
    // The certificates the server presented on the current connection, its own first.
    QList<QSslCertificate> PeerCertificateChain() const;

    void Connect() override;
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;
    void StartTls() override;
    QString Protection() const override;

    // The Windows Sockets number for a failure QTcpSocket reports; detail is its error text,
    // which alone tells an unreachable network from other network failures.
    static int ErrorNumber(QAbstractSocket::SocketError error, const QString& detail);

private:
    void wire(QSslSocket* socket, quint64 connection);
    void retire();
    bool current(quint64 connection) const { return connection == connection_ && socket_; }

    void onConnected(quint64 connection);
    void onReadyRead(quint64 connection);
    void onDisconnected(quint64 connection);
    void onError(quint64 connection, QAbstractSocket::SocketError error);
    void onTimeout();
    void onEncrypted(quint64 connection);
    void onSslErrors(quint64 connection, const QList<QSslError>& errors);

    // The descriptor to read past Qt's buffer: a plain connection's, while it is open; -1
    // otherwise (TLS reads through Qt).
    int plainDescriptor() const;
    // The octets a DataArrival event offers, Qt's and those the system holds, which the
    // next GetData takes: no more, so that the event tells exactly what GetData gives.
    qint64 announce();
    // Returns once octets are waiting on a plain connection, or after this long.
    void waitForOctets(long microseconds) const;

    void watchForReset();
    void noteReset();
    void stopWatching();

    void queueDataArrival();
    void queueEnd();
    // Hands an event to the gate, tagged with the current connection.
    void queue(std::function<void()> event);

    EventGate& gate_;
    CertificateJudge* judge_ = nullptr;
    QSslSocket* socket_ = nullptr;
    QByteArray buffer_;   // what GetData reads into, see there
    bool direct_ = false; // a plain connection: GetData reads past Qt's buffer
    qint64 unread_ = 0;   // the system's octets the last DataArrival offered, see announce
    QTimer connectTimer_;
    // Numbers the connections; every queued event carries the number of its own, so an
    // event of an earlier connection is recognised and dropped.
    quint64 connection_ = 0;
    bool established_ = false;
    bool dataQueued_ = false; // a DataArrival waits in the gate; it will take every byte
    bool ended_ = false;      // the Close or Error event of this connection is queued
    bool resetSeen_ = false;
    QString certificateProblem_; // why the handshake was refused, when it was for the certificate
    int failure_ = 0;            // an error reported while connected, raised when it ends
    int watchFd_ = -1;           // a duplicate of the socket's descriptor, see watchForReset
    // The judge refused the certificate, and has told the user so.
    bool certificateRefused_ = false;
};
