#pragma once

#include "common/Cp932.h"
#include "mailbox/RetrievalWriter.h"
#include "protocol/ListParser.h"
#include "protocol/MultiLineReply.h"
#include "session/SessionTags.h"
#include "session/SessionView.h"
#include "session/Winsock.h"

#include <QByteArray>
#include <QString>

#include <optional>

class EventGate;
class MessageBoxes;
class ShellOpener;

// The window's session variables. They live as long as the window; only LoggedIn is
// reset when a connection ends.
struct SessionVariables {
    SessionTag SessionState = SessionTag::None; // what the next reply answers
    QByteArray SendText;  // the command being sent, CR LF included
    QByteArray RecvData;  // the reply chunk being handled
    QByteArray ReplyHead; // its first four bytes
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
    Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
            EventGate& gate, QString programDir);
    ~Session() override;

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

    // Socket events; the dispatcher is WinsockDataArrival.
    void WinsockConnect() override;
    void WinsockDataArrival(qint64 bytesWaiting) override;
    void WinsockClose() override;
    void WinsockError(int number) override;

    // Appends SendText to the transcript, moves the caret to the end, then hands the bytes
    // to the socket; false when no connection is open (the echo stays in the transcript).
    bool SendCommand();
    void ResetButtons();
    // The number at the head of the selected ComboML entry ("12 3456" gives 12); nullopt
    // when nothing is selected or the entry has no number.
    std::optional<int> SelectedMessageNumber() const;

    const SessionVariables& variables() const { return vars_; }

private:
    // The only writer of SessionState; the changes can be traced with
    // QT_LOGGING_RULES="quillon.session.debug=true".
    void setState(SessionTag next);
    // SendCommand, and the warning that there is no connection when it fails. A command
    // that was not sent sets no tag: the caller returns on false.
    bool SendCommandOrWarn();
    // The buttons whose command is one line and a tag: STAT, LIST, RSET, NOOP.
    void SendPlainCommand(const char* command, SessionTag tag);
    // DELE n, LIST n, UIDL n, TOP n 5: nothing is sent without a selected message.
    bool SendMessageCommand(const char* verb, const char* tail, SessionTag tag);
    // SelectedMessageNumber, and a warning when there is none to address.
    std::optional<int> SelectedMessageNumberOrWarn();
    // The server's bytes as transcript text; replies arrive in chunks that may cut a
    // double-byte character, so one decoder carries over from chunk to chunk.
    QString ReplyText(const QByteArray& bytes) { return replyDecoder_.decode(bytes); }
    void ShowReply();                  // RecvData as is
    void ShowReplyLine();              // RecvData followed by CR LF
    void Comment(const QString& text); // a "★" line, while comments are on
    void StatBranch();

    // How a dispatcher branch ends: with the closing scroll, or at once without it.
    enum class BranchEnd { Finish, ReturnAtOnce };
    // The message list and retrieval branches ("LIST"/"NEXTL", "RETR"/"NEXTR"), with
    // ComRetrClick, live in MailboxBranches.cpp.
    BranchEnd ListBranch(const QByteArray& chunk);
    BranchEnd RetrBranch(const QByteArray& chunk);
    // A new command or a new connection ends whatever retrieval is still arriving: its
    // later bytes are not written, and no progress title is left behind.
    void EndRetrieval();
    // What the dispatcher does to a negative reply once it is shown: also for one that
    // arrived cut before its fourth octet.
    void AfterErrorReply();
    // A later chunk of a listing, a message or a TOP reply is due: it is data, whatever it
    // begins with.
    bool ReplyContinues() const;
    // Bytes of a reply's first line that a chunk boundary cut off from its end: shown as
    // they are when the reply will not be completed (a new command, a lost connection).
    void FlushUnfinishedLine();

    Winsock& winsock_;
    SessionView& view_;
    MessageBoxes& boxes_;
    ShellOpener& opener_;
    EventGate& gate_;
    QString programDir_;
    SessionVariables vars_;
    ListParser listParser_;
    RetrievalWriter retrievalWriter_;
    cp932::StreamDecoder replyDecoder_;
    MultiLineReply topReply_;
    QByteArray firstLine_; // the start of a reply whose first line has not ended yet
    bool progressShown_ = false; // the title shows a retrieval's progress
};
