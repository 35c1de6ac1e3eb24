#pragma once

#include "Accounts.h"
#include "Pop3Session.h"
#include "ServerOptions.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include "record/SessionRecord.h"

#include <functional>
#include <memory>

class ClientSocket;
class QSocketNotifier;
class ReplyPacer;
class SessionObserver;
class TlsContext;

using LogSink = std::function<void(const QString&)>;

// One client: its socket, its POP3 session, the pacing of its replies and its idle timer.
// Replies are taken from the session a piece at a time, only while less than a fixed amount
// waits to be sent, so that a client that does not read holds no more than that. With
// `implicitTls` the connection is encrypted before the greeting (POP3S); otherwise STLS
// can encrypt it, when there is a `tls` context.
class Connection : public QObject {
    Q_OBJECT
public:
    Connection(int id, qintptr descriptor, Accounts* accounts, Pop3Session::Settings settings,
               const ServerOptions& options, const TlsContext* tls, bool implicitTls, LogSink sink,
               SessionObserver* observer, QObject* parent);
    ~Connection() override;

    // Ends the session from outside, as the autologout does: DELE marks dropped, a last
    // "-ERR" with `why`, the connection closed.
    void endFromOutside(const QByteArray& why);

signals:
    void closed();

private:
    // Reads what the session may take, answers what it may answer, and closes after QUIT.
    void pump();
    qsizetype backlog() const;
    // The greeting, after --greeting-delay.
    void greet();
    void sendGreeting();
    void startTls();
    void encrypted();
    void idleTimeout();
    void closeWithError(const QByteArray& reply);
    void finish(const QString& why);
    void report();
    void log(const QString& text) const;

    int id_;
    ClientSocket* socket_;
    Pop3Session session_;
    ReplyPacer* pacer_;
    QTimer idle_;
    int idleMs_;
    const TlsContext* tls_;
    bool implicitTls_;
    int greetingDelayMs_;
    // A piece of reply that waits for its pause (after a failed login) before it is sent.
    QTimer hold_;
    QByteArray held_;
    LogSink log_;
    SessionObserver* observer_;
    bool traceWrites_;
    bool greeted_ = false;
    bool closing_ = false;
    bool done_ = false;
    bool stallLogged_ = false; // for the reply under way
};

// A listening socket that hands over the descriptor of each connection it accepts, for a
// ClientSocket. QTcpServer only binds it: its own accepting keeps the first error for good
// (after one "too many open files" every later round ends in it), so the accepting is ours.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(QObject* parent = nullptr);

    // A connection accepted, its descriptor now the caller's.
    std::function<void(int)> accepted;
    // Out of descriptors: said once, until the socket accepts again.
    LogSink log;

    bool listen(const QHostAddress& address, quint16 port, QString* error, bool* inUse);
    quint16 port() const { return server_.serverPort(); }
    // A descriptor was freed: a listener that ran out of them tries again.
    void resume();

private:
    void acceptPending();

    QTcpServer server_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    bool outage_ = false; // said in the log, and not yet that it accepts again
};

// Accepts any number of clients on the one event loop.
class DemoServer : public QObject {
    Q_OBJECT
public:
    // `tls` (kept by the caller) is the certificate for STLS and POP3S; nullptr for neither.
    DemoServer(Accounts* accounts, ServerOptions options, const TlsContext* tls, LogSink log,
               QObject* parent = nullptr);

    // False with the reason when the address cannot be taken; `inUse` tells a port that
    // another program holds.
    bool listen(QString* error, bool* inUse);
    quint16 port() const { return server_.port(); }
    // The same for the POP3S port of the options.
    bool listenTls(QString* error, bool* inUse);
    quint16 tlsPort() const { return tlsServer_.port(); }
    // Every connection from now on plays the script instead of a POP3 session.
    void setScript(std::shared_ptr<const SessionRecord> script) { script_ = std::move(script); }

    // Told of every connection from now on; nullptr for none. Kept by the caller.
    void setObserver(SessionObserver* observer) { observer_ = observer; }
    // Ends the session of a connection with a last "-ERR" saying `why`; false when it is
    // gone already.
    bool endSession(int connection, const QByteArray& why);

private:
    void watch(Listener* listener, bool implicitTls);
    void accept(int descriptor, bool implicitTls);
    // RFC 1939 section 7: <pid.clock@host>, a different one for every greeting.
    QByteArray nextTimestamp();

    Accounts* accounts_;
    ServerOptions options_;
    LogSink log_;
    const TlsContext* tls_;
    Listener server_;
    Listener tlsServer_;
    SessionObserver* observer_ = nullptr;
    QHash<int, Connection*> connections_;
    std::shared_ptr<const SessionRecord> script_;
    int nextId_ = 1;
    qint64 lastClock_ = 0;
};
