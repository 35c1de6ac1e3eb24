#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <utility>

// A bare POP3 client, blocking, that reads a server's replies without our code: for
// checking the server, and for knowing what it really says.
class RawPop3 {
public:
    static constexpr int WaitMs = 15000;

    bool open(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        socket_.connectToHost(host, port);
        return socket_.waitForConnected(WaitMs);
    }
    // One reply line, CR LF included.
    QByteArray line() { return readUntil("\r\n"); }
    // A reply line and, when positive, the lines up to and including the one that is ".".
    QByteArray multiline()
    {
        QByteArray reply = line();
        if (!reply.startsWith("+OK"))
            return reply;
        for (;;) {
            const QByteArray next = line();
            reply += next;
            if (next == ".\r\n" || !next.endsWith("\r\n"))
                return reply;
        }
    }
    QByteArray command(const QByteArray& text)
    {
        send(text);
        return line();
    }
    QByteArray multilineCommand(const QByteArray& text)
    {
        send(text);
        return multiline();
    }
    void send(const QByteArray& text)
    {
        socket_.write(text + "\r\n");
        socket_.flush();
    }
    bool closedByServer()
    {
        return socket_.state() == QAbstractSocket::UnconnectedState ||
               socket_.waitForDisconnected(WaitMs);
    }

private:
    QByteArray readUntil(const QByteArray& end)
    {
        const QDeadlineTimer deadline(WaitMs);
        qsizetype at;
        while ((at = buffer_.indexOf(end)) < 0) {
            if (deadline.hasExpired() || !socket_.waitForReadyRead(int(deadline.remainingTime())))
                return std::exchange(buffer_, {}); // what came, for the failure message
            buffer_ += socket_.readAll();
        }
        QByteArray piece = buffer_.left(at + end.size());
        buffer_.remove(0, piece.size());
        return piece;
    }

    QTcpSocket socket_;
    QByteArray buffer_;
};
