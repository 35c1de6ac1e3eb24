#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// A connected TCP socket on its own descriptor, non-blocking, with a queue of octets not yet
// taken by the system. QTcpSocket closes both directions as soon as the client closes its
// sending side, and drops what it has not sent yet; here the end of the client's input is
// only noted, and the sending side closes when the server says so.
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

signals:
    void readable();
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
    void close(const QString& why);

    int fd_;
    QHostAddress peerAddress_;
    quint16 peerPort_ = 0;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    QByteArray queue_;
    qsizetype sent_ = 0;
    bool inputEnded_ = false;
    bool closing_ = false;
    QTimer linger_;
};
