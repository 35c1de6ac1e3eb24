#pragma once

// Clients of the demo server for its tests: curl's pop3:// and pop3s:// as an independent
// peer, and a raw one that knows nothing of POP3 but can start TLS.

#include "DemoServerProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include <utility>

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline Run runCurl(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("curl"),
            QStringList{QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30"),
                        QStringLiteral("-u"), QStringLiteral("demo:demo")} +
                arguments);
    Run run;
    if (!p.waitForFinished(40000))
        return run;
    run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

inline QString url(const DemoServerProcess& server, const QString& path = QString())
{
    return QStringLiteral("pop3://127.0.0.1:%1/%2").arg(server.port()).arg(path);
}

// A client with no POP3 knowledge at all: bytes out, bytes in.
class RawClient {
public:
    explicit RawClient(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return socket.waitForConnected(Patience); }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Everything received up to and including `end`; what follows stays for the next call.
    QByteArray readUntil(const QByteArray& end)
    {
        while (!buffer.contains(end)) {
            if (!socket.waitForReadyRead(Patience))
                break;
            buffer += socket.readAll();
        }
        const qsizetype at = buffer.indexOf(end);
        if (at < 0)
            return std::exchange(buffer, QByteArray());
        QByteArray head = buffer.left(at + end.size());
        buffer.remove(0, head.size());
        return head;
    }
    QByteArray readLine() { return readUntil("\r\n"); }
    // Waits until the server closes; everything received before.
    QByteArray readToClose()
    {
        while (socket.state() == QAbstractSocket::ConnectedState &&
               socket.waitForReadyRead(Patience))
            buffer += socket.readAll();
        buffer += socket.readAll();
        return std::exchange(buffer, QByteArray());
    }
    // TLS from here on, as a client that trusts only the certificates of `caFile` and checks
    // them for 127.0.0.1: right after connecting for POP3S, after "+OK" to STLS otherwise.
    bool encrypt(const QString& caFile)
    {
        QSslConfiguration configuration = socket.sslConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
        socket.setSslConfiguration(configuration);
        socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
        socket.startClientEncryption();
        return socket.waitForEncrypted(Patience);
    }

    QSslSocket socket; // plain TCP until encrypt()
    QByteArray buffer;
};
