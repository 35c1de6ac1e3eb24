#pragma once

#include "common/Alarm.h"
#include "common/Cp932.h"
#include "common/MessageBoxes.h"
#include "mailbox/RetrievalWriter.h"
#include "protocol/LineBuffer.h"
#include "protocol/ListParser.h"
#include "protocol/MultiLineReply.h"
#include "session/Pop3State.h"
#include "session/SessionTags.h"
#include "session/SessionView.h"
#include "session/Winsock.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class EventGate;
class MessageViewer;
class ShellOpener;

// The window's session variables. They live as long as the window; only LoggedIn is
// reset when a connection ends.
struct SessionVariables {
    SessionTag SessionState = SessionTag::None; // what the next reply answers
    QByteArray SendText;                        // the command being sent, CR LF included
    QByteArray RecvData;                        // the reply chunk being handled
    QByteArray ReplyHead;                       // its first four bytes
    bool AutoMode = false;
    bool LoggedIn = false;
    int MailNo = 0;       // message of the last per-message command
    qint64 MailCount = 0; // count of the last STAT reply
    QString WorkText;     // scratch text: the text of a socket error message
    qint64 MailSize = 0;  // size of the message being retrieved
    qint64 RecvTotal = 0; // octets of a retrieval received so far (progress title)
    bool RetrDone = false;
    QString MailFilePath;
};

// The POP3 dialogue of the main window: the start and command buttons, the socket's
// events and the reply dispatcher. Works on bytes and on SessionView, never on widgets.
class Session : public WinsockEvents {
public:
    // alarm: how long a server may stay silent is measured on it; progressAlarm paces the
    // progress title; real ones when none are given.
    Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
            EventGate& gate, QString programDir, Alarm* alarm = nullptr,
            Alarm* progressAlarm = nullptr);

    // A reply owed and no byte of it for this long: the server is taken to be gone.
    static constexpr int ReplyTimeoutMs = 60 * 1000;
    // The progress title changes at most once in this time: a fast server delivers hundreds
    // of chunks a second, and each new title costs the window manager a round trip.
    static constexpr int ProgressIntervalMs = 100;
    ~Session() override;
    // It detaches from the socket when destroyed, so a copy would detach the original.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Where a retrieved mail is shown when the window's option asks for it, and what is
    // offered when the desktop cannot open it; without one, the desktop's opener alone.
    void setMessageViewer(MessageViewer* viewer) { viewer_ = viewer; }

    // Click handlers, wired by the window (and called directly by the AUTO chain).
    void ComConnectClick();
    void ComUserClick();
    void ComPassClick();
    void ComStatClick();
    void ComListClick();
    void ComRetrClick();
    void ComList2Click();
    void ComUidlClick();
    void ComTopClick();
    void ComDeleClick();
    void ComRsetClick();
    void ComNoopClick();
    void ComQuitClick();
    void CheckAutoClick();
    void FormUnload();
    // The コマンド menu's commands beyond the buttons.
    void ComCapaClick();
    void ComStlsClick();
    void ComApopClick();
    // The greeting carried an APOP time stamp (RFC 1939 section 7).
    bool ApopOffered() const { return apopTimestamp_.has_value(); }
    // Any command the learner types (任意のコマンド). Its reply is read as RFC 1939 and
    // RFC 2449 read that verb's, one line or many, so it never confuses the next command.
    // false: refused (empty, or a line break or NUL in it), with a box.
    bool SendTypedCommand(const QString& text);
    // Of a typed command's reply, at most this much shows; the rest is counted.
    static constexpr qsizetype TypedShownLimit = 256 * 1024;

    // Socket events; the dispatcher is WinsockDataArrival.
    void WinsockConnect() override;
    void WinsockDataArrival(qint64 bytesWaiting) override;
    void WinsockClose() override;
    void WinsockError(int number) override;
    void WinsockEncrypted() override;
    void WinsockTlsFailed(const QString& reason) override;
    void WinsockCertificateRefused(const QString& reason) override;

    // Appends SendText to the transcript, moves the caret to the end, then hands the bytes
    // to the socket; false when no connection is open (the echo stays in the transcript).
    bool SendCommand();
    void ResetButtons();
    // The number at the head of the selected ComboML entry ("12 3456" gives 12); nullopt
    // when nothing is selected or the entry has no number.
    std::optional<int> SelectedMessageNumber() const;

    const SessionVariables& variables() const { return vars_; }
    // The RFC 1939 state the status bar shows.
    Pop3State pop3State() const;

private:
    // The only writer of SessionState; the changes can be traced with
    // QT_LOGGING_RULES="quillon.session.debug=true".
    void setState(SessionTag next);
    // A command as it goes out: its bytes, its echo in the transcript, the tag of its reply,
    // and, for a multi-line reply (LIST, TOP, RETR), what starts its reader when it begins.
    struct Outgoing {
        QByteArray bytes;
        QString echo;
        SessionTag tag = SessionTag::None;
        std::function<void()> begin;
    };
    // A reply still owed to a command that went out. RFC 1939 answers every command with
    // one reply, in order, so they are read oldest first.
    struct Owed {
        SessionTag tag = SessionTag::None;
        std::function<void()> begin;
        quint64 serial = 0;   // commands sent up to and with it: bytes that came before
                              // it was sent cannot answer it
        bool dropped = false; // QUIT went out after it: read to its end, and dropped
    };
    // Sends the command; while a reply is arriving, keeps it to send once that reply has
    // ended, so that no byte of one reply is taken for another's. false, with the warning
    // that there is no connection, when it could not be sent.
    bool Submit(Outgoing command);
    bool Transmit(const Outgoing& command);
    void SendWaiting();
    // Appends the echo, moves the caret to the end, hands SendText to the socket.
    bool SendEchoed(const QString& echo);
    // The buttons whose command is one line and a tag: STAT, LIST, RSET, NOOP.
    void SendPlainCommand(const char* command, SessionTag tag, std::function<void()> begin = {});
    // DELE n, LIST n, UIDL n, TOP n 5: nothing is sent without a selected message.
    void SendMessageCommand(const char* verb, const char* tail, SessionTag tag,
                            std::function<void()> begin = {});
    // SelectedMessageNumber, and a warning when there is none to address.
    std::optional<int> SelectedMessageNumberOrWarn();
    // Shows the server's bytes that begin at octet `from` of the connection, then `after`.
    // They go to the view piece by piece, as the socket delivered them; replies arrive in
    // pieces that may cut a double-byte character, so one decoder carries over between them.
    void ShowReceived(const QByteArray& bytes, qint64 from, const QString& after = {});
    // The line on the pieces a reply came in, once its last octet is shown (or its branch
    // is done), while the pieces are shown.
    void NotePieces();
    struct ReceivedPiece;
    // The piece that brought an octet of the connection; null when it is no longer known.
    const ReceivedPiece* pieceAt(qint64 octet) const;
    void ShowReply();                  // RecvData as is
    void ShowReplyLine();              // RecvData followed by CR LF
    void Comment(const QString& text); // a "★" line, while comments are on
    void Notice(const QString& text);  // a "★" line the learner must see, always
    void NoticeLeftOut(qint64 octets); // an overlong line was shown in part
    void StatBranch();
    // QUIT, pressed or typed: sent at once, the buttons reset.
    void SendQuit(const QString& echo);

    // How a dispatcher branch ends: with the closing scroll, or at once without it.
    enum class BranchEnd { Finish, ReturnAtOnce };
    // The message list and retrieval branches ("LIST"/"NEXTL", "RETR"/"NEXTR"), with
    // ComRetrClick, live in MailboxBranches.cpp.
    BranchEnd ListBranch(const QByteArray& chunk);
    BranchEnd TypedBranch();
    BranchEnd RetrBranch(const RetrievalWriter::Step& step);
    // A retrieval that is no longer wanted (RETR again, QUIT) is read to its end but not
    // written, and no progress title is left behind.
    void EndRetrieval();
    // The saved mail, shown where the user asked: the message window or the desktop's opener.
    void ShowRetrieved(const QString& path);
    // The progress title shows RecvTotal now, or once the interval since the last has passed.
    void ShowProgress();
    // A connection ends: no reply is owed any more, and nothing waits to be sent.
    void ForgetReplies();
    // While a reply is owed, the alarm measures the silence since the last byte.
    void WatchSilence();
    void ServerSilent();
    // The part of a chunk that belongs to the reply owed now, as its reader cuts it.
    struct Portion {
        QByteArray bytes;
        QByteArray rest;         // what follows the end of the reply: the next reply's
        bool firstChunk = false; // it holds the reply's first line
        bool error = false;      // "-ERR": the reply is this one line
        qint64 leftOut = 0;      // of an overlong first line
        RetrievalWriter::Step retrieval;
    };
    // nullopt while a first line waits for its end.
    std::optional<Portion> CutReply(QByteArray data);
    // The part of a chunk that belongs to the oldest reply owed is handled; the rest is
    // given back for the next one. eventSerial: the commands sent when the bytes arrived.
    QByteArray TakeReply(QByteArray data, quint64 eventSerial);
    // Bytes that no command asked for: shown, never taken for a reply. Gives back what
    // follows an unasked "-ERR" line.
    QByteArray TakeUnsolicited(const QByteArray& data);
    // A multi-line reply is being read (LIST, TOP, RETR); its reader knows where it ends.
    bool MultiLineOwed() const;
    // Some of a reply has come, not all: a command pressed now waits.
    bool ReplyArriving() const
    {
        return (!owed_.empty() && !firstLine_.isEmpty()) || ReplyContinues() || tlsStarting_;
    }
    // The status bar's RFC 1939 state and protection, after any change of either.
    void ShowConnectionState();
    // The status bar's count of messages marked for deletion.
    void setMarkedForDeletion(qint64 count);
    // Whether the APOP menu item can be used now, after the greeting, the login or the end
    // of a connection.
    void ShowApopAvailability();
    // Lost or given up: the buttons as after the Close event, the socket closed.
    void EndConnection(MessageBoxes::Icon icon, const QString& message);
    // What every end of a connection forgets: the line cut short, the retrieval, the
    // replies owed.
    void DropConnection();
    // What the dispatcher does to a negative reply once it is shown, asked for or not.
    void AfterErrorReply();
    // A later chunk of a listing, a message or a TOP reply is due: it is the reply's,
    // whatever it begins with.
    bool ReplyContinues() const;
    // Bytes of a reply's first line that a chunk boundary cut off from its end: shown as
    // they are when the reply will not be completed (a new command, a lost connection).
    void FlushUnfinishedLine();

    Winsock& winsock_;
    SessionView& view_;
    MessageBoxes& boxes_;
    ShellOpener& opener_;
    MessageViewer* viewer_ = nullptr;
    EventGate& gate_;
    std::unique_ptr<Alarm> ownAlarm_;
    Alarm& alarm_;
    std::unique_ptr<Alarm> ownProgressAlarm_;
    Alarm& progressAlarm_;
    QString programDir_;
    SessionVariables vars_;
    ListParser listParser_;
    RetrievalWriter retrievalWriter_;
    cp932::StreamDecoder replyDecoder_;
    MultiLineReply replyEnd_;            // where a LIST or TOP reply ends
    LineBuffer firstLine_;               // the start of a reply whose first line has not ended yet
    bool progressShown_ = false;         // the title shows a retrieval's progress
    bool progressPaced_ = false;         // ... changed less than the interval ago
    bool progressDue_ = false;           // ... and RecvTotal has moved on since
    bool connected_ = false;             // between the Connect event and the connection's end
    Security security_ = Security::None; // of the current connection
    bool tlsStarting_ = false;           // "+OK" to STLS came; the handshake runs
    bool updating_ = false;              // QUIT went out in the TRANSACTION state
    std::optional<QByteArray> apopTimestamp_; // of this connection's greeting
    qint64 markedForDeletion_ = 0;            // by positive DELE replies on this connection
    qint64 typedShown_ = 0;                   // of the typed command's reply
    qint64 typedLeftOut_ = 0;
    bool typedEndsLine_ = true;    // what was shown of it ends with a line end
    std::deque<Owed> owed_;        // oldest first
    std::deque<Outgoing> waiting_; // commands pressed while a reply was arriving
    quint64 sentCount_ = 0;        // commands handed to the socket so far
    // The pieces the socket delivered (each GetData), as far as their octets may still be
    // shown: where each starts among the connection's octets, and its size.
    struct ReceivedPiece {
        qint64 start = 0;
        qint64 octets = 0;
        qint64 number = 0;
    };
    std::deque<ReceivedPiece> pieces_;
    qint64 received_ = 0;      // octets of this connection so far
    qint64 recvDataStart_ = 0; // where RecvData begins among them
    qint64 replyStart_ = 0;    // where the reply being read began, and in which piece
    qint64 replyFirstPiece_ = 0;
    qint64 replyEndsAt_ = -1; // where it ends, once known; -1 when no line on it is due
};
