#pragma once

#include "common/Alarm.h"
#include "common/Clock.h"
#include "common/Cp932.h"
#include "common/MessageBoxes.h"
#include "protocol/ListParser.h"
#include "protocol/Sasl.h"
#include "protocol/UniqueIds.h"
#include "session/Commands.h"
#include "session/Pop3State.h"
#include "session/ReplyReader.h"
#include "session/SeenMail.h"
#include "session/SessionTags.h"
#include "session/SessionView.h"
#include "session/Winsock.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class EventGate;
class MessageViewer;
class ShellOpener;

// The window's session variables. They live as long as the window; only LoggedIn is
// reset when a connection ends.
struct SessionVariables {
    SessionTag SessionState = SessionTag::None; // what the next reply answers
    bool AutoMode = false;
    bool LoggedIn = false;
    int MailNo = 0;       // message of the last per-message command
    qint64 MailCount = 0; // count of the last STAT reply
    qint64 MailSize = 0;  // size of the message being retrieved
    qint64 RecvTotal = 0; // octets of a retrieval received so far (progress title)
    bool RetrDone = false;
    QString MailFilePath;
};

// The POP3 dialogue of the main window: the start and command buttons, the socket's events
// and one handler per command's reply. Which bytes answer which command is the reply
// reader's to say; the handlers only react. Works on bytes and on SessionView, never on
// widgets. Its handlers expect to run inside an EventGate scope, which the places where
// events enter open: the window's handlers, the socket and the alarm.
class Session : public WinsockEvents {
public:
    // alarm: how long a server may stay silent is measured on it; progressAlarm paces the
    // progress title; clock times the pieces and the replies; real ones when none are given.
    Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
            EventGate& gate, QString programDir, Alarm* alarm = nullptr,
            Alarm* progressAlarm = nullptr, const Clock* clock = nullptr);

    // A reply owed and no byte of it for this long: the server is taken to be gone.
    static constexpr int ReplyTimeoutMs = 60 * 1000;
    // The progress title changes at most once in this time: a fast server delivers hundreds
    // of chunks a second, and each new title costs the window manager a round trip.
    static constexpr int ProgressIntervalMs = 100;
    // Of a typed command's reply, at most this much shows; the rest is counted.
    static constexpr qsizetype TypedShownLimit = 256 * 1024;
    // A command line, CR LF included (RFC 2449 section 4).
    static constexpr qsizetype CommandLineLimit = 255;
    // Of a CAPA reply, what is read for its SASL line; the rest is only shown.
    static constexpr qsizetype CapaReadLimit = 16 * 1024;

    ~Session() override;
    // It detaches from the socket when destroyed, so a copy would detach the original.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Where a retrieved mail is shown when the window's option asks for it, and what is
    // offered when the desktop cannot open it; without one, the desktop's opener alone.
    void setMessageViewer(MessageViewer* viewer) { viewer_ = viewer; }
    // Where the unique ids of earlier connections are kept; the data folder's files until
    // another is given.
    void setSeenMessages(SeenMessages& store) { seenMail_.setStore(store); }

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
    // コマンド › AUTH: the exchange of the mechanism, each challenge answered as it comes.
    void ComAuthClick(SaslMechanism mechanism);
    // The greeting carried an APOP time stamp (RFC 1939 section 7).
    bool ApopOffered() const { return apopTimestamp_.has_value(); }
    // Any command the learner types (任意のコマンド), read as the command table reads its
    // verb. false: refused with a box (empty, a line break or NUL, a character code page 932
    // lacks, a line too long), and nothing is sent.
    bool SendTypedCommand(const QString& text);

    // Socket events.
    void WinsockConnect() override;
    void WinsockDataArrival(qint64 bytesWaiting) override;
    void WinsockClose() override;
    void WinsockError(int number) override;
    void WinsockEncrypted() override;
    void WinsockTlsFailed(const QString& reason) override;
    void WinsockCertificateRefused(const QString& reason) override;
    bool WinsockReplyUnfinished() const override { return reader_.replyUnfinished(); }

    void ResetButtons();
    // The number at the head of the selected ComboML entry ("12 3456" gives 12); nullopt
    // when nothing is selected or the entry has no number.
    std::optional<int> SelectedMessageNumber() const;

    const SessionVariables& variables() const { return vars_; }
    // The RFC 1939 state the status bar shows.
    Pop3State pop3State() const;
    // Where retrieved mail is saved.
    const QString& programDir() const { return programDir_; }
    // The ★ lines name `folder` as where mail was saved (a replay's, which saves elsewhere);
    // empty: the folder it is saved in.
    void nameSavedMailFolder(const QString& folder) { shownDir_ = folder; }
    // How the current (or last) connection is protected, as its start chose.
    Security security() const { return security_; }

private:
    friend struct CommandTable; // its rows name the reply handlers below

    // ---- Sending
    // The only writer of SessionState; the changes can be traced with
    // QT_LOGGING_RULES="quillon.session.debug=true".
    void setState(SessionTag next);
    // A command of the table, as a button or a menu item sends it.
    Request commandRequest(CommandId id, const QByteArray& bytes, const QString& echo = {});
    // Sends the command; while a reply is arriving, keeps it to send once that reply has
    // ended, so that no byte of one reply is taken for another's.
    bool Submit(Request request);
    // Every command goes out here, and only when maySend allows it: its echo in the
    // transcript, then its bytes to the socket. false, with a box, when it was not sent.
    bool SendCommand(const Request& request);
    // The one place that hands a command to the socket: its echo, then its bytes. It sends
    // nothing that maySend refuses, whoever asks.
    bool WriteLine(const Request& request);
    void SendWaiting();
    // Why the command may not go out now; empty when it may. An account that asks for TLS
    // never sends credentials on a connection that is not encrypted.
    QString refusal(const Command& command) const;
    bool maySend(const Command& command) const { return refusal(command).isEmpty(); }
    bool encrypted() const { return !winsock_.Protection().isEmpty(); }
    // The buttons whose command is one line and a tag: STAT, LIST, RSET, NOOP.
    void SendPlainCommand(CommandId id);
    // DELE n, LIST n, UIDL n, TOP n 5: nothing is sent without a selected message.
    void SendMessageCommand(CommandId id, const char* tail = "");
    // A menu command: not sent, nor shown, without a connection.
    bool SendMenuCommand(CommandId id);
    // SelectedMessageNumber, and a warning when there is none to address.
    std::optional<int> SelectedMessageNumberOrWarn();
    // The typed line as it would go out, or why not.
    QString typedLineRefusal(const QString& text, const QByteArray& bytes) const;
    // A line of the menu's AUTH exchange, its password masked in the echo as PASS's is.
    void SubmitSasl(const QByteArray& line, bool password);
    // The exchange ends without a login: "*" (RFC 5034 section 4), and why.
    void CancelSasl(const QString& why);
    // QUIT, pressed or typed: sent at once, the buttons reset.
    void SendQuit(Request request);

    // ---- Receiving: one handler per command (Commands.cpp), found through the reply's owner
    void Dispatch(const ReplyPortion& p);
    ReplyEnd GreetingReply(const ReplyPortion& p);
    ReplyEnd UserReply(const ReplyPortion& p);
    ReplyEnd PassReply(const ReplyPortion& p);
    ReplyEnd StatReply(const ReplyPortion& p);
    ReplyEnd DeleReply(const ReplyPortion& p);
    ReplyEnd RsetReply(const ReplyPortion& p);
    ReplyEnd ShownReply(const ReplyPortion& p); // "OTHER": LIST n, UIDL n, TOP n 5, NOOP
    // ★ lines for unique ids that break RFC 1939's rules (UIDL and UIDL n), and for the
    // mail an earlier connection saw.
    void noteUniqueIds(const ReplyPortion& p);
    void noteSeenMail(bool listing);
    ReplyEnd QuitReply(const ReplyPortion& p);
    ReplyEnd CapaReply(const ReplyPortion& p);
    ReplyEnd StlsReply(const ReplyPortion& p);
    ReplyEnd AuthReply(const ReplyPortion& p);
    ReplyEnd SaslReply(const ReplyPortion& p); // the menu's AUTH with a mechanism
    ReplyEnd TypedReply(const ReplyPortion& p);
    // The message list and retrieval ("LIST"/"NEXTL", "RETR"/"NEXTR"), with ComRetrClick,
    // live in MailboxBranches.cpp.
    ReplyEnd ListReply(const ReplyPortion& p);
    ReplyEnd listChunk(const ReplyPortion& p); // the list itself; ListReply adds the comment
    ReplyEnd RetrReply(const ReplyPortion& p);
    // What every "-ERR" gets, asked for or not: shown, and 開始 offered while logged in.
    void ErrorReply(const ReplyPortion& p);
    // STLS was refused on an account that asks for it.
    void StlsRefused(const ReplyPortion& p);
    void ShowUnowned(const ReplyPortion& p);

    // ---- The transcript
    // Shows the server's bytes that begin at octet `from` of the connection, then `after`.
    // They go to the view piece by piece, as the socket delivered them; replies arrive in
    // pieces that may cut a double-byte character, so one decoder carries over between them.
    void ShowReceived(const QByteArray& bytes, qint64 from, const QString& after = {});
    // A reply's bytes, each line at most LineBuffer::Kept octets: of a line that goes on and
    // on the start shows, and a note after its end counts the rest, which is never decoded.
    void ShowReply(const ReplyPortion& p);
    // The line on the pieces a reply came in, once its last octet is shown (or its handler
    // is done), while the pieces are shown.
    void NotePieces();
    void Comment(const QString& text); // a "★" line, while comments are on
    void Notice(const QString& text);  // a "★" line the learner must see, always
    void NoticeLeftOut(qint64 octets); // an overlong line was shown in part
    // Bytes of a first line that a piece boundary cut off from its end: shown as they are
    // when the reply will not be completed (a new command, a lost connection).
    void FlushUnfinishedLine();

    // ---- Retrieval (MailboxBranches.cpp)
    // A retrieval that is no longer wanted (RETR again, QUIT) is read to its end but not
    // written, and no progress title is left behind.
    void EndRetrieval();
    // The message is saved whole: where, and how many octets came, then the mail shown.
    void retrieved(const ReplyPortion& p);
    // The saved mail, shown where the user asked: the message window or the desktop's opener.
    void ShowRetrieved(const QString& path);
    // The progress title shows RecvTotal now, or once the interval since the last has passed.
    void ShowProgress();

    // ---- The connection
    // A connection ends: no reply is owed any more, and nothing waits to be sent.
    void ForgetReplies();
    // While a reply or the handshake is owed, the alarm measures the silence since the last
    // byte.
    void WatchSilence();
    void ServerSilent();
    // Lost or given up: the buttons as after the Close event, the socket closed.
    void EndConnection(MessageBoxes::Icon icon, const QString& message);
    // What every end of a connection forgets: the line cut short, the retrieval, the
    // replies owed.
    void DropConnection();
    // The status bar's RFC 1939 state and protection, after any change of either.
    void ShowConnectionState();
    // The status bar's count of messages marked for deletion.
    void setMarkedForDeletion(qint64 count);
    // After the greeting, a login, an encryption or the end of a connection: the menu's
    // commands as the table allows them now, and no button whose command the state refuses.
    void ShowCommandAvailability();

    Winsock& winsock_;
    SessionView& view_;
    MessageBoxes& boxes_;
    ShellOpener& opener_;
    MessageViewer* viewer_ = nullptr;
    std::unique_ptr<Alarm> ownAlarm_;
    Alarm& alarm_;
    std::unique_ptr<Alarm> ownProgressAlarm_;
    Alarm& progressAlarm_;
    std::unique_ptr<Clock> ownClock_;
    const Clock& clock_;
    QString programDir_;
    QString shownDir_; // named in place of programDir_ in the ★ lines; empty: programDir_
    std::unique_ptr<SeenMessages> ownSeen_;
    SeenMail seenMail_;
    SessionVariables vars_;
    ReplyReader reader_;
    ListParser listParser_;
    QString replyCode_; // of the positive reply being read, said once it ends
    cp932::StreamDecoder replyDecoder_;
    bool progressShown_ = false;         // the title shows a retrieval's progress
    bool progressPaced_ = false;         // ... changed less than the interval ago
    bool progressDue_ = false;           // ... and RecvTotal has moved on since
    bool connected_ = false;             // between the Connect event and the connection's end
    Security security_ = Security::None; // of the current connection
    bool updating_ = false;              // QUIT went out in the TRANSACTION state
    bool saslContinues_ = false;         // AUTH's reply asked for the next line ("+ ")
    std::optional<SaslClient> sasl_;     // the menu's AUTH under way
    // The mechanisms of the last CAPA's SASL line; nullopt before a CAPA on this connection,
    // and again after STLS (RFC 2595 section 4: what came in the clear is forgotten).
    std::optional<QList<QByteArray>> saslOffered_;
    QByteArray capaReply_; // of the CAPA reply being read, as much as its SASL line needs
    std::optional<QByteArray> apopTimestamp_; // of this connection's greeting
    qint64 markedForDeletion_ = 0;            // by positive DELE replies on this connection
    // Of the typed command's reply being shown.
    qint64 typedShown_ = 0;
    qint64 typedLeftOut_ = 0;
    bool typedEndsLine_ = true; // what was shown of it ends with a line end
    // The line being shown: its octets so far, and how many of them were left out.
    qint64 shownLine_ = 0;
    qint64 shownLineLeftOut_ = 0;
    // Where the reply being handled ends, once known, and the line on its pieces then.
    qint64 replyEndsAt_ = -1;
    bool replyBareLf_ = false; // the first line of the reply being read ended with LF alone
    UniqueIds uniqueIds_;      // of this connection's UIDL replies
    QString piecesNote_;
};
