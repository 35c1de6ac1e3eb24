#include "DemoServer.h"

#include "ClientSocket.h"
#include "ReplyPacer.h"
#include "Script.h"
#include "SessionObserver.h"
#include "TlsContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <utility>

namespace {

// Input read from a client but not yet answered, and replies not yet sent, are kept below
// these bounds: a client that floods the server or never reads only stalls itself. The
// replies are taken from the session in pieces of ReplyPiece octets.
constexpr qsizetype InputLimit = 64 * 1024;
constexpr qsizetype OutputLimit = 256 * 1024;
constexpr qsizetype ReplyPiece = 64 * 1024;
constexpr int ListenBacklog = 4096;
// A client that begins TLS and stalls in its handshake is dropped after this long (or the
// idle time-out, when shorter): it has said nothing a session could wait for.
constexpr int HandshakeLimitMs = 30 * 1000;
// Out of descriptors, the listening socket is tried again this often even when none of our
// connections closes.
constexpr int StarvedRetryMs = 1000;

// Octets for the log, on one line: printable ASCII as it is, a backslash as \\, CR and LF
// as \r and \n, any other octet as \xHH.
QString escaped(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

} // namespace

Connection::Connection(int id, qintptr descriptor, Accounts* accounts,
                       Pop3Session::Settings settings, const ServerOptions& options,
                       const TlsContext* tls, bool implicitTls, LogSink sink,
                       SessionObserver* observer, QObject* parent)
    : QObject(parent), id_(id), socket_(new ClientSocket(descriptor, this)),
      session_(accounts, std::move(settings)), idleMs_(options.idleTimeoutMs), tls_(tls),
      implicitTls_(implicitTls), greetingDelayMs_(options.greetingDelayMs), log_(std::move(sink)),
      observer_(observer), traceWrites_(options.traceWrites)
{
    pacer_ = new ReplyPacer(
        [this](const QByteArray& bytes) {
            socket_->write(bytes);
            if (traceWrites_)
                this->log(
                    QStringLiteral("wrote %1 octets: %2").arg(bytes.size()).arg(escaped(bytes)));
        },
        options.chunkSize, options.chunkDelayMs, this);

    idle_.setSingleShot(true);
    idle_.setInterval(idleMs_);
    connect(&idle_, &QTimer::timeout, this, &Connection::idleTimeout);
    hold_.setSingleShot(true);
    connect(&hold_, &QTimer::timeout, this, [this] {
        pacer_->send(std::exchange(held_, QByteArray()));
        pump();
    });
    // Every step of a reply, and every octet the client takes, starts the idle wait again:
    // a client still taking a long reply is not idle.
    const auto active = [this] {
        idle_.start();
        pump();
    };
    connect(pacer_, &ReplyPacer::progressed, this, active);
    connect(socket_, &ClientSocket::readable, this, active);
    connect(socket_, &ClientSocket::written, this, active);
    connect(socket_, &ClientSocket::closed, this, &Connection::finish);
    connect(socket_, &ClientSocket::encrypted, this, &Connection::encrypted);

    log(QStringLiteral("connected from %1 port %2%3")
            .arg(socket_->peerAddress().toString())
            .arg(socket_->peerPort())
            .arg(implicitTls_ ? QStringLiteral(" (POP3S)") : QString()));
    if (observer_)
        observer_->opened(id_, socket_->peerAddress());
    idle_.start();
    if (implicitTls_)
        startTls(); // the greeting comes encrypted (RFC 8314 section 3.3)
    else
        greet();
}

Connection::~Connection()
{
    done_ = true;
    socket_->disconnect(this);
}

void Connection::greet()
{
    if (greetingDelayMs_ > 0)
        QTimer::singleShot(greetingDelayMs_, this, &Connection::sendGreeting);
    else
        sendGreeting();
}

void Connection::startTls()
{
    idle_.start(std::min(idleMs_, HandshakeLimitMs));
    socket_->startTls(tls_->context());
}

void Connection::encrypted()
{
    log(QStringLiteral("TLS established: %1").arg(socket_->tlsDescription()));
    session_.setEncrypted();
    if (observer_)
        observer_->encrypted(id_, socket_->tlsDescription().section(u' ', 0, 0));
    idle_.start(idleMs_);
    if (implicitTls_)
        greet();
    pump();
}

void Connection::sendGreeting()
{
    if (done_)
        return;
    // RFC 1939 section 4: the greeting opens the AUTHORIZATION state. Commands that came
    // earlier wait for it and are answered after it, in order.
    greeted_ = true;
    pacer_->send(session_.greeting());
    pump();
}

qsizetype Connection::backlog() const
{
    return held_.size() + pacer_->pending() + socket_->bytesToWrite();
}

void Connection::pump()
{
    while (!done_ && !closing_ && !hold_.isActive()) {
        // Input only once every command so far is answered: a client that sends many
        // commands without reading the replies is held back by TCP.
        // Nothing is read between STLS and the handshake: those octets are TLS's.
        while (!session_.startingTls() && !session_.hasPendingCommands() &&
               session_.pendingInput() < InputLimit) {
            const QByteArray bytes = socket_->read(InputLimit - session_.pendingInput());
            if (bytes.isEmpty())
                break;
            session_.receive(bytes);
        }
        if (done_)
            return;
        if (!greeted_ || backlog() >= OutputLimit)
            break;
        if (!session_.replying()) {
            if (!session_.answerNext())
                break;
            stallLogged_ = false;
            log(QStringLiteral("C: %1").arg(QLatin1String(session_.lastCommandForLog())));
            log(QStringLiteral("S: %1").arg(QLatin1String(session_.lastReplyForLog())));
            report();
        }
        Pop3Session::Output piece = session_.readReply(ReplyPiece);
        if (piece.waitMs > 0) {
            // Nothing else is answered meanwhile: the pause is the reply's.
            held_ = std::move(piece.bytes);
            hold_.start(piece.waitMs);
            break;
        }
        pacer_->send(piece.bytes);
    }
    if (done_ || closing_)
        return;
    if (session_.startingTls()) {
        socket_->setReading(false);
        // The "+OK" goes in the clear, to its last octet, before the handshake begins.
        if (!socket_->usesTls() && !session_.replying() && backlog() == 0)
            startTls();
        return;
    }
    socket_->setReading(!hold_.isActive() && !session_.hasPendingCommands() &&
                        !session_.finished());
    if (session_.replying() && backlog() >= OutputLimit && !stallLogged_) {
        stallLogged_ = true;
        log(QStringLiteral("the client takes the reply slower than it comes: %1 octets wait")
                .arg(backlog()));
    }
    // After QUIT, or once the client has sent all it will (it may close its sending side and
    // still read): every command received is answered, then the connection closes.
    const bool lastCommandAnswered =
        session_.finished() || (socket_->inputEnded() && !session_.hasPendingCommands());
    if (lastCommandAnswered && !session_.replying() && backlog() == 0) {
        if (!session_.finished())
            log(QStringLiteral("the client sends no more; every command answered, closing"));
        session_.end();
        closing_ = true;
        socket_->closeWhenSent();
    }
}

void Connection::idleTimeout()
{
    if (done_ || closing_)
        return;
    if (socket_->handshaking()) {
        socket_->abort(QStringLiteral("no TLS handshake in time: connection dropped"));
        return;
    }
    log(QStringLiteral("idle for too long: autologout"));
    // RFC 1939 section 3: the autologout closes without entering UPDATE, so DELE marks
    // are dropped.
    closeWithError("autologout: no command for too long, closing the connection");
}

void Connection::endFromOutside(const QByteArray& why)
{
    if (done_ || closing_)
        return;
    log(QStringLiteral("session ended from outside: %1").arg(QString::fromUtf8(why)));
    closeWithError(why);
}

void Connection::closeWithError(const QByteArray& reply)
{
    session_.end();
    closing_ = true;
    if (backlog() == 0 && !socket_->handshaking()) {
        socket_->write("-ERR " + reply + "\r\n");
        socket_->closeWhenSent();
    } else {
        socket_->abort(QStringLiteral("connection closed"));
    }
}

void Connection::report()
{
    if (!observer_)
        return;
    SessionReport r;
    r.connection = id_;
    r.user = session_.userName();
    r.state = session_.state();
    r.holdsLock = session_.holdsLock();
    r.failedLogins = session_.loginFailures();
    r.command = maskedCommand(session_.lastCommandForLog());
    r.reply = session_.lastReplyForLog();
    observer_->answered(r);
}

void Connection::finish(const QString& why)
{
    if (done_)
        return;
    done_ = true;
    session_.end();
    idle_.stop();
    log(why);
    if (observer_)
        observer_->closed(id_);
    emit closed();
}

void Connection::log(const QString& text) const
{
    if (log_)
        log_(QStringLiteral("[client %1] %2").arg(id_).arg(text));
}

DemoServer::DemoServer(Accounts* accounts, ServerOptions options, const TlsContext* tls,
                       LogSink log, QObject* parent)
    : QObject(parent), accounts_(accounts), options_(std::move(options)), log_(std::move(log)),
      tls_(tls)
{
    watch(&server_, false);
    watch(&tlsServer_, true);
}

Listener::Listener(QObject* parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    retry_.setInterval(StarvedRetryMs);
    connect(&retry_, &QTimer::timeout, this, &Listener::resume);
}

bool Listener::listen(const QHostAddress& address, quint16 port, QString* error, bool* inUse)
{
    // A classroom connecting at once: Qt's default queue of 50 drops a burst (the system
    // caps the number at net.core.somaxconn).
    server_.setListenBacklogSize(ListenBacklog);
    if (!server_.listen(address, port)) {
        *inUse = server_.serverError() == QAbstractSocket::AddressInUseError;
        *error = server_.errorString();
        return false;
    }
    server_.pauseAccepting();
    notifier_ = new QSocketNotifier(server_.socketDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::acceptPending);
    return true;
}

void Listener::acceptPending()
{
    for (;;) {
        const int descriptor = ::accept4(int(server_.socketDescriptor()), nullptr, nullptr,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            accepted(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue; // that one connection is gone, not the listener
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (outage_ && !retry_.isActive()) {
                outage_ = false;
                log(QStringLiteral("accepting connections again"));
            }
            return;
        }
        // Out of descriptors (or memory): the socket is not watched until a connection
        // closes and frees one, or a while has passed for one freed elsewhere; watched at
        // once, it would only wake the server again and again.
        notifier_->setEnabled(false);
        retry_.start();
        if (!outage_) {
            outage_ = true;
            log(QStringLiteral("cannot accept a connection now: %1; waiting until a "
                               "connection closes")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        return;
    }
}

void Listener::resume()
{
    if (notifier_ == nullptr || notifier_->isEnabled())
        return;
    retry_.stop();
    notifier_->setEnabled(true);
}

void DemoServer::watch(Listener* listener, bool implicitTls)
{
    listener->accepted = [this, implicitTls](int descriptor) { accept(descriptor, implicitTls); };
    listener->log = log_;
}

bool DemoServer::listen(QString* error, bool* inUse)
{
    return server_.listen(options_.address, options_.port, error, inUse);
}

bool DemoServer::listenTls(QString* error, bool* inUse)
{
    return tlsServer_.listen(options_.tlsAddress, options_.tlsPort, error, inUse);
}

void DemoServer::accept(int descriptor, bool implicitTls)
{
    if (script_) {
        // The script says when TLS begins, on either port.
        auto* played = new ScriptConnection(nextId_++, descriptor, script_, tls_,
                                            options_.idleTimeoutMs, log_, this);
        connect(played, &ScriptConnection::closed, played, &QObject::deleteLater);
        connect(played, &ScriptConnection::closed, &server_, &Listener::resume);
        connect(played, &ScriptConnection::closed, &tlsServer_, &Listener::resume);
        return;
    }
    Pop3Session::Settings settings{nextTimestamp(), options_.authFailureDelayMs, options_.quirks,
                                   tls_ != nullptr, options_.requireTls};
    const int id = nextId_++;
    auto* connection = new Connection(id, descriptor, accounts_, std::move(settings), options_,
                                      tls_, implicitTls, log_, observer_, this);
    connections_.insert(id, connection);
    connect(connection, &Connection::closed, this, [this, id] { connections_.remove(id); });
    connect(connection, &Connection::closed, connection, &QObject::deleteLater);
    // Its descriptor is closed by then.
    connect(connection, &Connection::closed, &server_, &Listener::resume);
    connect(connection, &Connection::closed, &tlsServer_, &Listener::resume);
}

bool DemoServer::endSession(int connection, const QByteArray& why)
{
    Connection* found = connections_.value(connection);
    if (found == nullptr)
        return false;
    found->endFromOutside(why);
    return true;
}

QByteArray DemoServer::nextTimestamp()
{
    // Microseconds, one more than the last when two connections come within one.
    lastClock_ = std::max(lastClock_ + 1, QDateTime::currentMSecsSinceEpoch() * 1000);
    static const QByteArray host = [] {
        QByteArray name;
        for (const QChar c : QSysInfo::machineHostName()) {
            if ((c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'.' || c == u'-')
                name += char(c.unicode());
        }
        return name.isEmpty() ? QByteArrayLiteral("localhost") : name;
    }();
    return '<' + QByteArray::number(QCoreApplication::applicationPid()) + '.' +
           QByteArray::number(lastClock_) + '@' + host + '>';
}
