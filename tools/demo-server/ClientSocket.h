#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct ssl_st;
struct ssl_ctx_st;

// A connected TCP socket on its own descriptor, non-blocking, with a queue of octets not yet
// taken by the system. QTcpSocket closes both directions as soon as the client closes its
// sending side, and drops what it has not sent yet; here the end of the client's input is
// only noted, and the sending side closes when the server says so. TLS runs on the same
// descriptor through OpenSSL, non-blocking too, once startTls() is called.
class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(qintptr descriptor, QObject* parent = nullptr);
    ~ClientSocket() override;

    QHostAddress peerAddress() const { return peerAddress_; }
    quint16 peerPort() const { return peerPort_; }
    bool isOpen() const { return fd_ >= 0; }

    // Whether readable() is wanted. Off, what the client sends waits in the system, and a
    // client that sends without end is held back by TCP itself.
    void setReading(bool wanted);
    // What the client has sent, at most `max` octets; empty when nothing waits. At the end of
    // the client's input, inputEnded() turns true.
    QByteArray read(qsizetype max);
    bool inputEnded() const { return inputEnded_; }

    // Queues the octets behind those queued before; they go as fast as the system takes them.
    void write(QByteArrayView bytes);
    qsizetype bytesToWrite() const { return queue_.size() - sent_; }

    // Sends what is queued, then closes the sending side, and the socket once the client has
    // closed its side too or after a short wait. Closing at once with the client's octets
    // unread would reset the connection, and the client could lose the last replies.
    void closeWhenSent();
    // Closes at once; what is queued is dropped.
    void abort(const QString& why);
    // Closes at once with a reset (RST), as a server that crashed.
    void reset(const QString& why);

    // Starts TLS as its server: what the client sends next is the handshake. Octets queued
    // meanwhile wait for its end; encrypted() tells it, and a failed one closes the socket.
    void startTls(ssl_ctx_st* context);
    bool usesTls() const { return ssl_ != nullptr; }
    bool handshaking() const { return ssl_ && handshaking_; }
    // "TLSv1.3 TLS_AES_256_GCM_SHA384", for the log.
    QString tlsDescription() const;

signals:
    void readable();
    // The TLS handshake is done: read() and write() go through it from now on.
    void encrypted();
    // Queued octets were taken by the system.
    void written();
    // The descriptor is closed; why, for the log.
    void closed(const QString& why);

private:
    // Hands the system what it takes of the queue now.
    void send();
    // The system takes octets again.
    void flush();
    void endSending();
    // While closing: reads and drops what the client still sends, until it closes.
    void drain();
    void fail(int error);
    // Takes the handshake as far as the octets at hand allow.
    void handshake();
    QByteArray readTls(qsizetype max);
    // Octets the system (or TLS) took of these: 0 for none now, -1 after a failure that
    // closed the socket.
    qsizetype writeSome(const char* data, qsizetype size);
    // A failed OpenSSL call of `what`: closes with the reason.
    void failTls(int result, const char* what);
    void close(const QString& why);

    int fd_;
    QHostAddress peerAddress_;
    quint16 peerPort_ = 0;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    QByteArray queue_;
    qsizetype sent_ = 0;
    bool inputEnded_ = false;
    bool reading_ = false; // what setReading() asked for last
    ssl_st* ssl_ = nullptr;
    bool handshaking_ = false;
    bool closing_ = false;
    QTimer linger_;
};
