#pragma once

#include "record/RecordBuilder.h"
#include "session/Winsock.h"

#include <QElapsedTimer>

#include <functional>

// A socket that keeps the record of its connection: it stands between the session and the
// real socket, passes everything on both ways, and writes down each piece and event with
// the time since the connection began. Each Connect starts a new record.
class RecordingWinsock : public Winsock, private WinsockEvents {
public:
    // What the record's header says, asked for at each Connect; with the user name, kept
    // out of the record, for hiding it later.
    struct Start {
        SessionRecord header;
        QByteArray user;
    };
    // now: milliseconds on a clock that only goes forward; a steady clock when empty.
    RecordingWinsock(Winsock& socket, std::function<Start()> start,
                     std::function<qint64()> now = {});

    void Connect() override;
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;
    void StartTls() override;
    QString Protection() const override { return socket_.Protection(); }

    // The record of the current or last connection; nullopt before the first.
    const SessionRecord* record() const { return started_ ? &builder_.record() : nullptr; }
    bool reachedLimit() const { return builder_.reachedLimit(); }
    // The names to hide in it: the user name and the host it connected to.
    QByteArray user() const { return user_; }
    QByteArray host() const { return host_; }

private:
    void WinsockConnect() override;
    void WinsockDataArrival(qint64 bytesWaiting) override;
    void WinsockClose() override;
    void WinsockError(int number) override;
    void WinsockEncrypted() override;
    void WinsockTlsFailed(const QString& reason) override;
    void WinsockCertificateRefused(const QString& reason) override;
    qint64 clock() const;
    qint64 elapsed() const; // since the connection began
    // The connection is over, by the client's doing or the server's.
    void ended(RecordEntry::Kind kind, int number = 0);

    Winsock& socket_;
    std::function<Start()> start_;
    std::function<qint64()> now_;
    QElapsedTimer steady_;
    qint64 began_ = 0;
    RecordBuilder builder_;
    bool started_ = false;
    bool open_ = false; // between Connect and the end of its connection
    QByteArray user_;
    QByteArray host_;
};
