#include "session/Session.h"

#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/ShellOpener.h"
#include "protocol/MessageEntry.h"
#include "protocol/StatReply.h"
#include "session/ServerAddress.h"

#include <QLoggingCategory>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcSession, "quillon.session", QtInfoMsg)

const QString crlf = u"\r\n"_s;

QString notConnectedText()
{
    return u"サーバに接続されていません。「開始」を押して接続してください。"_s;
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

Session::Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
                 EventGate& gate, QString programDir)
    : winsock_(winsock), view_(view), boxes_(boxes), opener_(opener), gate_(gate),
      programDir_(std::move(programDir))
{
    winsock_.setEvents(this);
}

Session::~Session()
{
    winsock_.setEvents(nullptr);
}

// ---- Start button -------------------------------------------------------------------

void Session::ComConnectClick()
{
    EventGate::Scope scope(gate_);
    // Only the exact empty text counts as empty: blanks are the user's to send.
    if (view_.TextUser().isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, u"ユーザ名が入力されていません"_s);
        return;
    }
    if (view_.TextPassword().isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, u"パスワードが入力されていません"_s);
        return;
    }
    if (view_.TextServer().isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, u"POP3サーバが入力されていません"_s);
        return;
    }
    const std::optional<ServerAddress> address = parseServerAddress(view_.TextServer());
    if (!address) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"POP3サーバの指定が正しくありません（ホスト名、または"
                                   "ホスト名:ポート番号で入力してください）"_s);
        return;
    }

    EndRetrieval();
    FlushUnfinishedLine();
    view_.clearMessageList();
    view_.setButtonEnabled(CommandButton::ComConnect, false);
    // A connection that is still open ends here, without the message of the Close event.
    winsock_.Close();
    setState(SessionTag::Conect);
    winsock_.RemotePort = address->port;
    winsock_.RemoteHost = address->host;
    winsock_.Connect();
    vars_.LoggedIn = false;
}

// ---- Command buttons ----------------------------------------------------------------

void Session::ComUserClick()
{
    EventGate::Scope scope(gate_);
    const QString user = view_.TextUser();
    // A line break would end the command early and smuggle in another one (RFC 1939
    // section 3: a command is one line).
    if (holdsLineBreak(user)) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"ユーザ名に改行を含めることはできません"_s);
        return;
    }
    view_.setButtonEnabled(CommandButton::ComUser, false);
    vars_.SendText = "USER " + cp932::encode(user) + "\r\n";
    if (!SendCommandOrWarn())
        return;
    setState(SessionTag::User);
}

void Session::ComPassClick()
{
    EventGate::Scope scope(gate_);
    const QString password = view_.TextPassword();
    if (holdsLineBreak(password)) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"パスワードに改行を含めることはできません"_s);
        return;
    }
    FlushUnfinishedLine();
    view_.setButtonEnabled(CommandButton::ComPass, false);
    vars_.SendText = "PASS " + cp932::encode(password) + "\r\n";
    // While masked the transcript never shows the password, not even its length.
    if (view_.PasswordMasked())
        view_.appendTranscript(u"PASS *******\r\n"_s);
    else
        view_.appendTranscript(cp932::decode(vars_.SendText));
    view_.scrollTranscriptToEnd();
    if (!winsock_.SendData(vars_.SendText)) {
        boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
        return;
    }
    setState(SessionTag::Pass);
}

void Session::ComStatClick()
{
    EventGate::Scope scope(gate_);
    // Disabled until a positive STAT reply enables it again.
    view_.setButtonEnabled(CommandButton::ComStat, false);
    SendPlainCommand("STAT", SessionTag::Stat);
}

void Session::ComListClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("LIST", SessionTag::List);
}

void Session::ComList2Click()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("LIST ", "", SessionTag::Other);
}

void Session::ComUidlClick()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("UIDL ", "", SessionTag::Other);
}

void Session::ComTopClick()
{
    EventGate::Scope scope(gate_);
    // The header and the first five lines of the body (RFC 1939 section 7).
    if (SendMessageCommand("TOP ", " 5", SessionTag::Other))
        topReply_.start();
}

void Session::ComDeleClick()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("DELE ", "", SessionTag::Dele);
}

void Session::ComRsetClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("RSET", SessionTag::Rset);
}

void Session::ComNoopClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("NOOP", SessionTag::Other);
}

void Session::ComQuitClick()
{
    EventGate::Scope scope(gate_);
    vars_.SendText = "QUIT\r\n";
    // Logging out must work without a connection too: a failed send is passed over.
    SendCommand();
    setState(SessionTag::Quit);
    ResetButtons();
    // The socket is closed by the handling of the reply (RFC 1939 section 6).
}

void Session::CheckAutoClick()
{
    EventGate::Scope scope(gate_);
    vars_.AutoMode = !vars_.AutoMode;
    view_.setCheckAuto(vars_.AutoMode);
}

void Session::FormUnload()
{
    EventGate::Scope scope(gate_);
    // Leave the server cleanly when we can; nothing is awaited and nothing is shown.
    winsock_.SendData(QByteArrayLiteral("QUIT\r\n"));
    winsock_.Close();
}

void Session::setState(SessionTag next)
{
    qCDebug(lcSession) << tagName(vars_.SessionState) << "->" << tagName(next);
    vars_.SessionState = next;
}

void Session::SendPlainCommand(const char* command, SessionTag tag)
{
    vars_.SendText = QByteArray(command) + "\r\n";
    if (!SendCommandOrWarn())
        return;
    setState(tag);
}

bool Session::SendMessageCommand(const char* verb, const char* tail, SessionTag tag)
{
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return false;
    vars_.MailNo = *number;
    vars_.SendText = QByteArray(verb) + QByteArray::number(*number) + tail + "\r\n";
    if (!SendCommandOrWarn())
        return false;
    setState(tag);
    return true;
}

std::optional<int> Session::SelectedMessageNumberOrWarn()
{
    const std::optional<int> number = SelectedMessageNumber();
    if (number)
        return number;
    if (view_.selectedMessageEntry().isNull())
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"メールが選択されていません（「LIST」でメールの一覧を取得して"
                                   "から選んでください）"_s);
    else // a listing line whose number we cannot address, e.g. beyond the int range
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"選択されたメールの番号は扱えません"_s);
    return number;
}

bool Session::SendCommand()
{
    FlushUnfinishedLine();
    EndRetrieval();
    topReply_.stop();
    view_.appendTranscript(cp932::decode(vars_.SendText));
    view_.scrollTranscriptToEnd();
    return winsock_.SendData(vars_.SendText);
}

bool Session::SendCommandOrWarn()
{
    if (SendCommand())
        return true;
    boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
    return false;
}

void Session::ResetButtons()
{
    EndRetrieval();
    view_.setButtonEnabled(CommandButton::ComConnect, true);
    for (CommandButton button :
         {CommandButton::ComUser, CommandButton::ComPass, CommandButton::ComNoop,
          CommandButton::ComStat, CommandButton::ComList, CommandButton::ComRetr,
          CommandButton::ComUidl, CommandButton::ComDele, CommandButton::ComRset,
          CommandButton::ComQuit, CommandButton::ComList2, CommandButton::ComTop})
        view_.setButtonEnabled(button, false);
    vars_.LoggedIn = false;
}

std::optional<int> Session::SelectedMessageNumber() const
{
    return messageEntryNumber(view_.selectedMessageEntry());
}

// ---- Socket events ------------------------------------------------------------------

void Session::WinsockConnect()
{
    EventGate::Scope scope(gate_);
    replyDecoder_.reset(); // nothing of an earlier connection is waiting to be completed
    if (view_.CheckHelp())
        view_.replaceTranscript(u"★POP3サーバ("_s + view_.TextServer() +
                                u")と"_s + QString::number(winsock_.RemotePort) +
                                u"ポートで接続しました"_s + crlf + crlf);
    else
        view_.replaceTranscript(QString());
    view_.scrollTranscriptToEnd();
}

void Session::WinsockClose()
{
    EventGate::Scope scope(gate_);
    FlushUnfinishedLine();
    EndRetrieval(); // no progress title behind the box
    boxes_.show(MessageBoxes::Icon::Warning, u"サーバとの接続が切断されました"_s);
    ResetButtons();
    winsock_.Close();
}

void Session::WinsockError(int number)
{
    EventGate::Scope scope(gate_);
    FlushUnfinishedLine();
    EndRetrieval(); // no progress title behind the box
    if (number == Winsock::TimedOut)
        vars_.WorkText = u"Connection timed out"_s;
    else if (number == Winsock::HostNotFound)
        vars_.WorkText = u"Host not found"_s;
    else
        vars_.WorkText = u"Winsock Error "_s + QString::number(number);
    boxes_.show(MessageBoxes::Icon::Error, vars_.WorkText);
    ResetButtons();
    winsock_.Close();
}

// ---- Reply dispatcher ---------------------------------------------------------------

void Session::ShowReply()
{
    view_.appendTranscript(ReplyText(vars_.RecvData));
}

void Session::ShowReplyLine()
{
    view_.appendTranscript(ReplyText(vars_.RecvData) + crlf);
}

void Session::FlushUnfinishedLine()
{
    if (!firstLine_.isEmpty())
        view_.appendTranscript(ReplyText(std::exchange(firstLine_, {})));
}

bool Session::ReplyContinues() const
{
    switch (vars_.SessionState) {
    case SessionTag::NextL:
        return listParser_.isReceiving();
    case SessionTag::NextR:
        return retrievalWriter_.isReceiving();
    case SessionTag::Other:
        return topReply_.awaitsMore();
    default:
        return false;
    }
}

void Session::AfterErrorReply()
{
    view_.scrollTranscriptToEnd();
    if (vars_.LoggedIn)
        view_.setButtonEnabled(CommandButton::ComConnect, true);
}

void Session::Comment(const QString& text)
{
    if (view_.CheckHelp())
        view_.appendTranscript(text + crlf);
}

void Session::WinsockDataArrival(qint64)
{
    EventGate::Scope scope(gate_);
    vars_.RecvData = winsock_.GetData();
    // An event whose bytes an earlier event already took carries no reply: handling it
    // would count nothing as a positive reply and, in AUTO mode, send a command twice.
    if (vars_.RecvData.isEmpty())
        return;

    // A reply's first line decides how the reply is read ("-ERR", or what its branch makes
    // of it), so it is taken whole: bytes of a line that a chunk boundary cut wait for the
    // rest. Otherwise a greeting in three pieces would be three greetings.
    if (!ReplyContinues()) {
        firstLine_ += vars_.RecvData;
        if (!firstLine_.contains('\n'))
            return;
        vars_.RecvData = std::exchange(firstLine_, {});
    }

    vars_.ReplyHead = vars_.RecvData.left(4);
    // Only the status indicator tells failure apart, and it is case-sensitive (RFC 1939
    // section 3).
    if (!ReplyContinues() && vars_.ReplyHead == "-ERR") {
        topReply_.stop();
        ShowReplyLine();
        AfterErrorReply();
        return;
    }

    BranchEnd end = BranchEnd::Finish;
    // Read once: a branch may set the next tag.
    switch (vars_.SessionState) {
    case SessionTag::Conect:
        ShowReply();
        view_.setButtonEnabled(CommandButton::ComQuit, true);
        view_.setButtonEnabled(CommandButton::ComUser, true);
        if (vars_.AutoMode)
            ComUserClick();
        break;
    case SessionTag::User:
        ShowReply();
        view_.setButtonEnabled(CommandButton::ComPass, true);
        if (vars_.AutoMode)
            ComPassClick();
        break;
    case SessionTag::Pass:
        ShowReply();
        Comment(u"★ユーザ認証に成功しました"_s);
        view_.setButtonEnabled(CommandButton::ComStat, true);
        view_.setButtonEnabled(CommandButton::ComNoop, true);
        view_.setButtonEnabled(CommandButton::ComRset, true);
        vars_.LoggedIn = true;
        if (vars_.AutoMode)
            ComStatClick();
        break;
    case SessionTag::Dele:
        ShowReply();
        Comment(u"★"_s + QString::number(vars_.MailNo) + u"番のメールに削除フラグをたてました"_s);
        break;
    case SessionTag::Rset:
        ShowReply();
        Comment(u"★全ての削除フラグを取り除きました"_s);
        break;
    case SessionTag::Other:
        // Multi-line replies (TOP, RFC 1939 section 7) are shown chunk by chunk.
        ShowReply();
        topReply_.feed(vars_.RecvData);
        break;
    case SessionTag::Stat:
        StatBranch();
        break;
    case SessionTag::List:
    case SessionTag::NextL:
        end = ListBranch(vars_.RecvData);
        break;
    case SessionTag::Retr:
    case SessionTag::NextR:
        end = RetrBranch(vars_.RecvData);
        break;
    case SessionTag::Quit:
        ShowReplyLine();
        // The server has answered QUIT and closes its side too (RFC 1939 section 6).
        winsock_.Close();
        break;
    case SessionTag::None:
        break; // no reply expected: nothing is shown
    }

    if (end == BranchEnd::Finish)
        view_.scrollTranscriptToEnd();
}

void Session::StatBranch()
{
    ShowReply();
    const std::optional<qint64> count = parseStatCount(vars_.RecvData);
    vars_.MailCount = count.value_or(0);
    bool loggedOut = false;
    // A count we cannot read says nothing about the mailbox: no comment, and above all no
    // automatic logout.
    if (count && view_.CheckHelp()) {
        if (vars_.MailCount > 0) {
            Comment(u"★"_s + QString::number(vars_.MailCount) +
                    u"通の新着メッセージがあります"_s);
        } else if (vars_.AutoMode) {
            Comment(u"★新着メールはありませんでした。ログアウトします。"_s);
            ComQuitClick();
            loggedOut = true;
        }
    }
    if (!loggedOut) {
        view_.setButtonEnabled(CommandButton::ComStat, true);
        view_.setButtonEnabled(CommandButton::ComList, true);
    }
}
