#pragma once

#include "Pop3Session.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// What one connection's dialogue has come to after a reply: enough for someone watching the
// classroom, and nothing that proves who the learner is (no password, digest or SASL
// response).
struct SessionReport {
    int connection = 0;
    // The name of the last USER, APOP or AUTH; empty before one.
    QByteArray user;
    Pop3Session::State state = Pop3Session::State::Authorization;
    bool holdsLock = false;
    int failedLogins = 0;
    // The command line with its credentials masked, and the first line of its reply.
    QByteArray command;
    QByteArray reply;
};

// Told of every connection's events as they happen, on the server's thread. The calls come
// from inside the server's handling of a connection: an observer records and returns, and
// acts on a connection only later (DemoServer::endSession from a queued call).
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void opened(int connection, const QHostAddress& peer) = 0;
    // The TLS handshake is done; `protocol` as OpenSSL names it, "TLSv1.3".
    virtual void encrypted(int connection, const QString& protocol) = 0;
    virtual void answered(const SessionReport& report) = 0;
    virtual void closed(int connection) = 0;
};

// A command line as an observer may see it: PASS's and AUTH's arguments are already hidden
// by the session's log form; APOP's digest is hidden here too.
QByteArray maskedCommand(const QByteArray& logged);
