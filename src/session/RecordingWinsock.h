#pragma once

#include "common/Clock.h"
#include "record/RecordBuilder.h"
#include "session/Winsock.h"

#include <functional>

// A socket that keeps the record of its connection: it stands between the session and the
// real socket, passes everything on both ways, and writes down each piece and event with
// the time since the connection began. Each Connect starts a new record.
//
// It is also the session's clock: the time of its latest call or event. The session reads
// its clock right after each call and in each event, so the times it shows (a piece's
// arrival, a reply's wait) and the record's are the same numbers, and a replay of the record
// shows them again exactly.
class RecordingWinsock : public Winsock, public Clock, private WinsockEvents {
public:
    // What the record's header says, asked for at each Connect; with the user name, kept
    // out of the record, for hiding it later.
    struct Start {
        SessionRecord header;
        QByteArray user;
    };
    // source: the time outside; a steady clock when null.
    RecordingWinsock(Winsock& socket, std::function<Start()> start, const Clock* source = nullptr);

    void Connect() override;
    bool SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;
    void StartTls() override;
    QString Protection() const override { return socket_.Protection(); }

    qint64 microseconds() const override { return stampUs_; }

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
    // Takes the time of this call or event; returns it in microseconds since the connection
    // began.
    qint64 stamp();
    // The connection is over, by the client's doing or the server's.
    void ended(RecordEntry::Kind kind, int number = 0);

    Winsock& socket_;
    std::function<Start()> start_;
    SteadyClock steady_;
    const Clock& source_;
    qint64 stampUs_ = 0;
    qint64 began_ = 0;
    RecordBuilder builder_;
    bool started_ = false;
    bool open_ = false; // between Connect and the end of its connection
    QByteArray user_;
    QByteArray host_;
};
