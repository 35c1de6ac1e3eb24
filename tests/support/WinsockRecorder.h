#pragma once

#include "session/Winsock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>

// Writes down every event of a socket as a line; DataArrival takes the bytes as the
// dispatcher does.
class WinsockRecorder : public WinsockEvents {
public:
    explicit WinsockRecorder(Winsock& winsock) : winsock_(winsock) { winsock_.setEvents(this); }

    void WinsockConnect() override { events << QByteArrayLiteral("connect"); }
    void WinsockDataArrival(qint64 bytesWaiting) override
    {
        const QByteArray bytes = winsock_.GetData();
        // GetData takes exactly what the event announced, and leaves nothing behind.
        if (bytes.size() != bytesWaiting || !winsock_.GetData().isEmpty())
            events << QByteArrayLiteral("bad count");
        events << "data " + bytes;
    }
    void WinsockClose() override { events << QByteArrayLiteral("close"); }
    void WinsockError(int number) override { events << "error " + QByteArray::number(number); }
    void WinsockEncrypted() override { events << QByteArrayLiteral("encrypted"); }
    void WinsockTlsFailed(const QString& reason) override
    {
        events << "tls failed " + reason.toUtf8();
    }
    void WinsockCertificateRefused(const QString& reason) override
    {
        events << "certificate refused " + reason.toUtf8();
    }

    // The lines the events should have written, for comparing with events.
    static QList<QByteArray> expected(std::initializer_list<const char*> lines)
    {
        QList<QByteArray> list;
        for (const char* line : lines)
            list << QByteArray(line);
        return list;
    }

    QList<QByteArray> events;

private:
    Winsock& winsock_;
};
