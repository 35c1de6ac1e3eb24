#pragma once

#include "Accounts.h"
#include "Quirks.h"
#include "protocol/Sasl.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class MessageStream;

// The server side of one POP3 connection (RFC 1939), without any socket: bytes from the
// client go in, the bytes of the replies come out, a piece at a time as the connection asks
// for them. The connection decides when to send them; this class only keeps the protocol
// state.
class Pop3Session {
public:
    enum class State { Authorization, Transaction, Update };

    // RFC 2449 section 4: a command line is at most 255 octets, CR LF included.
    static constexpr qsizetype MaxCommandLine = 255;

    struct Settings {
        // The greeting's time stamp, <pid.clock@host>, unique to this connection: APOP's
        // digest is MD5 over it and the password (RFC 1939 section 7).
        QByteArray timestamp;
        // The pause before the "-ERR" of a failed PASS or APOP.
        int authFailureDelayMs = 0;
        Quirks quirks;
        // The server has a certificate: STLS is offered (RFC 2595).
        bool tlsAvailable = false;
        // USER, PASS, APOP and the SASL mechanisms that carry the password only under TLS, as
        // Dovecot's disable_plaintext_auth.
        bool requireTls = false;
    };

    // split-terminator: the pause between the "." of the final line and its CR LF.
    static constexpr int SplitTerminatorPauseMs = 1000;
    // login-delay: the seconds CAPA names, between two logins of an account (RFC 2449 6.5).
    static constexpr int LoginDelaySeconds = 30;
    // uidl-long: the length of every unique id, where RFC 1939 allows 70 at most.
    static constexpr qsizetype LongUidLength = 80;

    // SCRAM-SHA-256's rounds of PBKDF2: the least RFC 7677 allows, as Dovecot uses.
    static constexpr int ScramIterations = 4096;

    // Failed logins on one connection before it is closed, as common servers do.
    static constexpr int MaxLoginFailures = 3;

    // Octets of a reply, and the pause owed before they are written.
    struct Output {
        QByteArray bytes;
        int waitMs = 0;
    };

    Pop3Session(Accounts* accounts, Settings settings);
    ~Pop3Session(); // out of line: MessageStream is complete only there
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    QByteArray greeting() const;

    // Takes bytes as they arrive, cut anywhere; a line ends with CR LF or a bare LF.
    void receive(QByteArrayView bytes);

    // Answers the next command line received, when no reply is under way; false when there
    // is none to answer. The reply is then read with readReply(), so that a message of any
    // size passes through a fixed amount of memory, read and byte-stuffed as it goes.
    bool answerNext();
    // The reply under way has octets left.
    bool replying() const;
    // The next octets of the reply under way: about `max`, byte-stuffing may add a few.
    Output readReply(qsizetype max);

    // Answers whole replies to the complete command lines received so far, in order. Stops
    // early once the replies reach about `budget` octets.
    QByteArray takeReplies(qsizetype budget = -1);
    // receive() and takeReplies() together.
    QByteArray feed(QByteArrayView bytes);

    // Command lines waiting for an answer, in octets (complete lines and the unfinished one).
    qsizetype pendingInput() const { return pendingOctets_ + partial_.size(); }
    bool hasPendingCommands() const { return !lines_.isEmpty(); }

    State state() const { return state_; }
    // STLS was answered with "+OK": once that reply is sent the connection starts TLS, and
    // nothing more is received in the clear.
    bool startingTls() const { return startingTls_; }
    // The connection is encrypted: after STLS's handshake, or from the start on a POP3S port.
    void setEncrypted();
    bool encrypted() const { return encrypted_; }
    // QUIT was answered: the connection is to be closed once the replies are sent.
    bool finished() const { return finished_; }
    // The connection ends without QUIT (closed, or logged out for idling): the maildrop is
    // left as it was, DELE marks dropped (RFC 1939 section 6), and unlocked at once, so that
    // the next client of the account need not wait. Also done by the destructor.
    void end();

    // The keyword of the last command answered, with the argument of PASS hidden, and the
    // status line of its reply: for the log.
    QByteArray lastCommandForLog() const { return lastForLog_; }
    QByteArray lastReplyForLog() const { return replyForLog_; }

private:
    struct Line {
        QByteArray text; // without its line end
        bool tooLong = false;
    };

    // A command line taken apart: the verb in capitals, the text after the first blank, and
    // that text split at blanks.
    struct Request {
        QByteArray verb;
        QByteArray rest;
        QList<QByteArray> args;
    };
    using Handler = QByteArray (Pop3Session::*)(const Request&);
    struct Command {
        const char* verb;
        Handler handler;
        std::optional<State> onlyIn; // nullopt: in any state
        bool noArgument;             // refused with an argument before the handler sees it
    };
    // Every command this server implements, in the order the "unknown command" reply lists them.
    static const Command Commands[];

    QByteArray answer(const Line& line);
    QByteArray cmdUser(const Request& request);
    QByteArray cmdPass(const Request& request);
    QByteArray cmdApop(const Request& request);
    QByteArray cmdStat(const Request& request);
    QByteArray cmdList(const Request& request);
    QByteArray cmdUidl(const Request& request);
    QByteArray cmdTop(const Request& request);
    QByteArray cmdRetr(const Request& request);
    QByteArray cmdDele(const Request& request);
    QByteArray cmdRset(const Request& request);
    QByteArray cmdNoop(const Request& request);
    QByteArray cmdQuit(const Request& request);
    QByteArray cmdCapa(const Request& request);
    QByteArray cmdStls(const Request& request);
    QByteArray cmdAuth(const Request& request);
    // The mechanisms AUTH takes now: PLAIN and LOGIN not before TLS under --require-tls.
    QList<SaslMechanism> saslOffered() const;
    // The next step of the AUTH under way, given the client's response (nullopt: none yet).
    QByteArray saslStep(const std::optional<QByteArray>& line);
    QByteArray saslScram(const QByteArray& response);
    // The name and password of a finished exchange; "-ERR" as for a wrong PASS when no
    // account has them.
    QByteArray saslLogIn(const QByteArray& user, const QByteArray& password);
    QByteArray challenge(const QByteArray& message);
    bool mustEncryptFirst() const { return settings_.requireTls && !encrypted_; }
    QByteArray logIn(Accounts::Account* account);
    // "+OK" and words for the learner, or a bare "+OK" under the bare-ok quirk. Replies whose
    // text is data (STAT, LIST n, UIDL n) keep it.
    QByteArray okSaying(const QByteArray& words) const;
    // The "-ERR" of a failed PASS or APOP: `reason`, then `advice` or, after the last
    // failure allowed, that the connection closes.
    QByteArray loginFailed(const QByteArray& reason, const QByteArray& advice);
    QByteArray update();

    // A multi-line reply: `head` now, then the message (cut after the header and `topLines`
    // lines of the body for TOP), byte-stuffed as it is read, then the terminating line.
    QByteArray streamMessage(int index, const QByteArray& head, std::optional<int> topLines);
    // A multi-line reply that is all in `head`, but for its terminating line.
    QByteArray multiline(const QByteArray& head);
    // readReply's octets as they are, before bare-lf takes the CR out of every line end.
    Output readReplyAsIs(qsizetype max);
    void toBareLf(QByteArray* bytes);
    // A message's size as LIST and STAT give it, and its unique id as UIDL does: with the
    // quirks that change them.
    qint64 listedSize(int index) const;
    QByteArray uidOf(int index) const;

    // LIST and UIDL: `heading` for the whole listing, `value` of the message at an index.
    QByteArray listing(const Request& request, const QByteArray& heading,
                       const std::function<QByteArray(int)>& value);
    // "N messages (M octets)" for the messages not marked as deleted.
    QByteArray dropSummary() const;

    // Resolves the message-number argument of `keyword`; on failure `error` holds the reply.
    int messageIndex(const QByteArray& keyword, const QByteArray& arg, QByteArray* error) const;
    qint64 liveOctets() const;
    int liveCount() const;
    const MailStore::Message& messageAt(int index) const;

    Accounts* accounts_;
    const MailStore* store_;
    Settings settings_;
    State state_ = State::Authorization;
    bool finished_ = false;
    bool startingTls_ = false;
    bool encrypted_ = false;
    // The account named by the last USER (null for a name without one), and whether a USER
    // came that PASS may follow.
    Accounts::Account* candidate_ = nullptr;
    bool userGiven_ = false;
    int loginFailures_ = 0;
    QByteArray user_;
    // An AUTH under way (RFC 5034): the next line is the client's response, not a command.
    struct Sasl {
        SaslMechanism mechanism = SaslMechanism::Plain;
        int step = 0;                // challenges sent so far
        QByteArray loginUser;        // LOGIN's, once given
        QByteArray cramChallenge;    // CRAM-MD5's
        QByteArray scramFirstBare;   // SCRAM's client-first, without its GS2 header
        QByteArray scramServerFirst; // r=, s=, i=
        QByteArray scramGs2Header;
        QByteArray scramNonce; // the client's and ours
        QByteArray scramSalt;
        Accounts::Account* account = nullptr; // SCRAM's, proved, until the client's last line
    };
    std::optional<Sasl> sasl_;
    // The account logged in to, whose maildrop this session holds locked.
    Accounts::Account* account_ = nullptr;

    // The maildrop as this session saw it at PASS: indexes into the store, in message
    // number order, and the DELE marks (RFC 1939 section 5).
    QList<qsizetype> messages_;
    QList<bool> deleted_;

    // The reply under way: its first lines, sent first, then a message, then the line
    // that ends a multi-line reply.
    struct Reply {
        QByteArray head;
        qsizetype headSent = 0;
        std::unique_ptr<MessageStream> body;
        QByteArray tail;
        int waitMs = 0; // before the first octet
    };
    Reply reply_;
    QByteArray replyForLog_;
    bool heldCr_ = false; // bare-lf: a CR that ended the last piece, its LF still to come

    QList<Line> lines_;
    qsizetype pendingOctets_ = 0;
    QByteArray partial_;
    bool discarding_ = false;
    QByteArray lastForLog_;
};

// Byte-stuffs a message for a multi-line reply (RFC 1939 section 3): every line that
// begins with "." gets one more "."; the terminating line is not added.
QByteArray byteStuffed(QByteArrayView octets);
