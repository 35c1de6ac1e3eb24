#include "session/LineExplanations.h"

#include "protocol/UniqueIds.h"
#include "session/Comments.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// For the forms only typed, which have no button and no tool tip of their own.
struct TypedHelp {
    CommandId id;
    const char16_t* asks;
    const char16_t* reference;
};
constexpr std::array<TypedHelp, 4> typedHelp{{
    {CommandId::UidlAll,
     u"すべてのメールの番号と固有の ID の一覧を求めます（複数行の応答）。番号と違い、ID は次の"
     u"接続でも変わりません。",
     u"RFC 1939 7章"},
    {CommandId::AuthList, u"サーバが使える SASL の方式の一覧を求めます（複数行の応答）。",
     u"RFC 5034 4章"},
    {CommandId::Auth, u"SASL の方式を選んで認証を始めます。続きは「+ 」の行で求められます。",
     u"RFC 5034 4章"},
    {CommandId::Unknown,
     u"このプログラムの知らないコマンドです。応答は1行として読みます。サーバが知らなければ "
     u"-ERR が返ります。",
     u"RFC 1939 3章"},
}};

struct Help {
    QString asks;
    QString reference;
};

// What a command asks and where it is explained: its button's help, or its typed form's.
Help helpOf(CommandId id)
{
    if (const CommandHelp* help = command(id).help)
        return {QString::fromUtf16(help->asks), QString::fromUtf16(help->reference)};
    for (const TypedHelp& row : typedHelp)
        if (row.id == id)
            return {QString::fromUtf16(row.asks), QString::fromUtf16(row.reference)};
    return {QString(), u"RFC 1939 3章"_s};
}

QString asks(CommandId id)
{
    return helpOf(id).asks;
}

QString reference(CommandId id)
{
    return helpOf(id).reference;
}

// What each argument of a command stands for, in order.
QStringList argumentNames(CommandId id)
{
    switch (id) {
    case CommandId::User:
        return {u"ユーザ名"_s};
    case CommandId::Pass:
        return {u"パスワード"_s};
    case CommandId::Apop:
        return {u"ユーザ名"_s, u"ダイジェスト（MD5、16進数32桁）"_s};
    case CommandId::ListOne:
    case CommandId::Retr:
    case CommandId::UidlOne:
    case CommandId::Dele:
        return {u"メッセージ番号"_s};
    case CommandId::Top:
        return {u"メッセージ番号"_s, u"本文の行数"_s};
    case CommandId::Auth:
    case CommandId::AuthPlain:
    case CommandId::AuthLogin:
    case CommandId::AuthCramMd5:
    case CommandId::AuthScramSha256:
        return {u"SASL の方式"_s, u"最初の応答（Base64）"_s};
    default:
        return {};
    }
}

// The verb as the server reads it, or what the transcript calls the greeting.
QString whatAnswered(CommandId id)
{
    if (id == CommandId::Greeting)
        return u"サーバの挨拶（接続したときに届く最初の行）"_s;
    if (id == CommandId::Unknown)
        return u"このプログラムの知らないコマンドへの応答"_s;
    return QString(command(id).verb) + u" への応答"_s;
}

QString referenceLine(const QString& reference)
{
    return u"参照: "_s + reference;
}

QString withoutStar(const QString& comment)
{
    return comment.startsWith(u'★') ? comment.mid(1) : comment;
}

// The words of a line, separated by blanks.
QStringList words(QStringView text)
{
    return text.toString().split(u' ', Qt::SkipEmptyParts);
}

bool isNumber(const QString& word)
{
    bool ok = false;
    word.toULongLong(&ok);
    return ok && !word.startsWith(u'+');
}

// The id as the transcript shows it: only ASCII can be one.
bool isShownUniqueId(const QString& id)
{
    for (const QChar c : id)
        if (c.unicode() > 0x7e)
            return false;
    return isUniqueId(id.toLatin1());
}

QString uniqueIdParts(const QString& number, const QString& id)
{
    return u"メッセージ番号: "_s + number + u"\n固有ID: "_s + id +
           (isShownUniqueId(id) ? u"（RFC 1939 のとおり、0x21〜0x7E の印字できる文字で1〜70文字）"_s
                                : u"（RFC 1939 の形ではありません: 固有IDは 0x21〜0x7E の印字できる"
                                  u"文字で1〜70文字です。この ID は"_s +
                                      QString::number(id.size()) + u"文字）"_s);
}

// "number size", as LIST and LIST n give it.
QString sizeParts(const QStringList& parts)
{
    if (parts.size() < 2 || !isNumber(parts[0]) || !isNumber(parts[1]))
        return u"「番号 大きさ」の形になっていません"_s;
    return u"メッセージ番号: "_s + parts[0] + u"\n大きさ: "_s + parts[1] + u"オクテット"_s;
}

struct Capability {
    const char16_t* name;
    const char16_t* meaning;
    const char16_t* reference;
};
constexpr std::array<Capability, 13> capabilityTable{{
    {u"TOP", u"TOP コマンド（ヘッダと本文の最初の行）が使えます", u"RFC 2449 6.1"},
    {u"USER", u"USER と PASS でログインできます", u"RFC 2449 6.2"},
    {u"SASL", u"AUTH で使える SASL の方式です（引数が方式の名前）", u"RFC 2449 6.3、RFC 5034"},
    {u"RESP-CODES", u"-ERR の行に [IN-USE] のような応答コードをつけます", u"RFC 2449 6.4"},
    {u"LOGIN-DELAY", u"次のログインまでに待つべき秒数です", u"RFC 2449 6.5"},
    {u"PIPELINING", u"応答を待たずに、続けてコマンドを送れます", u"RFC 2449 6.6"},
    {u"EXPIRE", u"サーバがメールを残しておく最短の日数です（0 は残せない、NEVER は消さない）",
     u"RFC 2449 6.7"},
    {u"UIDL", u"UIDL コマンド（メールの固有の ID）が使えます", u"RFC 2449 6.8"},
    {u"IMPLEMENTATION", u"サーバのソフトウェアの名前です", u"RFC 2449 6.9"},
    {u"STLS", u"STLS で、この接続のまま TLS の暗号化を始められます", u"RFC 2595 4章"},
    {u"AUTH-RESP-CODE", u"認証の失敗に [SYS/…] と [AUTH] の応答コードをつけます", u"RFC 3206 6章"},
    {u"UTF8", u"UTF-8 のユーザ名やメールを扱えます（UTF8 コマンド）", u"RFC 6856 2章"},
    {u"LANG", u"LANG コマンドで応答の言語を選べます", u"RFC 6856 3章"},
}};

QString capabilityLine(QStringView text)
{
    const QStringList parts = words(text);
    if (parts.isEmpty())
        return u"空の行です"_s;
    QString out = u"機能: "_s + parts[0];
    if (parts.size() > 1)
        out += u"\n引数: "_s + parts.mid(1).join(u' ');
    for (const Capability& row : capabilityTable) {
        if (parts[0].compare(QStringView(row.name), Qt::CaseInsensitive) == 0)
            return out + u"\n"_s + QString::fromUtf16(row.meaning) + u"\n"_s +
                   referenceLine(QString::fromUtf16(row.reference));
    }
    return out +
           u"\nこのプログラムの知らない機能です（X で始まる名前は、サーバ独自の実験的な"
           u"機能です）\n"_s +
           referenceLine(u"RFC 2449 5章"_s);
}

QString explainCommand(CommandId id, const QString& text)
{
    const QString verb = text.section(u' ', 0, 0);
    QStringList lines;
    // After "+ " the line answers the server's challenge: it has no verb of its own.
    if (command(id).verb == "AUTH"_L1 && verb.compare(u"AUTH"_s, Qt::CaseInsensitive) != 0) {
        lines << u"送った行: AUTH の続き（サーバの求めへの答え、Base64）"_s
              << u"「*」だけの行なら、認証をやめます"_s << referenceLine(u"RFC 5034 4章"_s);
        return lines.join(u'\n');
    }
    lines << u"送ったコマンド: "_s + verb;
    if (id != CommandId::Unknown && verb != QString(command(id).verb))
        lines << u"コマンドの名前は、大文字と小文字を区別しません（RFC 1939 3章）"_s;
    const QStringList arguments = words(QStringView(text).sliced(verb.size()));
    const QStringList names = argumentNames(id);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = u"引数: "_s + arguments[i];
        if (i < names.size())
            argument += u"（"_s + names[i] + u"）"_s;
        if (id == CommandId::Pass && arguments[i] == u"*******"_s)
            argument = u"引数: パスワード（画面では伏せています）"_s;
        lines << argument;
    }
    lines << asks(id);
    if (id != CommandId::Unknown)
        lines << u"使える状態: "_s + allowedStatesName(command(id));
    lines << referenceLine(reference(id));
    return lines.join(u'\n');
}

// What follows a positive status line, and its parts.
QStringList positiveParts(CommandId id, const QString& rest)
{
    const QStringList parts = words(rest);
    switch (id) {
    case CommandId::Greeting: {
        const qsizetype open = rest.indexOf(u'<');
        const qsizetype close = open < 0 ? -1 : rest.indexOf(u'>', open);
        QStringList out{u"認証 (AUTHORIZATION) の状態になりました"_s};
        if (close > open)
            out << u"APOP のタイムスタンプ: "_s + rest.sliced(open, close - open + 1) +
                       u"（接続ごとに変わります。RFC 1939 7章）"_s;
        return out;
    }
    case CommandId::User:
        return {u"続けて PASS でパスワードを送ります"_s};
    case CommandId::Pass:
    case CommandId::Apop:
    case CommandId::Auth:
    case CommandId::AuthPlain:
    case CommandId::AuthLogin:
    case CommandId::AuthCramMd5:
    case CommandId::AuthScramSha256:
        return {u"ログインに成功し、処理 (TRANSACTION) の状態になりました"_s};
    case CommandId::Stat:
        if (parts.size() >= 2 && isNumber(parts[0]) && isNumber(parts[1]))
            return {u"メールの数: "_s + parts[0], u"大きさの合計: "_s + parts[1] + u"オクテット"_s};
        return {u"「+OK 通数 合計」の形になっていません"_s};
    case CommandId::ListOne:
        return {sizeParts(parts)};
    case CommandId::UidlOne:
        if (parts.size() >= 2 && isNumber(parts[0]))
            return {uniqueIdParts(parts[0], parts[1])};
        return {u"「+OK 番号 ID」の形になっていません"_s};
    case CommandId::Retr: {
        QStringList out{u"このあとメールの全文が続き、「.」だけの行で終わります"_s};
        if (parts.size() >= 2 && isNumber(parts[0]) &&
            parts[1].compare(u"octets"_s, Qt::CaseInsensitive) == 0)
            out << u"大きさ: "_s + parts[0] + u"オクテット"_s;
        return out;
    }
    case CommandId::Top:
        return {u"このあとヘッダ、空行、本文の最初の行が続き、「.」だけの行で終わります"_s};
    case CommandId::List:
    case CommandId::UidlAll:
    case CommandId::Capa:
    case CommandId::AuthList:
        return {u"このあと一覧が一行に一つ続き、「.」だけの行で終わります"_s};
    case CommandId::Dele:
        return {u"削除フラグをたてました（メールが消えるのは QUIT のあと）"_s};
    case CommandId::Rset:
        return {u"削除フラグをすべて取り消しました"_s};
    case CommandId::Noop:
        return {u"何もせずに答えました（接続が生きている印です）"_s};
    case CommandId::Quit:
        return {u"セッションの終わりです。サーバは接続を閉じます（処理の状態からなら、削除フラグ"
                u"をたてたメールを消してから）"_s};
    case CommandId::Stls:
        return {u"このあと、この接続で TLS のハンドシェイクが始まります"_s};
    case CommandId::Unknown:
        break;
    }
    return {};
}

QString explainStatusLine(const LineOrigin& origin, const QString& text)
{
    QStringList lines{whatAnswered(origin.command) + u"（最初の行）"_s};
    const bool positive = text.startsWith(u"+OK"_s);
    const bool negative = text.startsWith(u"-ERR"_s);
    const qsizetype indicator = positive ? 3 : negative ? 4 : 0;
    if (positive)
        lines << u"状態を示す部分: +OK（成功）"_s;
    else if (negative)
        lines << u"状態を示す部分: -ERR（失敗）。失敗の応答はこの1行だけです"_s;
    else if (text.startsWith(u"+ "_s) || text == u"+"_s)
        lines << u"「+ 」で始まる行: 認証の続きを求めています（SASL のチャレンジ、Base64。"
                 u"RFC 5034 4章）"_s;
    else
        lines << u"+OK でも -ERR でもありません。RFC 1939 では、応答は必ずどちらかで始まります"_s;
    const QString rest = text.mid(indicator).trimmed();
    if (positive || negative)
        lines << u"テキスト: "_s + (rest.isEmpty() ? u"（なし）"_s : rest);
    const QString code = responseCode(text);
    if (negative)
        lines << u"意味: "_s +
                     withoutStar(comment::refused(origin.command, origin.state, !code.isEmpty()));
    if (!code.isEmpty())
        lines << withoutStar(comment::responseCode(code));
    if (positive)
        lines << positiveParts(origin.command, rest);
    lines << referenceLine(origin.command == CommandId::Greeting ? u"RFC 1939 4章"_s
                                                                 : reference(origin.command));
    return lines.join(u'\n');
}

QString messageLine(const TranscriptLine& line)
{
    const QString& text = line.text;
    if (text.isEmpty())
        return u"ヘッダと本文を分ける空行です（RFC 5322 2.1章）"_s;
    if (line.afterBlank)
        return u"メールの本文の行です"_s;
    if (text.startsWith(u' ') || text.startsWith(u'\t'))
        return u"前のヘッダの続きです（折り返された行。RFC 5322 2.2.3章）"_s;
    const qsizetype colon = text.indexOf(u':');
    if (colon > 0)
        return u"メールのヘッダの行です\nヘッダの名前: "_s + text.first(colon);
    return u"メールのヘッダの行です（ただし「名前: 値」の形ではありません）"_s;
}

QString explainDataLine(const TranscriptLine& line)
{
    const CommandId id = line.origin->command;
    const QString& text = line.text;
    QStringList lines{whatAnswered(id) + u"（続きの行）"_s};
    if (text == u"."_s) {
        lines << u"「.」だけの行: 複数行の応答の終わりです"_s << referenceLine(u"RFC 1939 3章"_s);
        return lines.join(u'\n');
    }
    // Byte-stuffing: a line of the reply that begins with "." was sent with one more.
    QString unstuffed = text;
    if (text.startsWith(u'.')) {
        unstuffed = text.mid(1);
        lines << u"行頭の「.」は、送るときに足されたものです（バイト・スタッフィング。"
                 u"RFC 1939 3章）。元の行: "_s +
                     unstuffed;
    }
    switch (id) {
    case CommandId::List:
        lines << u"一覧の行: "_s + sizeParts(words(unstuffed));
        break;
    case CommandId::UidlAll: {
        const QStringList parts = words(unstuffed);
        lines << (parts.size() >= 2 && isNumber(parts[0])
                      ? u"一覧の行: "_s + uniqueIdParts(parts[0], parts[1])
                      : u"一覧の行ですが、「番号 ID」の形になっていません"_s);
        break;
    }
    case CommandId::Capa:
        lines << capabilityLine(unstuffed);
        return lines.join(u'\n');
    case CommandId::AuthList:
        lines << u"SASL の方式: "_s + unstuffed;
        break;
    case CommandId::Top:
    case CommandId::Retr: {
        TranscriptLine unstuffedLine = line;
        unstuffedLine.text = unstuffed;
        lines << messageLine(unstuffedLine);
        break;
    }
    default:
        break;
    }
    lines << referenceLine(reference(id));
    return lines.join(u'\n');
}

QString explainUnasked(const QString& text)
{
    QStringList lines{u"どのコマンドへの応答でもない行です。応答としては扱いません"
                      u"（RFC 1939 3章: 応答はコマンド一つに一つ）"_s};
    if (text.startsWith(u"-ERR"_s))
        lines << withoutStar(comment::unaskedRefusal());
    if (const QString code = responseCode(text); !code.isEmpty())
        lines << withoutStar(comment::responseCode(code));
    return lines.join(u'\n');
}

} // namespace

QString explainLine(const TranscriptLine& line)
{
    if (!line.received) {
        if (line.text.startsWith(u'★'))
            return u"★ で始まる行は、このプログラムの解説です（サーバとのやり取りではありません）。"
                   u"「コメント」を外すと出ません"_s;
        if (line.text.isEmpty())
            return u"空の行です"_s;
        if (line.origin && line.origin->kind == LineOrigin::Kind::Sent)
            return explainCommand(line.origin->command, line.text);
        return u"このプログラムの表示です（サーバとのやり取りではありません）"_s;
    }
    if (!line.origin || line.origin->kind != LineOrigin::Kind::Reply)
        return explainUnasked(line.text);
    if (line.first)
        return explainStatusLine(*line.origin, line.text);
    return explainDataLine(line);
}

QString pieceExplanation(const ReceivedPiece& piece)
{
    QString text = u"ソケットが一度に受け取った分: %1バイト"_s.arg(piece.octets);
    text += u"\n受信: 接続から"_s + comment::milliseconds(piece.arrivedUs) + u"後"_s;
    text += piece.gapUs < 0 ? u"（この接続で最初の受信）"_s
                            : u"、前の受信から"_s + comment::milliseconds(piece.gapUs) + u"後"_s;
    return text;
}

QString responseCode(QStringView statusLine)
{
    const qsizetype blank = statusLine.indexOf(u' ');
    if (blank < 0 || !(statusLine.startsWith(u"+OK ") || statusLine.startsWith(u"-ERR ")))
        return {};
    const QStringView rest = statusLine.sliced(blank + 1);
    if (!rest.startsWith(u'['))
        return {};
    const qsizetype close = rest.indexOf(u']');
    // A code is one word: a bracket with blanks in it is the server's text.
    if (close <= 1 || rest.first(close).contains(u' '))
        return {};
    return rest.sliced(1, close - 1).toString();
}
