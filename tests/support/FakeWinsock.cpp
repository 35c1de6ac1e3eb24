#include "FakeWinsock.h"

#include "common/EventGate.h"

#include <utility>

void FakeWinsock::Connect()
{
    ++connectCalls;
    calls.append(QStringLiteral("Connect"));
}

bool FakeWinsock::SendData(const QByteArray& bytes)
{
    calls.append(QStringLiteral("SendData"));
    if (!open)
        return false;
    sent_ += bytes;
    return true;
}

QByteArray FakeWinsock::GetData()
{
    calls.append(QStringLiteral("GetData"));
    return std::exchange(waiting_, {});
}

void FakeWinsock::Close()
{
    calls.append(QStringLiteral("Close"));
    open = false;
    encrypted = false;
    waiting_.clear();
}

void FakeWinsock::StartTls()
{
    ++startTlsCalls;
    calls.append(QStringLiteral("StartTls"));
}

void FakeWinsock::handshake()
{
    gate_.deliver([this] {
        encrypted = true;
        if (events())
            events()->WinsockEncrypted();
    });
}

void FakeWinsock::handshakeFails(const QString& reason)
{
    gate_.deliver([this, reason] {
        open = false;
        if (events())
            events()->WinsockTlsFailed(reason);
    });
}

void FakeWinsock::certificateRefused(const QString& reason)
{
    gate_.deliver([this, reason] {
        open = false;
        if (events())
            events()->WinsockCertificateRefused(reason);
    });
}

QByteArray FakeWinsock::sent()
{
    return std::exchange(sent_, {});
}

void FakeWinsock::connected(const QByteArray& greeting)
{
    gate_.deliver([this] {
        open = true;
        if (events())
            events()->WinsockConnect();
    });
    if (!greeting.isEmpty())
        server(greeting);
}

void FakeWinsock::server(const QByteArray& bytes)
{
    // The bytes reach the socket when the event is delivered, so events queued behind a
    // handler keep their own chunks.
    gate_.deliver([this, bytes] {
        waiting_ += bytes;
        if (events())
            events()->WinsockDataArrival(waiting_.size());
    });
}

void FakeWinsock::serverClose()
{
    gate_.deliver([this] {
        open = false;
        if (events())
            events()->WinsockClose();
    });
}

void FakeWinsock::error(int number)
{
    gate_.deliver([this, number] {
        open = false;
        if (events())
            events()->WinsockError(number);
    });
}
