#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

class QTcpSocket;

// A POP3 server in the test's own process, on loopback, that answers from a script: what it
// says on connection and to each command line, with no state of its own to keep it honest.
// Replies go out in pieces of a chosen size with a turn of the event loop between pieces,
// so the client meets every cut a slow network makes; a part may be sent many times over,
// so a flood of gigabytes costs no memory. One client at a time: a new one replaces it.
class ScriptedPop3Server : public QObject {
    Q_OBJECT
public:
    // `bytes`, `times` over, in writes of at most `piece` octets (0: a repetition a write).
    struct Part {
        QByteArray bytes;
        qsizetype piece = 0;
        qint64 times = 1;
    };
    using Reply = QList<Part>;

    // A command line as it arrived, without its CR LF, and how many octets of what the
    // server had to send were still unsent then: 0 when the client waited for all of it.
    struct Command {
        QByteArray line;
        qint64 unsent = 0;
        bool encrypted = false; // it came over TLS
    };

    // Greets with "+OK", takes any USER and PASS, answers NOOP, and closes after its reply
    // to QUIT; any command without a script gets "-ERR".
    explicit ScriptedPop3Server(QObject* parent = nullptr);
    ~ScriptedPop3Server() override;

    [[nodiscard]] bool listen(); // on 127.0.0.1, a free port
    quint16 port() const { return listener_.serverPort(); }
    QString address() const; // as the server box takes it: "127.0.0.1:port"

    void greet(Reply reply) { greeting_ = std::move(reply); }
    // The reply to a command: a script for the whole line ("RETR 1") comes before one for
    // its verb ("RETR").
    void answer(const QByteArray& command, Reply reply) { replies_[command] = std::move(reply); }
    void answer(const QByteArray& command, const QByteArray& bytes, qsizetype piece = 0)
    {
        answer(command, Reply{{bytes, piece}});
    }
    // Bytes no command asked for, sent behind whatever is still going out.
    void send(const Reply& reply);

    // TLS as the certificate's owner: after the whole reply to `verb` has gone out (STLS,
    // RFC 2595 section 4), the server waits for the client's handshake. Its reply is the
    // script's, so a test can also refuse, or accept and never shake hands.
    void startTlsAfter(const QByteArray& verb, const QSslCertificate& certificate,
                       const QSslKey& key);
    bool encrypted() const;
    // Ends the TLS session (close_notify) and leaves the TCP connection open.
    void endTlsKeepingTcp();

    // Runs after each piece is written, between the client's events: where a test acts
    // while a reply arrives.
    std::function<void()> afterPiece;

    QList<Command> received;
    qint64 unsent() const; // of the replies queued so far
    // What was still to send when the last connection ended: 0 when the client read on
    // until the server closed, or until all was sent.
    qint64 unsentWhenClosed = 0;
    qint64 written() const { return written_; }
    bool connected() const { return socket_ != nullptr; }

private:
    struct Pending {
        Part part;
        qint64 timesLeft = 0;
        qsizetype offset = 0; // into the repetition being sent
        bool closeAfter = false;
        bool tlsAfter = false;
    };
    // Every connection on a QSslSocket, plain until told.
    class Listener : public QTcpServer {
    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    void onConnection();
    void onReadyRead();
    void onDisconnected();
    void queue(const Reply& reply, bool closeAfter = false, bool tlsAfter = false);
    void startTls();
    void sendPiece();
    const Reply& replyTo(const QByteArray& line) const;

    Listener listener_;
    QByteArray tlsVerb_;
    bool tlsPending_ = false; // "+OK" to it is going out: the handshake comes next
    QSslCertificate certificate_;
    QSslKey key_;
    int keptDescriptor_ = -1; // the TCP connection, kept open past the end of TLS
    QTcpSocket* socket_ = nullptr;
    QByteArray input_;
    Reply greeting_;
    QMap<QByteArray, Reply> replies_;
    std::deque<Pending> pending_;
    QTimer pump_; // a turn of the event loop between pieces
    qint64 written_ = 0;
};
