#pragma once

#include "session/Winsock.h"

#include <QByteArray>
#include <QStringList>

class EventGate;

// An in-process socket: records what the client does and raises the events a server
// would cause. Events go through the EventGate like the real socket's, so an event raised
// while a handler runs (say, while its message box waits) is delivered after it.
class FakeWinsock : public Winsock {
public:
    explicit FakeWinsock(EventGate& gate) : gate_(gate) {}

    void Connect() override;
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;
    void StartTls() override;
    QString Protection() const override { return encrypted ? protection : QString(); }

    // What the client sent since the last call, and forgets it.
    QByteArray sent();

    // The connection opens: the Connect event, then the greeting (when given) as a
    // DataArrival.
    void connected(const QByteArray& greeting = {});
    // Bytes arrive: they wait in the socket and DataArrival is raised.
    void server(const QByteArray& bytes);
    // The server ends the connection: the Close event.
    void serverClose();
    // The socket fails: the Error event with a Windows Sockets number.
    void error(int number);
    // The TLS handshake is done (the Encrypted event), or failed (TlsFailed).
    void handshake();
    void handshakeFails(const QString& reason);
    // The certificate was refused in the judge's box (CertificateRefused).
    void certificateRefused(const QString& reason);

    // False while no connection is open: SendData then fails and sends nothing.
    bool open = false;
    int connectCalls = 0;
    int startTlsCalls = 0;
    bool encrypted = false;
    QString protection = QStringLiteral("TLS 1.3 · TLS_AES_256_GCM_SHA384 · CN=pop.example");
    // "Connect", "SendData", "Close" and "GetData", in the order the client made them.
    QStringList calls;

private:
    EventGate& gate_;
    QByteArray sent_;
    QByteArray waiting_;
};
