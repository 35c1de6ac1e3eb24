#pragma once

#include <QByteArray>
#include <QString>

// What the window's handlers receive from the socket. Events arrive one at a time, on the
// GUI thread, and never while another handler of the window runs (see EventGate).
class WinsockEvents {
public:
    virtual ~WinsockEvents() = default;
    virtual void WinsockConnect() = 0;
    virtual void WinsockDataArrival(qint64 bytesWaiting) = 0;
    virtual void WinsockClose() = 0;           // the server ended the connection
    virtual void WinsockError(int number) = 0; // a Windows Sockets error number
    virtual void WinsockEncrypted() = 0;       // the TLS handshake is done
    // TLS could not be started, or broke off; the reason in Japanese. The connection is
    // gone, as after the Error event.
    virtual void WinsockTlsFailed(const QString& reason) = 0;
    // The certificate judge refused the server's certificate, and the user has seen why in
    // its box: the connection is gone as after TlsFailed, with the reason in Japanese.
    virtual void WinsockCertificateRefused(const QString& reason) = 0;
    // Part of a reply has come and its end has not: its next octets are most likely on
    // their way. Asked once a DataArrival has been handled.
    virtual bool WinsockReplyUnfinished() const { return false; }
};

// The session's only socket: a TCP client in the shape the handlers were written for.
// Error numbers are the Windows Sockets ones, because learners look them up.
class Winsock {
public:
    enum ErrorNumber {
        NetworkUnreachable = 10051,
        ConnectionReset = 10054,
        TimedOut = 10060,
        ConnectionRefused = 10061,
        HostUnreachable = 10065,
        HostNotFound = 11001,
        OtherFailure = 10107, // "system call failure": anything the layer below does not tell apart
    };

    virtual ~Winsock() = default;

    void setEvents(WinsockEvents* events) { events_ = events; }

    QString RemoteHost;
    quint16 RemotePort = 0;
    // The next Connect starts TLS as soon as it is connected (POP3S, RFC 8314).
    bool UseTls = false;

    // Returns at once; the outcome arrives as the Connect or the Error event.
    virtual void Connect() = 0;
    // Queues the bytes after everything sent before; false when no connection is open.
    virtual bool SendData(const QByteArray& bytes) = 0;
    // Takes every byte received and not yet taken. The bytes may share a buffer that the
    // next call reuses when nobody holds them any more: let go of them once handled.
    virtual QByteArray GetData() = 0;
    // Ends the connection at once, never raises the Close event, and succeeds on a socket
    // that is already closed or has failed.
    virtual void Close() = 0;
    // Starts TLS on the open connection, as after "+OK" to STLS (RFC 2595 section 4); the
    // Encrypted or the TlsFailed event follows.
    virtual void StartTls() = 0;
    // While encrypted: the protocol, the cipher suite and the certificate's subject, as
    // "TLS 1.3 · TLS_AES_256_GCM_SHA384 · CN=pop.example"; empty otherwise.
    virtual QString Protection() const = 0;

protected:
    WinsockEvents* events() const { return events_; }

private:
    WinsockEvents* events_ = nullptr;
};
