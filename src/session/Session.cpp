#include "session/Session.h"

#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/ShellOpener.h"
#include "session/ServerAddress.h"
#include "session/StatReply.h"

#include <limits>
#include <utility>

namespace {

const QString crlf = QStringLiteral("\r\n");

QString notConnectedText()
{
    return QStringLiteral("サーバに接続されていません。「開始」を押して接続してください。");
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
        boxes_.show(MessageBoxes::Icon::Warning, QStringLiteral("ユーザ名が入力されていません"));
        return;
    }
    if (view_.TextPassword().isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, QStringLiteral("パスワードが入力されていません"));
        return;
    }
    if (view_.TextServer().isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, QStringLiteral("POP3サーバが入力されていません"));
        return;
    }
    const std::optional<ServerAddress> address = parseServerAddress(view_.TextServer());
    if (!address) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    QStringLiteral("POP3サーバの指定が正しくありません（ホスト名、または"
                                   "ホスト名:ポート番号で入力してください）"));
        return;
    }

    EndRetrieval();
    FlushUnfinishedLine();
    view_.clearMessageList();
    view_.setButtonEnabled(CommandButton::ComConnect, false);
    // A connection that is still open ends here, without the message of the Close event.
    winsock_.Close();
    vars_.SessionState = QStringLiteral("CONECT");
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
                    QStringLiteral("ユーザ名に改行を含めることはできません"));
        return;
    }
    view_.setButtonEnabled(CommandButton::ComUser, false);
    vars_.SendText = "USER " + cp932::encode(user) + "\r\n";
    if (!SendCommandOrWarn())
        return;
    vars_.SessionState = QStringLiteral("USER");
}

void Session::ComPassClick()
{
    EventGate::Scope scope(gate_);
    const QString password = view_.TextPassword();
    if (holdsLineBreak(password)) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    QStringLiteral("パスワードに改行を含めることはできません"));
        return;
    }
    FlushUnfinishedLine();
    view_.setButtonEnabled(CommandButton::ComPass, false);
    vars_.SendText = "PASS " + cp932::encode(password) + "\r\n";
    // While masked the transcript never shows the password, not even its length.
    if (view_.PasswordMasked())
        view_.appendTranscript(QStringLiteral("PASS *******\r\n"));
    else
        view_.appendTranscript(cp932::decode(vars_.SendText));
    view_.scrollTranscriptToEnd();
    if (!winsock_.SendData(vars_.SendText)) {
        boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
        return;
    }
    vars_.SessionState = QStringLiteral("PASS");
}

void Session::ComStatClick()
{
    EventGate::Scope scope(gate_);
    // Disabled until a positive STAT reply enables it again.
    view_.setButtonEnabled(CommandButton::ComStat, false);
    SendPlainCommand("STAT", "STAT");
}

void Session::ComListClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("LIST", "LIST");
}

void Session::ComList2Click()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("LIST ", "", "OTHER");
}

void Session::ComUidlClick()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("UIDL ", "", "OTHER");
}

void Session::ComTopClick()
{
    EventGate::Scope scope(gate_);
    // The header and the first five lines of the body (RFC 1939 section 7).
    if (SendMessageCommand("TOP ", " 5", "OTHER"))
        topReply_.start();
}

void Session::ComDeleClick()
{
    EventGate::Scope scope(gate_);
    SendMessageCommand("DELE ", "", "DELE");
}

void Session::ComRsetClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("RSET", "RSET");
}

void Session::ComNoopClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("NOOP", "OTHER");
}

void Session::ComQuitClick()
{
    EventGate::Scope scope(gate_);
    vars_.SendText = "QUIT\r\n";
    // Logging out must work without a connection too: a failed send is passed over.
    SendCommand();
    vars_.SessionState = QStringLiteral("QUIT");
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

void Session::SendPlainCommand(const char* command, const char* tag)
{
    vars_.SendText = QByteArray(command) + "\r\n";
    if (!SendCommandOrWarn())
        return;
    vars_.SessionState = QLatin1String(tag);
}

bool Session::SendMessageCommand(const char* verb, const char* tail, const char* tag)
{
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return false;
    vars_.MailNo = *number;
    vars_.SendText = QByteArray(verb) + QByteArray::number(*number) + tail + "\r\n";
    if (!SendCommandOrWarn())
        return false;
    vars_.SessionState = QLatin1String(tag);
    return true;
}

std::optional<int> Session::SelectedMessageNumberOrWarn()
{
    const std::optional<int> number = SelectedMessageNumber();
    if (number)
        return number;
    if (view_.selectedMessageEntry().isNull())
        boxes_.show(MessageBoxes::Icon::Warning,
                    QStringLiteral("メールが選択されていません（「LIST」でメールの一覧を取得して"
                                   "から選んでください）"));
    else // a listing line whose number we cannot address, e.g. beyond the int range
        boxes_.show(MessageBoxes::Icon::Warning,
                    QStringLiteral("選択されたメールの番号は扱えません"));
    return number;
}

bool Session::SendCommand()
{
    FlushUnfinishedLine();
    EndRetrieval();
    topReply_.close();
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
    const QString entry = view_.selectedMessageEntry();
    // The entry is "number blank size"; the number has at least one digit, so the blank
    // is looked for from the second character on.
    const qsizetype blank = entry.indexOf(u' ', 1);
    if (blank < 0)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : QStringView(entry).first(blank)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(value);
}

// ---- Socket events ------------------------------------------------------------------

void Session::WinsockConnect()
{
    EventGate::Scope scope(gate_);
    replyDecoder_.reset(); // nothing of an earlier connection is waiting to be completed
    if (view_.CheckHelp())
        view_.replaceTranscript(QStringLiteral("★POP3サーバ(") + view_.TextServer() +
                                QStringLiteral(")と") + QString::number(winsock_.RemotePort) +
                                QStringLiteral("ポートで接続しました") + crlf + crlf);
    else
        view_.replaceTranscript(QString());
    view_.scrollTranscriptToEnd();
}

void Session::WinsockClose()
{
    EventGate::Scope scope(gate_);
    FlushUnfinishedLine();
    boxes_.show(MessageBoxes::Icon::Warning, QStringLiteral("サーバとの接続が切断されました"));
    ResetButtons();
    winsock_.Close();
}

void Session::WinsockError(int number)
{
    EventGate::Scope scope(gate_);
    FlushUnfinishedLine();
    if (number == Winsock::TimedOut)
        vars_.WorkText = QStringLiteral("Connection timed out");
    else if (number == Winsock::HostNotFound)
        vars_.WorkText = QStringLiteral("Host not found");
    else
        vars_.WorkText = QStringLiteral("Winsock Error ") + QString::number(number);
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
    const QString& state = vars_.SessionState;
    return (state == QLatin1String("NEXTL") && listParser_.isReceiving()) ||
           (state == QLatin1String("NEXTR") && retrievalWriter_.isReceiving()) ||
           (state == QLatin1String("OTHER") && topReply_.awaitsMore());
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
        topReply_.close();
        ShowReplyLine();
        AfterErrorReply();
        return;
    }

    BranchEnd end = BranchEnd::Finish;
    const QString state = vars_.SessionState; // read once: a branch may set the next tag
    if (state == QLatin1String("CONECT")) {
        ShowReply();
        view_.setButtonEnabled(CommandButton::ComQuit, true);
        view_.setButtonEnabled(CommandButton::ComUser, true);
        if (vars_.AutoMode)
            ComUserClick();
    } else if (state == QLatin1String("USER")) {
        ShowReply();
        view_.setButtonEnabled(CommandButton::ComPass, true);
        if (vars_.AutoMode)
            ComPassClick();
    } else if (state == QLatin1String("PASS")) {
        ShowReply();
        Comment(QStringLiteral("★ユーザ認証に成功しました"));
        view_.setButtonEnabled(CommandButton::ComStat, true);
        view_.setButtonEnabled(CommandButton::ComNoop, true);
        view_.setButtonEnabled(CommandButton::ComRset, true);
        vars_.LoggedIn = true;
        if (vars_.AutoMode)
            ComStatClick();
    } else if (state == QLatin1String("DELE")) {
        ShowReply();
        Comment(QStringLiteral("★") + QString::number(vars_.MailNo) +
                QStringLiteral("番のメールに削除フラグをたてました"));
    } else if (state == QLatin1String("RSET")) {
        ShowReply();
        Comment(QStringLiteral("★全ての削除フラグを取り除きました"));
    } else if (state == QLatin1String("OTHER")) {
        // Multi-line replies (TOP, RFC 1939 section 7) are shown chunk by chunk.
        ShowReply();
        topReply_.feed(vars_.RecvData);
    } else if (state == QLatin1String("STAT")) {
        StatBranch();
    } else if (state == QLatin1String("LIST") || state == QLatin1String("NEXTL")) {
        end = ListBranch(vars_.RecvData);
    } else if (state == QLatin1String("RETR") || state == QLatin1String("NEXTR")) {
        end = RetrBranch(vars_.RecvData);
    } else if (state == QLatin1String("QUIT")) {
        ShowReplyLine();
        // The server has answered QUIT and closes its side too (RFC 1939 section 6).
        winsock_.Close();
    }
    // Any other tag, the empty one too, shows nothing.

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
            Comment(QStringLiteral("★") + QString::number(vars_.MailCount) +
                    QStringLiteral("通の新着メッセージがあります"));
        } else if (vars_.AutoMode) {
            Comment(QStringLiteral("★新着メールはありませんでした。ログアウトします。"));
            ComQuitClick();
            loggedOut = true;
        }
    }
    if (!loggedOut) {
        view_.setButtonEnabled(CommandButton::ComStat, true);
        view_.setButtonEnabled(CommandButton::ComList, true);
    }
}
