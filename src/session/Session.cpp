#include "session/Session.h"

#include "common/Cp932.h"
#include "common/MessageBoxes.h"
#include "common/QtAlarm.h"
#include "protocol/Apop.h"
#include "protocol/MessageEntry.h"
#include "session/CommandButtons.h"
#include "session/Comments.h"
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

QString securityName(Security security)
{
    return security == Security::Tls ? u"SSL/TLS"_s : u"STLS"_s;
}

} // namespace

Session::Session(Winsock& winsock, SessionView& view, MessageBoxes& boxes, ShellOpener& opener,
                 EventGate& gate, QString programDir, Alarm* alarm, Alarm* progressAlarm)
    : winsock_(winsock), view_(view), boxes_(boxes), opener_(opener),
      ownAlarm_(alarm ? nullptr : std::make_unique<QtAlarm>(gate)),
      alarm_(alarm ? *alarm : *ownAlarm_),
      ownProgressAlarm_(progressAlarm ? nullptr : std::make_unique<QtAlarm>(gate)),
      progressAlarm_(progressAlarm ? *progressAlarm : *ownProgressAlarm_),
      programDir_(std::move(programDir))
{
    winsock_.setEvents(this);
    ShowCommandAvailability();
}

Session::~Session()
{
    winsock_.setEvents(nullptr);
}

// ---- Start button -------------------------------------------------------------------

void Session::ComConnectClick()
{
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
    reader_.expectGreeting(
        std::make_shared<const Request>(commandRequest(CommandId::Greeting, {})));
}

// ---- Command buttons ----------------------------------------------------------------

void Session::ComUserClick()
{
    const QString user = view_.TextUser();
    // A line break would end the command early and smuggle in another one (RFC 1939
    // section 3: a command is one line).
    if (holdsLineBreak(user)) {
        boxes_.show(MessageBoxes::Icon::Warning, u"ユーザ名に改行を含めることはできません"_s);
        return;
    }
    view_.setButtonEnabled(CommandButton::ComUser, false);
    Submit(commandRequest(CommandId::User, "USER " + cp932::encode(user) + "\r\n"));
}

void Session::ComPassClick()
{
    const QString password = view_.TextPassword();
    if (holdsLineBreak(password)) {
        boxes_.show(MessageBoxes::Icon::Warning, u"パスワードに改行を含めることはできません"_s);
        return;
    }
    view_.setButtonEnabled(CommandButton::ComPass, false);
    const QByteArray bytes = "PASS " + cp932::encode(password) + "\r\n";
    // While masked the transcript never shows the password, not even its length.
    Submit(commandRequest(CommandId::Pass, bytes,
                          view_.PasswordMasked() ? u"PASS *******\r\n"_s : QString()));
}

void Session::ComStatClick()
{
    // Disabled until a positive STAT reply enables it again.
    view_.setButtonEnabled(CommandButton::ComStat, false);
    SendPlainCommand(CommandId::Stat);
}

void Session::ComListClick()
{
    SendPlainCommand(CommandId::List);
}

void Session::ComList2Click()
{
    SendMessageCommand(CommandId::ListOne);
}

void Session::ComUidlClick()
{
    SendMessageCommand(CommandId::UidlOne);
}

void Session::ComTopClick()
{
    // The header and the first five lines of the body (RFC 1939 section 7).
    SendMessageCommand(CommandId::Top, " 5");
}

void Session::ComDeleClick()
{
    SendMessageCommand(CommandId::Dele);
}

void Session::ComRsetClick()
{
    SendPlainCommand(CommandId::Rset);
}

void Session::ComNoopClick()
{
    SendPlainCommand(CommandId::Noop);
}

void Session::ComQuitClick()
{
    SendQuit(commandRequest(CommandId::Quit, "QUIT\r\n"));
}

void Session::SendQuit(Request request)
{
    // A plain line behind STLS would land inside the TLS handshake; the connection is
    // closed here instead, and QUIT still works.
    if (connected_ && reader_.holdsTheLine()) {
        winsock_.Close();
        DropConnection();
        Notice(comment::closedDuringHandshake());
        setState(SessionTag::Quit);
        ResetButtons();
        view_.scrollTranscriptToEnd();
        return;
    }
    // QUIT goes out at once, also while a reply is still arriving: the server finishes the
    // replies it owes first (RFC 1939 section 6), and they are read and dropped. Nothing
    // that waited is sent any more.
    reader_.dropReplies();
    updating_ = vars_.LoggedIn; // the server removes the marked messages now (section 6)
    // Logging out must work without a connection too: a failed send is passed over.
    if (WriteLine(request)) {
        const bool owed = reader_.owes();
        reader_.sent(std::make_shared<const Request>(std::move(request)));
        if (!owed)
            WatchSilence();
    }
    setState(SessionTag::Quit);
    ResetButtons();
    ShowConnectionState();
    ShowCommandAvailability();
    // The socket is closed by the handling of the reply (RFC 1939 section 6).
}

void Session::ComApopClick()
{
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
    if (maySend(command(CommandId::Apop)))
        Comment(comment::apop(*apopTimestamp_));
    Request request = commandRequest(
        CommandId::Apop, "APOP " + cp932::encode(user) + ' ' +
                             apopDigest(*apopTimestamp_, cp932::encode(password)) + "\r\n");
    request.button = false;
    Submit(std::move(request));
}

void Session::ComAuthClick(SaslMechanism mechanism)
{
    const Command& row = command(authCommand(mechanism));
    if (const QString why = refusal(row); !why.isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, why);
        return;
    }
    // SASL's names and passwords are UTF-8 (RFC 4422 section 4), not code page 932.
    sasl_.emplace(mechanism, view_.TextUser().toUtf8(), view_.TextPassword().toUtf8());
    const QLatin1StringView name = saslName(mechanism);
    QByteArray line = "AUTH " + QByteArray(name.data(), name.size());
    const std::optional<QByteArray> initial = sasl_->initialResponse();
    // RFC 5034 section 4: one that would make the line too long waits for an empty challenge.
    const QByteArray withInitial =
        initial ? line + ' ' + (initial->isEmpty() ? QByteArray("=") : initial->toBase64())
                : QByteArray();
    const bool sendsInitial = initial && withInitial.size() + 2 <= CommandLineLimit;
    if (sendsInitial) {
        sasl_->markInitialResponseSent();
        line = withInitial;
        Comment(comment::saslResponse(mechanism, *initial, sendsPassword(mechanism),
                                      view_.PasswordMasked()));
    }
    SubmitSasl(line, sendsInitial && sendsPassword(mechanism));
    ShowCommandAvailability();
}

void Session::SubmitSasl(const QByteArray& line, bool password)
{
    QString echo;
    if (password && view_.PasswordMasked()) {
        // The base64 is the password itself to anyone who decodes it.
        const qsizetype blank = line.lastIndexOf(' ');
        echo = QString::fromLatin1(line.first(blank + 1)) + u"*******\r\n"_s;
    }
    Request request = commandRequest(authCommand(sasl_->mechanism()), line + "\r\n", echo);
    request.button = false;
    request.password = password;
    if (!Submit(std::move(request)))
        sasl_.reset();
}

void Session::CancelSasl(const QString& why)
{
    Comment(why);
    SubmitSasl("*", false);
}

void Session::ComCapaClick()
{
    Request request = commandRequest(CommandId::Capa, "CAPA\r\n");
    request.button = false;
    Submit(std::move(request));
}

void Session::ComStlsClick()
{
    Request request = commandRequest(CommandId::Stls, "STLS\r\n");
    request.button = false;
    Submit(std::move(request));
}

void Session::CheckAutoClick()
{
    vars_.AutoMode = !vars_.AutoMode;
    view_.setCheckAuto(vars_.AutoMode);
}

void Session::FormUnload()
{
    // Leave the server cleanly when we can; nothing is awaited and nothing is shown. QUIT
    // carries nothing to protect, and no reply is read.
    winsock_.SendData(QByteArrayLiteral("QUIT\r\n"));
    winsock_.Close();
}

// ---- Typed commands -------------------------------------------------------------------

bool Session::SendTypedCommand(const QString& text)
{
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
    if (const QString why = typedLineRefusal(text, bytes); !why.isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, why);
        return false;
    }
    const QString verb = text.section(u' ', 0, 0);
    const QString arguments = text.section(u' ', 1);
    // After "+ " to AUTH the line is the answer to the server's challenge, and AUTH's own.
    const Command* row = saslContinues_ ? &command(CommandId::Auth)
                                        : &typedCommand(verb, !arguments.trimmed().isEmpty());
    bool numbered = false;
    const int number = arguments.toInt(&numbered);
    if (row->id == CommandId::Dele && !numbered)
        row = &command(CommandId::Unknown); // no message to count a mark on; shown as it comes
    Request request;
    request.command = row;
    request.bytes = bytes;
    request.echo = row->id == CommandId::Pass && view_.PasswordMasked() ? u"PASS *******\r\n"_s
                                                                        : cp932::decode(bytes);
    request.multiLine = row->multiLine;
    request.typed = true;
    request.number = number;
    if (row->id == CommandId::Quit) {
        SendQuit(std::move(request));
        return true;
    }
    if (row->id == CommandId::Dele)
        vars_.MailNo = number;
    return Submit(std::move(request));
}

QString Session::typedLineRefusal(const QString& text, const QByteArray& bytes) const
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QStringView character = QStringView(text).sliced(i, length);
        if (!cp932::canEncode(character)) {
            const char32_t code = character.toUcs4().value(0);
            return u"コマンドに、送れない文字「"_s + character.toString() + u"」（U+"_s +
                   QString::number(uint(code), 16).toUpper().rightJustified(4, u'0') +
                   u"）が含まれています。コマンドはシフトJIS（コードページ932）で"
                   "送るため、そこにない文字は送れません"_s;
        }
        i += length;
    }
    if (bytes.size() > CommandLineLimit)
        return u"コマンドの行が長すぎるため、送りません（CR LFを含めて"_s +
               QString::number(bytes.size()) +
               u"オクテット）。RFC 2449（4章）では、コマンドの行はCR LFを含めて"_s +
               QString::number(CommandLineLimit) + u"オクテットまでです"_s;
    return {};
}

// ---- Sending ------------------------------------------------------------------------

void Session::setState(SessionTag next)
{
    qCDebug(lcSession) << tagName(vars_.SessionState) << "->" << tagName(next);
    vars_.SessionState = next;
}

Request Session::commandRequest(CommandId id, const QByteArray& bytes, const QString& echo)
{
    Request request;
    request.command = &command(id);
    request.bytes = bytes;
    request.echo = echo.isNull() ? cp932::decode(bytes) : echo;
    request.multiLine = request.command->multiLine;
    request.button = true;
    return request;
}

void Session::SendPlainCommand(CommandId id)
{
    Submit(
        commandRequest(id, QByteArray(command(id).verb.data(), command(id).verb.size()) + "\r\n"));
}

void Session::SendMessageCommand(CommandId id, const char* tail)
{
    const std::optional<int> number = SelectedMessageNumberOrWarn();
    if (!number)
        return;
    vars_.MailNo = *number;
    const QLatin1StringView verb = command(id).verb;
    Request request = commandRequest(id, QByteArray(verb.data(), verb.size()) + ' ' +
                                             QByteArray::number(*number) + tail + "\r\n");
    request.number = *number;
    Submit(std::move(request));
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

bool Session::Submit(Request request)
{
    if (connected_ && reader_.mustWait()) {
        reader_.hold(std::move(request));
        return true;
    }
    return SendCommand(request);
}

QString Session::refusal(const Command& command) const
{
    // Also after STLS was refused, or when the server offers no STLS at all: an attacker
    // between us and the server can make it look so (STARTTLS stripping).
    if (command.carriesCredentials && security_ != Security::None && !encrypted())
        return u"このアカウントは暗号化（"_s + securityName(security_) +
               u"）を求めていますが、この接続は暗号化されていないため、"_s + QString(command.verb) +
               u"は送りません（ユーザ名やパスワードが、そのまま流れてしまいます）"_s;
    if (command.id == CommandId::Stls && (encrypted() || reader_.handshaking()))
        return u"この接続はすでに暗号化されているため、STLSは送りません"
               "（STLSは、暗号化していない接続を暗号化するためのコマンドです。RFC 2595 4章）"_s;
    return {};
}

bool Session::WriteLine(const Request& request)
{
    if (!maySend(*request.command))
        return false; // the rule holds here whoever asked; SendCommand has said why
    FlushUnfinishedLine();
    view_.appendTranscript(request.echo);
    view_.scrollTranscriptToEnd();
    return winsock_.SendData(request.bytes);
}

bool Session::SendCommand(const Request& request)
{
    if (const QString why = refusal(*request.command); !why.isEmpty()) {
        boxes_.show(MessageBoxes::Icon::Warning, why);
        return false;
    }
    // The buttons show their command before they find no connection; the rest show only
    // what went out.
    if (!connected_ && !request.button) {
        boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
        return false;
    }
    if (!WriteLine(request)) {
        // A command that was not sent sets no tag.
        boxes_.show(MessageBoxes::Icon::Warning, notConnectedText());
        return false;
    }
    setState(request.typed && request.multiLine ? SessionTag::Typed : request.command->tag);
    const bool owed = reader_.owes();
    reader_.sent(std::make_shared<const Request>(request));
    if (!owed)
        WatchSilence();
    // PASS, AUTH typed, PLAIN and LOGIN carry the password itself; APOP, CRAM-MD5 and SCRAM
    // only what is made from it.
    const CommandId id = request.command->id;
    if ((id == CommandId::Pass || id == CommandId::Auth || request.password) && !encrypted() &&
        !isLoopback(winsock_.RemoteHost))
        Comment(comment::plainPassword());
    return true;
}

void Session::SendWaiting()
{
    while (std::optional<Request> next = reader_.takeWaiting()) {
        if (!SendCommand(*next))
            reader_.forgetWaiting(); // one box is enough
    }
}

// ---- The connection -----------------------------------------------------------------

void Session::ForgetReplies()
{
    reader_.forgetReplies();
    connected_ = false;
    updating_ = false;
    saslContinues_ = false;
    sasl_.reset();
    saslOffered_.reset();
    apopTimestamp_.reset();
    alarm_.cancel();
    ShowConnectionState();
    // Marks end with the connection: at QUIT the server removed the messages, and without
    // QUIT it kept them (RFC 1939 section 6).
    setMarkedForDeletion(0);
    ShowCommandAvailability();
}

void Session::WatchSilence()
{
    if (connected_ && reader_.owes())
        alarm_.set(ReplyTimeoutMs, [this] { ServerSilent(); });
    else
        alarm_.cancel();
}

void Session::ServerSilent()
{
    if (!reader_.owes())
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

void Session::ShowCommandAvailability()
{
    const Pop3State state = pop3State();
    // Once QUIT has gone out the session is over, though its reply may still come.
    const bool open = connected_ && vars_.SessionState != SessionTag::Quit;
    const auto loggedInWhy = [](const QString& verb) {
        return u"ログインした後は、"_s + verb + u"は使えません（"_s + verb +
               u"は認証 (AUTHORIZATION) の状態でだけ使えます）"_s;
    };
    const auto notConnectedWhy = [](const QString& verb) {
        return u"サーバに接続していないため、"_s + verb + u"は使えません"_s;
    };

    QString why;
    if (!open)
        why = notConnectedWhy(u"APOP"_s);
    else if (vars_.LoggedIn)
        why = loggedInWhy(u"APOP"_s);
    else if (!apopTimestamp_)
        why = apopNotOfferedText();
    else
        why = refusal(command(CommandId::Apop));
    view_.setMenuCommandAvailable(CommandId::Apop, why.isEmpty(), why);

    view_.setMenuCommandAvailable(CommandId::Capa, open,
                                  open ? QString() : notConnectedWhy(u"CAPA"_s));

    why = !open            ? notConnectedWhy(u"STLS"_s)
          : vars_.LoggedIn ? loggedInWhy(u"STLS"_s)
                           : refusal(command(CommandId::Stls));
    view_.setMenuCommandAvailable(CommandId::Stls, why.isEmpty(), why);

    for (SaslMechanism mechanism : allSaslMechanisms) {
        const QString name = u"AUTH "_s + saslName(mechanism);
        const QByteArray listed(saslName(mechanism).data(), saslName(mechanism).size());
        const CommandId id = authCommand(mechanism);
        why = !open                             ? notConnectedWhy(name)
              : vars_.LoggedIn                  ? loggedInWhy(name)
              : sasl_                           ? comment::saslUnderWay()
              : !saslOffered_                   ? comment::saslNotAsked(name)
              : !saslOffered_->contains(listed) ? comment::saslNotListed(name, saslName(mechanism))
                                                : refusal(command(id));
        view_.setMenuCommandAvailable(id, why.isEmpty(), why);
    }

    // The buttons' own rules enable them; none stays enabled that the state or the rule on
    // credentials refuses (USER after an APOP login, say).
    if (!open)
        return;
    for (const CommandButtonRow& row : commandButtons) {
        const Command& c = command(row.command);
        if (row.id != CommandButton::ComConnect && view_.isButtonEnabled(row.id) &&
            (!allowedIn(c, state) || !maySend(c)))
            view_.setButtonEnabled(row.id, false);
    }
}

// ---- Socket events ------------------------------------------------------------------

void Session::WinsockConnect()
{
    connected_ = true;
    WatchSilence(); // the greeting is owed
    ShowConnectionState();
    replyDecoder_.reset(); // nothing of an earlier connection is waiting to be completed
    reader_.startConnection();
    uniqueIds_.startConnection();
    replyEndsAt_ = -1;
    // Over POP3S the TCP connection is only the start: the certificate may still be refused.
    const QString notice = security_ == Security::Tls
                               ? comment::settingUpTls(view_.TextServer(), winsock_.RemotePort)
                               : comment::connected(view_.TextServer(), winsock_.RemotePort);
    view_.replaceTranscript(view_.CheckHelp() ? notice + crlf + crlf : QString());
    view_.scrollTranscriptToEnd();
}

void Session::WinsockClose()
{
    // A close for an answer to a login: some servers refuse a password so.
    if (const Request* owed = reader_.oldestOwed(); owed && owed->command->carriesCredentials)
        Comment(comment::closedAtLogin(QString(owed->command->verb)));
    EndConnection(MessageBoxes::Icon::Warning, u"サーバとの接続が切断されました"_s);
}

void Session::WinsockError(int number)
{
    QString text = u"Winsock Error "_s + QString::number(number);
    if (number == Winsock::TimedOut)
        text = u"Connection timed out"_s;
    else if (number == Winsock::HostNotFound)
        text = u"Host not found"_s;
    EndConnection(MessageBoxes::Icon::Error, text);
}

void Session::WinsockEncrypted()
{
    const bool afterStls = reader_.handshaking();
    reader_.endHandshake();
    Comment(comment::encrypted(winsock_.Protection()));
    view_.scrollTranscriptToEnd();
    ShowConnectionState();
    // The login begins anew under TLS (RFC 2595 section 4), also after a USER refused in
    // the clear.
    if (afterStls && !vars_.LoggedIn)
        view_.setButtonEnabled(CommandButton::ComUser, true);
    if (afterStls)
        saslOffered_.reset(); // CAPA may say more under TLS, and anyone could forge the last
    ShowCommandAvailability();
    // After STLS the login goes on under encryption; with POP3S the greeting comes first.
    if (security_ == Security::Stls && vars_.AutoMode && !vars_.LoggedIn &&
        view_.isButtonEnabled(CommandButton::ComUser))
        ComUserClick();
    SendWaiting();
    WatchSilence();
}

void Session::WinsockTlsFailed(const QString& reason)
{
    winsock_.Close();
    EndConnection(MessageBoxes::Icon::Error,
                  u"暗号化（TLS）の接続を確立できませんでした。\n"_s + reason);
}

void Session::WinsockCertificateRefused(const QString& reason)
{
    winsock_.Close();
    DropConnection();
    // The certificate's box has just told the user; a second box would only repeat it.
    Notice(u"★"_s + reason);
    view_.scrollTranscriptToEnd();
    ResetButtons();
}

void Session::WinsockDataArrival(qint64)
{
    QByteArray data = winsock_.GetData();
    // An event whose bytes an earlier event already took carries no reply: handling it
    // would count nothing as a positive reply and, in AUTO mode, send a command twice.
    if (data.isEmpty())
        return;
    reader_.feed(std::move(data));
    while (const std::optional<ReplyPortion> portion = reader_.next())
        Dispatch(*portion);
    SendWaiting();
    WatchSilence(); // a byte came: the silence starts again, a slow drip is no silence
}
