#include "Script.h"

#include "ClientSocket.h"
#include "TlsContext.h"
#include "record/RecordFormat.h"

#include <algorithm>
#include <utility>

namespace {

QString shown(QByteArrayView bytes)
{
    return QString::fromLatin1(recordformat::escape(bytes));
}

} // namespace

std::optional<SessionRecord> loadScript(const QString& path, QString* error)
{
    recordformat::Reading reading = recordformat::readFile(path);
    if (!reading.record)
        *error = path + QStringLiteral(": ") + reading.error;
    return std::move(reading.record);
}

ScriptConnection::ScriptConnection(int id, qintptr descriptor,
                                   std::shared_ptr<const SessionRecord> script,
                                   const TlsContext* tls, int idleMs,
                                   std::function<void(const QString&)> sink, QObject* parent)
    : QObject(parent), id_(id), socket_(new ClientSocket(descriptor, this)),
      script_(std::move(script)), tls_(tls), log_(std::move(sink))
{
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &ScriptConnection::play);
    idle_.setSingleShot(true);
    idle_.setInterval(idleMs);
    connect(&idle_, &QTimer::timeout, this,
            [this] { socket_->abort(QStringLiteral("idle for too long; closed")); });
    connect(socket_, &ClientSocket::readable, this, [this] {
        idle_.start();
        // Bounded: a client that sends without a line end only stalls itself.
        if (input_.size() < InputLimit)
            input_ += socket_->read(InputLimit - input_.size());
        else
            socket_->setReading(false);
        play();
    });
    connect(socket_, &ClientSocket::written, this, &ScriptConnection::play);
    connect(socket_, &ClientSocket::encrypted, this, [this] {
        this->log(QStringLiteral("TLS established: %1").arg(socket_->tlsDescription()));
        handshaking_ = false;
        play();
    });
    connect(socket_, &ClientSocket::closed, this, &ScriptConnection::finish);
    log(QStringLiteral("connected from %1 port %2, playing the script")
            .arg(socket_->peerAddress().toString())
            .arg(socket_->peerPort()));
    socket_->setReading(true);
    idle_.start();
    play();
}

ScriptConnection::~ScriptConnection()
{
    done_ = true;
    socket_->disconnect(this);
}

std::optional<QByteArray> ScriptConnection::takeLine()
{
    const qsizetype end = input_.indexOf('\n');
    if (end < 0) {
        if (input_.size() >= InputLimit) { // no line of that length is any command
            QByteArray line = std::exchange(input_, QByteArray());
            socket_->setReading(true);
            return line;
        }
        return std::nullopt;
    }
    QByteArray line = input_.first(end + 1);
    input_.remove(0, end + 1);
    socket_->setReading(true);
    return line;
}

void ScriptConnection::send(const QByteArray& bytes)
{
    socket_->write(bytes);
}

void ScriptConnection::waitFor(int ms)
{
    wait_.start(ms);
}

void ScriptConnection::play()
{
    using Kind = RecordEntry::Kind;
    if (done_ || closing_ || handshaking_ || wait_.isActive() || !socket_->isOpen())
        return;
    // A piece being cut: its next part, a while after the last.
    if (!pending_.isEmpty()) {
        send(pending_.first(std::min<qsizetype>(cut_, pending_.size())));
        pending_.remove(0, std::min<qsizetype>(cut_, pending_.size()));
        waitFor(MinGapMs);
        return;
    }
    const QList<RecordEntry>& entries = script_->entries;
    while (next_ < entries.size()) {
        const RecordEntry& e = entries[next_];
        switch (e.kind) {
        case Kind::Server: {
            // Two pieces in a row arrive apart, as they were recorded.
            if (lastSentMs_ >= 0) {
                if (socket_->bytesToWrite() > 0)
                    return; // written() comes back here
                if (!std::exchange(gapWaited_, true)) {
                    waitFor(int(std::clamp<qint64>(e.us / 1000 - lastSentMs_, MinGapMs, MaxGapMs)));
                    return;
                }
            }
            gapWaited_ = false;
            lastSentMs_ = e.us / 1000;
            ++next_;
            if (cut_ > 0 && e.bytes.size() > cut_) {
                pending_ = e.bytes;
                play();
                return;
            }
            send(e.bytes);
            continue;
        }
        case Kind::Client: {
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                if (socket_->inputEnded())
                    socket_->closeWhenSent();
                return; // readable() comes back here
            }
            if (recordformat::clientLineMatches(e.bytes, *line)) {
                lastSentMs_ = -1;
                ++next_;
                continue;
            }
            log(QStringLiteral("script line %1 expects \"%2\", the client sent \"%3\"")
                    .arg(e.line)
                    .arg(shown(e.bytes), shown(*line)));
            QByteArray expected = e.bytes;
            while (expected.endsWith('\n') || expected.endsWith('\r'))
                expected.chop(1);
            send("-ERR expected: " + recordformat::escape(expected) + "\r\n");
            continue;
        }
        case Kind::Tls:
            ++next_;
            if (!tls_) {
                socket_->abort(
                    QStringLiteral("the script starts TLS, and there is no certificate"));
                return;
            }
            handshaking_ = true;
            lastSentMs_ = -1;
            socket_->startTls(tls_->context());
            return;
        case Kind::Pause:
            ++next_;
            lastSentMs_ = -1; // the pause is the gap
            waitFor(int(e.us / 1000));
            return;
        case Kind::Cut:
            cut_ = e.number;
            ++next_;
            continue;
        case Kind::Close:
            ++next_;
            closing_ = true;
            log(QStringLiteral("the script closes the connection (line %1)").arg(e.line));
            socket_->closeWhenSent();
            return;
        case Kind::Reset:
            // What was sent before goes first; then the reset, as of a server that crashed.
            if (socket_->bytesToWrite() > 0)
                return;
            ++next_;
            closing_ = true;
            socket_->reset(
                QStringLiteral("the script resets the connection (line %1)").arg(e.line));
            return;
        case Kind::Connect:
        case Kind::End:
        case Kind::Error:
        case Kind::Limit:
            ++next_;
            continue;
        }
    }
    // The script is over: the client ends the connection, and what it sends still is let go.
    input_.clear();
    socket_->setReading(true);
    if (socket_->inputEnded())
        socket_->closeWhenSent();
}

void ScriptConnection::finish(const QString& why)
{
    if (done_)
        return;
    done_ = true;
    idle_.stop();
    wait_.stop();
    log(why);
    emit closed();
}

void ScriptConnection::log(const QString& text) const
{
    if (log_)
        log_(QStringLiteral("[client %1] %2").arg(id_).arg(text));
}
