#include "session/Session.h"

#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/MessageBoxes.h"
#include "common/QtAlarm.h"
#include "common/ShellOpener.h"
#include "protocol/Apop.h"
#include "protocol/MessageEntry.h"
#include "protocol/StatReply.h"
#include "session/ServerAddress.h"

#include <QHostAddress>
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

QString apopNotOfferedText()
{
    return u"サーバの挨拶にタイムスタンプ（<…>）がないため、APOPは使えません"_s;
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// This machine: nothing sent there crosses a network.
bool isLoopback(const QString& host)
{
    return host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

} // namespace

Session::Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
                 EventGate& gate, QString programDir, Alarm* alarm, Alarm* progressAlarm)
    : winsock_(winsock), view_(view), boxes_(boxes), opener_(opener), gate_(gate),
      ownAlarm_(alarm ? nullptr : std::make_unique<QtAlarm>(gate)),
      alarm_(alarm ? *alarm : *ownAlarm_),
      ownProgressAlarm_(progressAlarm ? nullptr : std::make_unique<QtAlarm>(gate)),
      progressAlarm_(progressAlarm ? *progressAlarm : *ownProgressAlarm_),
      programDir_(std::move(programDir))
{
    winsock_.setEvents(this);
    ShowApopAvailability();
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
    ForgetReplies();
    view_.clearMessageList();
    view_.setButtonEnabled(CommandButton::ComConnect, false);
    // A connection that is still open ends here, without the message of the Close event.
    winsock_.Close();
    setState(SessionTag::Conect);
    security_ = connectionSecurity(*address, view_.SecurityChoice());
    winsock_.RemotePort = connectionPort(*address, security_);
    winsock_.RemoteHost = address->host;
    winsock_.UseTls = security_ == Security::Tls;
    winsock_.Connect();
    vars_.LoggedIn = false;
    owed_.push_back({SessionTag::Conect, {}, sentCount_, false}); // the greeting
}

// ---- Command buttons ----------------------------------------------------------------

void Session::ComUserClick()
{
    EventGate::Scope scope(gate_);
    const QString user = view_.TextUser();
    // A line break would end the command early and smuggle in another one (RFC 1939
    // section 3: a command is one line).
    if (holdsLineBreak(user)) {
        boxes_.show(MessageBoxes::Icon::Warning, u"ユーザ名に改行を含めることはできません"_s);
        return;
    }
    view_.setButtonEnabled(CommandButton::ComUser, false);
    const QByteArray bytes = "USER " + cp932::encode(user) + "\r\n";
    Submit({bytes, cp932::decode(bytes), SessionTag::User, {}});
}

void Session::ComPassClick()
{
    EventGate::Scope scope(gate_);
    const QString password = view_.TextPassword();
    if (holdsLineBreak(password)) {
        boxes_.show(MessageBoxes::Icon::Warning, u"パスワードに改行を含めることはできません"_s);
        return;
    }
    view_.setButtonEnabled(CommandButton::ComPass, false);
    const QByteArray bytes = "PASS " + cp932::encode(password) + "\r\n";
    // While masked the transcript never shows the password, not even its length.
    const QString echo = view_.PasswordMasked() ? u"PASS *******\r\n"_s : cp932::decode(bytes);
    Submit({bytes, echo, SessionTag::Pass, {}});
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
    SendPlainCommand("LIST", SessionTag::List, [this] { replyEnd_.start(); });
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
    SendMessageCommand("TOP ", " 5", SessionTag::Other, [this] { replyEnd_.start(); });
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
    SendQuit(cp932::decode(vars_.SendText));
}

void Session::SendQuit(const QString& echo)
{
    // QUIT goes out at once, also while a reply is still arriving: the server finishes the
    // replies it owes first (RFC 1939 section 6), and they are read and dropped. Nothing
    // that waited is sent any more.
    for (Owed& owed : owed_)
        owed.dropped = true;
    waiting_.clear();
    updating_ = vars_.LoggedIn; // the server removes the marked messages now (section 6)
    // Logging out must work without a connection too: a failed send is passed over.
    if (SendEchoed(echo)) {
        owed_.push_back({SessionTag::Quit, {}, sentCount_, false});
        if (owed_.size() == 1)
            WatchSilence();
    }
    setState(SessionTag::Quit);
    ResetButtons();
    ShowConnectionState();
    ShowApopAvailability();
    // The socket is closed by the handling of the reply (RFC 1939 section 6).
}

void Session::ComApopClick()
{
    EventGate::Scope scope(gate_);
    if (!apopTimestamp_) {
        boxes_.show(MessageBoxes::Icon::Warning, apopNotOfferedText());
        return;
    }
    const QString user = view_.TextUser();
    const QString password = view_.TextPassword();
    if (holdsLineBreak(user) || user.contains(u' ')) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"APOPでは、ユーザ名に空白や改行を含めることはできません"_s);
        return;
    }
    Comment(u"★APOPは、挨拶のタイムスタンプ "_s + QString::fromLatin1(*apopTimestamp_) +
            u" とパスワードをつないだもののMD5ダイジェストを送ります。パスワードそのものは"
            "送られず、タイムスタンプは接続ごとに変わるので、盗み見た応答は使い回せません"
            "（ただしMD5は、今では強い方式とはいえません）"_s);
    const QByteArray bytes = "APOP " + cp932::encode(user) + ' ' +
                             apopDigest(*apopTimestamp_, cp932::encode(password)) + "\r\n";
    // Answered like PASS: a positive reply opens the TRANSACTION state (section 7).
    Submit({bytes, cp932::decode(bytes), SessionTag::Pass, {}});
}

bool Session::SendTypedCommand(const QString& text)
{
    EventGate::Scope scope(gate_);
    if (text.isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, u"コマンドが入力されていません"_s);
        return false;
    }
    if (holdsLineBreak(text) || text.contains(QChar(0))) {
        boxes_.show(MessageBoxes::Icon::Warning,
                    u"コマンドに改行やNUL文字を含めることはできません"_s);
        return false;
    }
    const QByteArray bytes = cp932::encode(text) + "\r\n";
    const QString verb = text.section(u' ', 0, 0).toUpper();
    const bool argument = !text.section(u' ', 1).trimmed().isEmpty();
    QString echo = cp932::decode(bytes);
    if (verb == u"PASS" && view_.PasswordMasked())
        echo = u"PASS *******\r\n"_s;
    if (verb == u"QUIT") {
        vars_.SendText = bytes;
        SendQuit(echo);
        return true;
    }
    // RFC 1939 sections 5 and 7, RFC 2449 section 5: these answer with many lines.
    const bool multiLine = ((verb == u"LIST" || verb == u"UIDL") && !argument) || verb == u"TOP" ||
                           verb == u"RETR" || verb == u"CAPA";
    // A typed login, marks and unmarks count as the buttons' do.
    SessionTag tag = SessionTag::Typed;
    bool numbered = false;
    const int number = text.section(u' ', 1).toInt(&numbered);
    if (verb == u"STLS") {
        tag = SessionTag::Stls;
    } else if (verb == u"PASS" || verb == u"APOP") {
        tag = SessionTag::Pass;
    } else if (verb == u"RSET") {
        tag = SessionTag::Rset;
    } else if (verb == u"DELE" && numbered) {
        tag = SessionTag::Dele;
        vars_.MailNo = number;
    }
    std::function<void()> begin;
    if (multiLine)
        begin = [this] { replyEnd_.start(); };
    typedShown_ = 0;
    typedLeftOut_ = 0;
    typedEndsLine_ = true;
    return Submit({bytes, echo, tag, std::move(begin)});
}

Session::BranchEnd Session::TypedBranch()
{
    // A long reply (a whole message by RETR) shows only in part: the rest is counted.
    const qsizetype room = qMax<qsizetype>(0, TypedShownLimit - typedShown_);
    const qsizetype shown = qMin(room, vars_.RecvData.size());
    if (shown > 0) {
        ShowReceived(vars_.RecvData.first(shown), recvDataStart_);
        typedEndsLine_ = vars_.RecvData.at(shown - 1) == '\n';
    }
    typedShown_ += shown;
    typedLeftOut_ += vars_.RecvData.size() - shown;
    if (!ReplyContinues() && typedLeftOut_ > 0) {
        if (!typedEndsLine_)
            view_.appendTranscript(crlf);
        Notice(u"★この応答は長いため、残りの"_s + QString::number(typedLeftOut_) +
               u"バイトは表示を省略しました"_s);
        replyDecoder_.reset();
        return BranchEnd::Finish;
    }
    // A chunk beyond what shows adds nothing to scroll to.
    return shown > 0 ? BranchEnd::Finish : BranchEnd::ReturnAtOnce;
}

void Session::ComCapaClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("CAPA", SessionTag::Capa, [this] { replyEnd_.start(); });
}

void Session::ComStlsClick()
{
    EventGate::Scope scope(gate_);
    SendPlainCommand("STLS", SessionTag::Stls);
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

void Session::SendPlainCommand(const char* command, SessionTag tag, std::function<void()> begin)
{
    const QByteArray bytes = QByteArray(command) + "\r\n";
    Submit({bytes, QString::fromLatin1(bytes), tag, std::move(begin)});
}

void Session::SendMessageCommand(const char* verb, const char* tail, SessionTag tag,
                                 std::function<void()> begin)
{
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return;
    vars_.MailNo = *number;
    const QByteArray bytes = QByteArray(verb) + QByteArray::number(*number) + tail + "\r\n";
    Submit({bytes, QString::fromLatin1(bytes), tag, std::move(begin)});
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
        boxes_.show(MessageBoxes::Icon::Warning, u"選択されたメールの番号は扱えません"_s);
    return number;
}

bool Session::SendCommand()
{
    return SendEchoed(cp932::decode(vars_.SendText));
}

bool Session::SendEchoed(const QString& echo)
{
    FlushUnfinishedLine();
    view_.appendTranscript(echo);
    view_.scrollTranscriptToEnd();
    if (!winsock_.SendData(vars_.SendText))
        return false;
    ++sentCount_;
    return true;
}

bool Session::Submit(Outgoing command)
{
    if (connected_ && ReplyArriving()) {
        waiting_.push_back(std::move(command));
        return true;
    }
    return Transmit(command);
}

bool Session::Transmit(const Outgoing& command)
{
    vars_.SendText = command.bytes;
    if (!SendEchoed(command.echo)) {
        // A command that was not sent sets no tag.
        boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
        return false;
    }
    setState(command.tag);
    owed_.push_back({command.tag, command.begin, sentCount_, false});
    if (owed_.size() == 1)
        WatchSilence();
    // PASS carries the password itself; APOP, answered alike, only a digest of it.
    const bool passwordSent =
        command.tag == SessionTag::Pass && command.bytes.left(5).toUpper() == "PASS ";
    if (passwordSent && winsock_.Protection().isEmpty() && !isLoopback(winsock_.RemoteHost))
        Comment(u"★パスワードは暗号化されずに送られました。途中の経路で読まれるおそれがあります"
                "（暗号化: STLS か SSL/TLS を選ぶと防げます）"_s);
    return true;
}

void Session::SendWaiting()
{
    while (!ReplyArriving() && !waiting_.empty()) {
        const Outgoing next = std::move(waiting_.front());
        waiting_.pop_front();
        if (!Transmit(next))
            waiting_.clear(); // the connection is gone: one warning is enough
    }
}

void Session::ForgetReplies()
{
    retrievalWriter_.stop();
    replyEnd_.stop();
    connected_ = false;
    tlsStarting_ = false;
    updating_ = false;
    apopTimestamp_.reset();
    owed_.clear();
    waiting_.clear();
    alarm_.cancel();
    ShowConnectionState();
    // Marks end with the connection: at QUIT the server removed the messages, and without
    // QUIT it kept them (RFC 1939 section 6).
    setMarkedForDeletion(0);
    ShowApopAvailability();
}

void Session::WatchSilence()
{
    if (connected_ && !owed_.empty())
        alarm_.set(ReplyTimeoutMs, [this] { ServerSilent(); });
    else
        alarm_.cancel();
}

void Session::ServerSilent()
{
    EventGate::Scope scope(gate_);
    if (owed_.empty())
        return;
    winsock_.Close(); // first, so that nothing of this connection comes while the box waits
    EndConnection(MessageBoxes::Icon::Warning, u"サーバから"_s +
                                                   QString::number(ReplyTimeoutMs / 1000) +
                                                   u"秒間応答がないため、接続を切断しました"_s);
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
    connected_ = true;
    WatchSilence(); // the greeting is owed
    ShowConnectionState();
    replyDecoder_.reset(); // nothing of an earlier connection is waiting to be completed
    pieces_.clear();
    received_ = 0;
    replyEndsAt_ = -1;
    if (view_.CheckHelp())
        view_.replaceTranscript(u"★POP3サーバ("_s + view_.TextServer() + u")と"_s +
                                QString::number(winsock_.RemotePort) + u"ポートで接続しました"_s +
                                crlf + crlf);
    else
        view_.replaceTranscript(QString());
    view_.scrollTranscriptToEnd();
}

void Session::WinsockClose()
{
    EventGate::Scope scope(gate_);
    EndConnection(MessageBoxes::Icon::Warning, u"サーバとの接続が切断されました"_s);
}

void Session::WinsockError(int number)
{
    EventGate::Scope scope(gate_);
    if (number == Winsock::TimedOut)
        vars_.WorkText = u"Connection timed out"_s;
    else if (number == Winsock::HostNotFound)
        vars_.WorkText = u"Host not found"_s;
    else
        vars_.WorkText = u"Winsock Error "_s + QString::number(number);
    EndConnection(MessageBoxes::Icon::Error, vars_.WorkText);
}

void Session::WinsockEncrypted()
{
    EventGate::Scope scope(gate_);
    const bool afterStls = std::exchange(tlsStarting_, false);
    Comment(u"★TLSで暗号化しました（"_s + winsock_.Protection() + u"）"_s);
    view_.scrollTranscriptToEnd();
    ShowConnectionState();
    // The login begins anew under TLS (RFC 2595 section 4), also after a USER refused in
    // the clear.
    if (afterStls && !vars_.LoggedIn)
        view_.setButtonEnabled(CommandButton::ComUser, true);
    // After STLS the login goes on under encryption; with POP3S the greeting comes first.
    if (security_ == Security::Stls && vars_.AutoMode && !vars_.LoggedIn &&
        view_.isButtonEnabled(CommandButton::ComUser))
        ComUserClick();
    SendWaiting();
    WatchSilence();
}

void Session::WinsockTlsFailed(const QString& reason)
{
    EventGate::Scope scope(gate_);
    winsock_.Close();
    EndConnection(MessageBoxes::Icon::Error,
                  u"暗号化（TLS）の接続を確立できませんでした。\n"_s + reason);
}

void Session::WinsockCertificateRefused(const QString& reason)
{
    EventGate::Scope scope(gate_);
    winsock_.Close();
    DropConnection();
    // The certificate's box has just told the user; a second box would only repeat it.
    Notice(u"★"_s + reason);
    view_.scrollTranscriptToEnd();
    ResetButtons();
}

void Session::EndConnection(MessageBoxes::Icon icon, const QString& message)
{
    DropConnection();
    boxes_.show(icon, message);
    ResetButtons();
    winsock_.Close();
}

void Session::DropConnection()
{
    FlushUnfinishedLine();
    EndRetrieval(); // no progress title behind a box
    ForgetReplies();
}

Pop3State Session::pop3State() const
{
    if (!connected_)
        return Pop3State::Disconnected;
    if (updating_)
        return Pop3State::Update;
    return vars_.LoggedIn ? Pop3State::Transaction : Pop3State::Authorization;
}

void Session::ShowConnectionState()
{
    const QString protection = winsock_.Protection();
    view_.showConnectionState(pop3StateName(pop3State()),
                              protection.isEmpty() ? u"暗号化なし"_s : protection);
}

void Session::setMarkedForDeletion(qint64 count)
{
    markedForDeletion_ = count;
    view_.showMarkedForDeletion(count);
}

void Session::ShowApopAvailability()
{
    // Once QUIT has gone out the session is over, though its reply may still come.
    if (!connected_ || vars_.SessionState == SessionTag::Quit)
        view_.setApopAvailable(false, u"サーバに接続していないため、APOPは使えません"_s);
    else if (vars_.LoggedIn)
        view_.setApopAvailable(false, u"ログインした後は、APOPは使えません（APOPは認証 "
                                      "(AUTHORIZATION) の状態でだけ使えます）"_s);
    else if (!apopTimestamp_)
        view_.setApopAvailable(false, apopNotOfferedText());
    else
        view_.setApopAvailable(true, QString());
}

// ---- Reply dispatcher ---------------------------------------------------------------

void Session::ShowReply()
{
    ShowReceived(vars_.RecvData, recvDataStart_);
}

void Session::ShowReplyLine()
{
    ShowReceived(vars_.RecvData, recvDataStart_, crlf);
}

const Session::ReceivedPiece* Session::pieceAt(qint64 octet) const
{
    const auto after =
        std::upper_bound(pieces_.begin(), pieces_.end(), octet,
                         [](qint64 at, const ReceivedPiece& piece) { return at < piece.start; });
    if (after == pieces_.begin() || octet >= std::prev(after)->start + std::prev(after)->octets)
        return nullptr;
    return &*std::prev(after);
}

void Session::ShowReceived(const QByteArray& bytes, qint64 from, const QString& after)
{
    // Cut where the pieces meet, so that the view can mark it.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ReceivedPiece* piece = pieceAt(from + done);
        const qsizetype size =
            piece ? qsizetype(std::min<qint64>(bytes.size() - done,
                                               piece->start + piece->octets - from - done))
                  : bytes.size() - done;
        view_.appendReceived(replyDecoder_.decode(bytes.sliced(done, size)),
                             piece ? piece->number : 0, piece ? piece->octets : 0);
        done += size;
    }
    if (!after.isEmpty())
        view_.appendTranscript(after);
    if (from + bytes.size() == replyEndsAt_)
        NotePieces();
}

void Session::NotePieces()
{
    const qint64 end = std::exchange(replyEndsAt_, -1);
    if (end < 0 || !view_.PiecesShown())
        return;
    const ReceivedPiece* last = pieceAt(end - 1);
    const qint64 pieces = last ? last->number - replyFirstPiece_ + 1 : 1;
    const QString octets = QString::number(end - replyStart_);
    if (pieces == 1)
        Notice(u"★この応答は1回の受信（"_s + octets + u"バイト）で届きました"_s);
    else
        Notice(u"★この応答は"_s + QString::number(pieces) + u"回の受信（合計"_s + octets +
               u"バイト）に分かれて届きました"_s);
}

void Session::FlushUnfinishedLine()
{
    if (firstLine_.isEmpty())
        return;
    const LineBuffer::Line line = firstLine_.take();
    ShowReceived(line.bytes, received_ - line.bytes.size() - line.leftOut);
    NoticeLeftOut(line.leftOut);
}

bool Session::ReplyContinues() const
{
    return replyEnd_.awaitsMore() || retrievalWriter_.awaitsMore();
}

bool Session::MultiLineOwed() const
{
    return replyEnd_.isReceiving() || retrievalWriter_.isReceiving();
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
        Notice(text);
}

void Session::Notice(const QString& text)
{
    view_.appendTranscript(text + crlf);
}

void Session::NoticeLeftOut(qint64 octets)
{
    if (octets > 0)
        Notice(u"★次の行は長すぎるため、途中の"_s + QString::number(octets) +
               u"バイトを省略しました"_s);
}

void Session::WinsockDataArrival(qint64)
{
    EventGate::Scope scope(gate_);
    QByteArray data = winsock_.GetData();
    // An event whose bytes an earlier event already took carries no reply: handling it
    // would count nothing as a positive reply and, in AUTO mode, send a command twice.
    if (data.isEmpty())
        return;
    const qint64 number = pieces_.empty() ? 1 : pieces_.back().number + 1;
    pieces_.push_back({received_, data.size(), number});
    received_ += data.size();
    const quint64 eventSerial = sentCount_;
    while (!data.isEmpty())
        data = TakeReply(std::move(data), eventSerial);
    vars_.RecvData.clear(); // handled: the socket's buffer takes the next chunk
    // Only the start of a reply's first line waits for more, at most LineBuffer::Kept octets
    // of it: older pieces can no longer be shown.
    while (pieces_.size() > 1 &&
           (firstLine_.isEmpty() ||
            pieces_.front().start + pieces_.front().octets < received_ - 2 * LineBuffer::Kept))
        pieces_.pop_front();
    SendWaiting();
    WatchSilence(); // a byte came: the silence starts again, a slow drip is no silence
}

std::optional<Session::Portion> Session::CutReply(QByteArray data)
{
    Portion p;
    p.firstChunk = !ReplyContinues();
    if (p.firstChunk) {
        // A reply's first line decides how the reply is read ("-ERR", or what its branch
        // makes of it), so it is taken whole: bytes of a line that a chunk boundary cut
        // wait for the rest. Otherwise a greeting in three pieces would be three greetings.
        qsizetype lf = -1;
        if (firstLine_.isEmpty())
            lf = QByteArrayView(data).first(qMin(data.size(), LineBuffer::Kept)).indexOf('\n');
        if (lf < 0) {
            if (!firstLine_.add(data))
                return std::nullopt;
            LineBuffer::Line line = firstLine_.take();
            p.leftOut = line.leftOut;
            lf = line.bytes.size() - 1;
            data = std::move(line.bytes.append(line.rest));
        }
        // Otherwise the whole line is in this chunk, which already reads as line and rest:
        // a message that came in one chunk is not copied twice to be cut and joined again.
        const Owed& owed = owed_.front();
        // Only the status indicator tells failure apart, and it is case-sensitive (RFC 1939
        // section 3); a negative reply is one line, also to a multi-line command.
        p.error = data.startsWith("-ERR");
        if (p.error || !owed.begin) {
            p.rest = data.sliced(lf + 1);
            data.truncate(lf + 1);
            p.bytes = std::move(data);
            return p;
        }
        if (owed.dropped)
            replyEnd_.start(); // only its end matters
        else
            owed.begin();
    }
    qsizetype used = 0;
    if (replyEnd_.isReceiving()) {
        used = replyEnd_.feed(data).consumed;
    } else {
        p.retrieval = retrievalWriter_.feed(data);
        used = p.retrieval.consumed;
    }
    if (used < data.size()) { // cutting a chunk copies it: most are the reply's whole
        p.rest = data.sliced(used);
        data.truncate(used);
    }
    p.bytes = std::move(data);
    return p;
}

QByteArray Session::TakeReply(QByteArray data, quint64 eventSerial)
{
    if (owed_.empty()) {
        // Shown a line at a time, like replies, so that a cut "-ERR" is still one.
        if (!firstLine_.add(data))
            return {};
        const LineBuffer::Line line = firstLine_.take();
        NoticeLeftOut(line.leftOut);
        return TakeUnsolicited(line.bytes + line.rest);
    }
    if (owed_.front().serial > eventSerial)
        return TakeUnsolicited(data); // it came before the command went out
    std::optional<Portion> p = CutReply(std::move(data));
    if (!p)
        return {};
    // Taken off before its branch runs, so that the AUTO chain sends the next command.
    const Owed owed = owed_.front();
    if (p->error || !MultiLineOwed())
        owed_.pop_front();
    if (owed.dropped)
        return p->rest;
    NoticeLeftOut(p->leftOut);

    vars_.RecvData = std::move(p->bytes);
    vars_.ReplyHead = vars_.RecvData.left(4);
    recvDataStart_ = received_ - p->rest.size() - vars_.RecvData.size() - p->leftOut;
    if (p->firstChunk) {
        replyStart_ = recvDataStart_;
        const ReceivedPiece* first = pieceAt(replyStart_);
        replyFirstPiece_ = first ? first->number : 0;
    }
    // Its last octets are here: once they are shown, a line says what pieces it came in.
    if (p->error || !MultiLineOwed())
        replyEndsAt_ = recvDataStart_ + vars_.RecvData.size();
    if (p->error) {
        ShowReplyLine();
        AfterErrorReply();
        return p->rest;
    }
    if (p->firstChunk)
        setState(owed.tag); // the reply read now answers the oldest command still owed

    BranchEnd end = BranchEnd::Finish;
    // Read once: a branch may set the next tag.
    switch (vars_.SessionState) {
    case SessionTag::Conect:
        ShowReply();
        apopTimestamp_ = apopTimestamp(vars_.RecvData);
        ShowApopAvailability();
        view_.setButtonEnabled(CommandButton::ComQuit, true);
        view_.setButtonEnabled(CommandButton::ComUser, true);
        if (security_ == Security::Stls)
            ComStlsClick(); // the login follows once the connection is encrypted
        else if (vars_.AutoMode)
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
        ShowConnectionState();
        ShowApopAvailability();
        if (vars_.AutoMode)
            ComStatClick();
        break;
    case SessionTag::Dele:
        ShowReply();
        Comment(u"★"_s + QString::number(vars_.MailNo) + u"番のメールに削除フラグをたてました"_s);
        setMarkedForDeletion(markedForDeletion_ + 1);
        break;
    case SessionTag::Rset:
        ShowReply();
        Comment(u"★全ての削除フラグを取り除きました"_s);
        setMarkedForDeletion(0);
        break;
    case SessionTag::Other:
        // Multi-line replies (TOP, RFC 1939 section 7) are shown chunk by chunk.
        ShowReply();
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
        end = RetrBranch(p->retrieval);
        break;
    case SessionTag::Quit:
        ShowReplyLine();
        if (updating_ && markedForDeletion_ > 0)
            Comment(u"★削除フラグをたてた"_s + QString::number(markedForDeletion_) +
                    u"通のメールを、サーバが削除しました"_s);
        // The server has answered QUIT and closes its side too (RFC 1939 section 6).
        winsock_.Close();
        ForgetReplies();
        break;
    case SessionTag::Capa:
        ShowReply();
        if (!ReplyContinues())
            Comment(u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"
                    "STLSがあれば、この接続のままTLSの暗号化を始められます"_s);
        break;
    case SessionTag::Typed:
        end = TypedBranch();
        break;
    case SessionTag::Stls:
        ShowReply();
        Comment(u"★サーバがSTLSを受け付けました。この接続のままTLSの暗号化を始めます。"
                "ここから先の通信は暗号化されます（RFC 2595）"_s);
        tlsStarting_ = true; // nothing more goes out until the handshake is done
        winsock_.StartTls();
        break;
    case SessionTag::None:
        break; // no reply expected: nothing is shown
    }

    NotePieces(); // a branch that showed the reply only in part, or not at all
    if (end == BranchEnd::Finish)
        view_.scrollTranscriptToEnd();
    return p->rest;
}

QByteArray Session::TakeUnsolicited(const QByteArray& data)
{
    // A server may speak unasked, as with "-ERR" before it closes an idle connection: that
    // is an error reply all the same, and the start button comes back while logged in.
    if (data.startsWith("-ERR")) {
        const qsizetype lf = data.indexOf('\n');
        const qsizetype end = lf < 0 ? data.size() : lf + 1;
        vars_.RecvData = data.first(end);
        recvDataStart_ = received_ - data.size();
        ShowReplyLine();
        AfterErrorReply();
        return data.sliced(end);
    }
    // Before the first start nothing was ever asked, and nothing is shown.
    if (vars_.SessionState == SessionTag::None) {
        view_.scrollTranscriptToEnd();
        return {};
    }
    ShowReceived(data, received_ - data.size(), data.endsWith('\n') ? QString() : crlf);
    Notice(u"★どのコマンドへの応答でもないデータが届きました（応答としては扱いません）"_s);
    view_.scrollTranscriptToEnd();
    return {};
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
            Comment(u"★"_s + QString::number(vars_.MailCount) + u"通の新着メッセージがあります"_s);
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
