#include "session/RecordingWinsock.h"

#include <utility>

RecordingWinsock::RecordingWinsock(Winsock& socket, std::function<Start()> start,
                                   const Clock* source)
    : socket_(socket), start_(std::move(start)), source_(source ? *source : steady_),
      stampUs_(source_.microseconds())
{
    socket_.setEvents(this);
}

qint64 RecordingWinsock::stamp()
{
    stampUs_ = source_.microseconds();
    return stampUs_ - began_;
}

void RecordingWinsock::Connect()
{
    Start start = start_ ? start_() : Start{};
    stamp();
    began_ = stampUs_;
    builder_.start(std::move(start.header));
    user_ = std::move(start.user);
    host_ = RemoteHost.toUtf8();
    started_ = true;
    open_ = true;
    socket_.RemoteHost = RemoteHost;
    socket_.RemotePort = RemotePort;
    socket_.UseTls = UseTls;
    socket_.Connect();
}

bool RecordingWinsock::SendData(const QByteArray& bytes)
{
    const bool sent = socket_.SendData(bytes);
    const qint64 at = stamp();
    if (sent)
        builder_.sent(at, bytes);
    return sent;
}

QByteArray RecordingWinsock::GetData()
{
    QByteArray bytes = socket_.GetData();
    const qint64 at = stamp();
    if (open_)
        builder_.received(at, bytes);
    return bytes;
}

void RecordingWinsock::Close()
{
    if (open_)
        ended(RecordEntry::Kind::End);
    socket_.Close();
}

void RecordingWinsock::StartTls()
{
    socket_.StartTls();
}

void RecordingWinsock::ended(RecordEntry::Kind kind, int number)
{
    builder_.event(kind, stamp(), {}, number);
    open_ = false;
}

void RecordingWinsock::WinsockConnect()
{
    builder_.event(RecordEntry::Kind::Connect, stamp());
    events()->WinsockConnect();
}

void RecordingWinsock::WinsockDataArrival(qint64 bytesWaiting)
{
    events()->WinsockDataArrival(bytesWaiting);
}

void RecordingWinsock::WinsockClose()
{
    if (open_)
        ended(RecordEntry::Kind::Close);
    events()->WinsockClose();
}

void RecordingWinsock::WinsockError(int number)
{
    if (open_) {
        if (number == ConnectionReset)
            ended(RecordEntry::Kind::Reset);
        else
            ended(RecordEntry::Kind::Error, number);
    }
    events()->WinsockError(number);
}

void RecordingWinsock::WinsockEncrypted()
{
    builder_.event(RecordEntry::Kind::Tls, stamp(), socket_.Protection());
    events()->WinsockEncrypted();
}

void RecordingWinsock::WinsockTlsFailed(const QString& reason)
{
    if (open_)
        ended(RecordEntry::Kind::Error, OtherFailure);
    events()->WinsockTlsFailed(reason);
}

void RecordingWinsock::WinsockCertificateRefused(const QString& reason)
{
    if (open_)
        ended(RecordEntry::Kind::End);
    events()->WinsockCertificateRefused(reason);
}
