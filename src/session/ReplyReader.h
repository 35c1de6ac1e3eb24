#pragma once

#include "mailbox/RetrievalWriter.h"
#include "protocol/LineBuffer.h"
#include "protocol/MultiLineReply.h"
#include "session/ReceivedPiece.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

struct Command;

// A command as it goes out, and what reading its reply needs.
struct Request {
    const Command* command = nullptr;
    QByteArray bytes;       // CR LF included
    QString echo;           // as the transcript shows it
    bool multiLine = false; // a positive reply goes on up to the line "."
    bool typed = false;     // typed by the learner: its reply is shown as it comes
    bool button = false;    // one of the twelve buttons: echoed even when it cannot be sent
    int number = 0;         // the message it addresses (MailNo)
    bool password = false;  // the password itself, readable: AUTH PLAIN's, LOGIN's second
    // RETR by its button: where the message is written, and how much of it at most.
    QString retrievalPath;
    qint64 retrievalLimit = 0;
};

// What the reader says of a run of received bytes: whose reply they are, and how far.
struct ReplyPortion {
    std::shared_ptr<const Request> owner; // null: bytes that no command asked for
    QByteArray bytes;
    qint64 start = 0;                // where the bytes begin among the connection's octets
    qint64 leftOut = 0;              // octets of an overlong first line left out of bytes
    bool first = false;              // holds the reply's first line
    bool complete = false;           // the reply ends with these bytes
    bool error = false;              // "-ERR": the reply is this one line
    bool oddEnd = false;             // a multi-line reply ended by "." LF, not "." CR LF
    RetrievalWriter::Step retrieval; // what the retrieval writer made of them (RETR)
    // Once complete: the octets of the whole reply and the pieces it came in, and the time
    // from its command's send (the greeting's: from the connection's start) to its last octet.
    qint64 replyOctets = 0;
    qint64 replyPieces = 0;
    qint64 replyUs = 0;
};

// Which bytes of a connection belong to which command. RFC 1939 answers every command with
// one reply, in order, so the replies owed are read oldest first: a first line is taken
// whole (a reply's meaning starts there), a multi-line reply up to its line ".", a RETR's
// message into its file. Commands pressed while a reply is arriving wait here until it has
// ended. No widgets and no sockets: the session feeds the bytes and acts on the portions.
class ReplyReader {
public:
    // A connection opens at the time given (Clock's microseconds): no octet of it has come yet.
    void startConnection(qint64 atUs);
    // A connection ends: no reply is owed any more and nothing waits to be sent. What is
    // still to read of the last piece is read as bytes no command asked for.
    void forgetReplies();

    // ---- Commands going out
    // The greeting, which the connection owes without any command.
    void expectGreeting(std::shared_ptr<const Request> greeting);
    // The command went out at the time given: its reply is owed.
    void sent(std::shared_ptr<const Request> request, qint64 atUs);
    // Some of a reply has come and not all, or STLS or its handshake is unanswered: a
    // command pressed now waits.
    bool mustWait() const { return replyUnfinished() || holdsTheLine(); }
    // Some of a reply has come and not all.
    bool replyUnfinished() const;
    void hold(Request request) { waiting_.push_back(std::move(request)); }
    // The oldest command waiting, once nothing stands in its way.
    std::optional<Request> takeWaiting();
    void forgetWaiting() { waiting_.clear(); }
    // QUIT: every reply owed is read to its end and dropped, and nothing waiting goes out.
    void dropReplies();
    // "+OK" to STLS came: the handshake is owed like a reply, and holds the line as STLS did.
    void startHandshake() { handshake_ = true; }
    void endHandshake() { handshake_ = false; }
    bool handshaking() const { return handshake_; }
    // STLS or its handshake is unanswered: not a byte of plain text may go out now.
    bool holdsTheLine() const;
    // A reply or the handshake is owed: the server's silence is measured.
    bool owes() const { return !owed_.empty() || handshake_; }
    // The command whose reply is read first, or null.
    const Request* oldestOwed() const
    {
        return owed_.empty() ? nullptr : owed_.front().request.get();
    }

    // ---- Bytes coming in
    // One piece as the socket delivered it, at the time given; next() then gives its portions.
    void feed(QByteArray piece, qint64 atUs);
    std::optional<ReplyPortion> next();
    // The start of a line whose end has not come, given up (a new command, the end of the
    // connection): shown as it is.
    std::optional<ReplyPortion> takeUnfinishedLine();
    // The piece that brought an octet of the connection; null when it is no longer known.
    const ReceivedPiece* pieceAt(qint64 octet) const;

    const RetrievalWriter& retrieval() const { return retrieval_; }
    // The message being retrieved is no longer wanted: read to its end, not written.
    void abandonRetrieval() { retrieval_.abandon(); }

private:
    struct Owed {
        std::shared_ptr<const Request> request;
        quint64 serial = 0;   // commands sent up to and with it: bytes that came before it
                              // was sent cannot answer it
        bool dropped = false; // QUIT went out after it
        qint64 sentUs = -1;   // when it went out; the greeting's is the connection's start
    };

    // A later part of a listing, a message or a TOP reply is due: it is the reply's,
    // whatever it begins with.
    bool continues() const { return multiLine_.awaitsMore() || retrieval_.awaitsMore(); }
    bool readingMultiLine() const { return multiLine_.isReceiving() || retrieval_.isReceiving(); }
    std::optional<ReplyPortion> owedPortion();
    std::optional<ReplyPortion> unownedLines();
    std::optional<ReplyPortion> unownedBefore();
    ReplyPortion unowned(QByteArray bytes, qint64 leftOut, bool error);
    std::optional<ReplyPortion> owned(QByteArray bytes, ReplyPortion p);
    void prunePieces();

    std::deque<Owed> owed_;       // oldest first
    std::deque<Request> waiting_; // pressed while a reply was arriving
    quint64 sentCount_ = 0;       // commands handed to the socket so far
    quint64 pieceSerial_ = 0;     // the commands sent when the piece being read arrived
    bool handshake_ = false;
    LineBuffer firstLine_; // the start of a first line whose end has not come
    MultiLineReply multiLine_;
    RetrievalWriter retrieval_;
    QByteArray pending_;               // of the piece being read, what no portion has taken yet
    std::deque<ReceivedPiece> pieces_; // the pieces whose octets may still be shown
    qint64 received_ = 0;
    qint64 connectedUs_ = 0;
    qint64 replyStart_ = 0; // where the reply being read began, and in which piece
    qint64 replyFirstPiece_ = 0;
};
