#include "session/Comments.h"

#include "accounts/SeenMessages.h"
#include "common/FileReplacement.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace comment {

QString connected(const QString& server, int port)
{
    return u"★POP3サーバ("_s + server + u")と"_s + QString::number(port) +
           u"ポートで接続しました"_s;
}

QString settingUpTls(const QString& server, int port)
{
    return u"★POP3サーバ("_s + server + u")と"_s + QString::number(port) +
           u"ポートで、暗号化（TLS）の準備を始めました"_s;
}

QString encrypted(const QString& protection)
{
    return u"★TLSで暗号化しました（"_s + protection + u"）"_s;
}

QString plainPassword()
{
    return u"★パスワードは暗号化されずに送られました。途中の経路で読まれるおそれがあります"
           "（暗号化: STLS か SSL/TLS を選ぶと防げます）"_s;
}

QString greeting(const std::optional<QByteArray>& timestamp)
{
    QString text = u"★サーバの挨拶です。+OK で始まるので、認証 (AUTHORIZATION) の状態になりました"
                   "（RFC 1939 4章）"_s;
    if (timestamp)
        text += u"。"_s + QString::fromLatin1(*timestamp) +
                u" はAPOPのタイムスタンプで、接続ごとに変わります（RFC 1939 7章）"_s;
    return text;
}

QString userAccepted()
{
    return u"★サーバはユーザ名を受け取りました。続けて PASS でパスワードを送ります"
           "（+OK でも、その名前のメールボックスがあるとは限りません。RFC 1939 7章）"_s;
}

QString loggedIn()
{
    return u"★ユーザ認証に成功しました"_s;
}

QString marked(int number)
{
    return u"★"_s + QString::number(number) + u"番のメールに削除フラグをたてました"_s;
}

QString unmarked()
{
    return u"★全ての削除フラグを取り除きました"_s;
}

QString newMessages(qint64 count)
{
    return u"★"_s + QString::number(count) + u"通の新着メッセージがあります"_s;
}

QString noNewMailLoggingOut()
{
    return u"★新着メールはありませんでした。ログアウトします。"_s;
}

QString removedAtQuit(qint64 count)
{
    return u"★削除フラグをたてた"_s + QString::number(count) +
           u"通のメールを、サーバが削除しました"_s;
}

QString listing()
{
    return u"★LISTの最初の行（+OK）のあと、一通に一行「番号 大きさ」が続き、「.」だけの行で"
           "終わりました。大きさはオクテット（バイト）で数えます（RFC 1939 5章）"_s;
}

QString retrieved(const QString& statusLine, const QString& path, qint64 replyOctets,
                  qint64 mailOctets, std::optional<qint64> announced)
{
    QString text = u"★RETRの応答「"_s + statusLine +
                   u"」のあとのメールは、画面には出さずに"
                   u"ファイル「"_s +
                   path + u"」に保存しました。届いたのは応答全体で"_s +
                   QString::number(replyOctets) + u"オクテット、保存したメールは"_s +
                   QString::number(mailOctets) +
                   u"オクテットです（+OK の行、行頭に足された「.」と最後の「.」の行を除いたもの。"
                   u"RFC 1939 3章）"_s;
    if (announced && *announced != mailOctets)
        text += u"。+OK の行の大きさ（"_s + QString::number(*announced) +
                u"オクテット）とは違います。サーバの数え方の違いか、誤りです"_s;
    return text;
}

QString capabilities(bool stlsListed, bool encrypted)
{
    const QString list = u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"_s;
    if (!stlsListed && encrypted)
        return list + u"この接続はすでに暗号化されているため、一覧にSTLSはありません"
                      "（RFC 2595 4章）"_s;
    if (!stlsListed)
        return list + u"一覧にSTLSがないため、この接続のままではTLSの暗号化を始められません"
                      "（STLSに対応していないサーバか、途中の誰かが一覧から消したと考えられます。"
                      "RFC 2595 4章）"_s;
    return list + u"STLSがあれば、この接続のままTLSの暗号化を始められます"_s;
}

QString stlsAccepted()
{
    return u"★サーバがSTLSを受け付けました。この接続のままTLSの暗号化を始めます。"
           "ここから先の通信は暗号化されます（RFC 2595）"_s;
}

QString stlsRefused()
{
    return u"★サーバはSTLSを断りました。このアカウントは暗号化を求めているので、ユーザ名もパスワー"
           u"ド"
           "も送りません。通信の途中にいる攻撃者がSTLSを消し、暗号化せずにログインさせようとする"
           "こと（STARTTLSストリッピング）もあるため、断られても暗号化なしに切り替えないのが安全で"
           "す"
           "（RFC 2595 4章、RFC 8314）"_s;
}

QString apop(const QByteArray& timestamp)
{
    return u"★APOPは、挨拶のタイムスタンプ "_s + QString::fromLatin1(timestamp) +
           u" とパスワードをつないだもののMD5ダイジェストを送ります。パスワードそのものは"
           "送られず、タイムスタンプは接続ごとに変わるので、盗み見た応答は使い回せません"
           "（ただしMD5は、今では強い方式とはいえません）"_s;
}

QString saslChallenge()
{
    return u"★サーバが「+ 」で始まる行で続きを求めています（RFC 5034 4章）。Base64にした応答を"
           "任意のコマンドで一行で送ります。「*」だけを送ると認証をやめます"_s;
}

QString unknownVerb(const QString& verb)
{
    return u"★「"_s + verb +
           u"」はこのプログラムの知らないコマンドのため、応答は1行として読みます"_s;
}

namespace {

const QString MaskedPassword = u"*******"_s;
constexpr qsizetype ShownOctets = 200; // of a decoded message, in a comment

// A decoded message as a comment shows it: UTF-8, NUL as [NUL], other control characters as
// "?", and a long one cut.
QString decodedText(const QByteArray& bytes)
{
    QStringList parts;
    for (const QByteArray& part : bytes.first(qMin(bytes.size(), ShownOctets)).split('\0')) {
        QString text = QString::fromUtf8(part);
        for (QChar& c : text) {
            if (c.category() == QChar::Other_Control)
                c = u'?';
        }
        parts.append(text);
    }
    const QString out = parts.join(u"[NUL]"_s);
    return bytes.size() > ShownOctets ? out + u"…"_s : out;
}

QString quoted(const QString& text)
{
    return u"「"_s + text + u"」"_s;
}

} // namespace

QString saslChallenge(SaslMechanism mechanism, const QByteArray& challenge)
{
    QString decoded =
        u"★サーバの問い（Base64）を元に戻すと"_s + quoted(decodedText(challenge)) + u"です。"_s;
    switch (mechanism) {
    case SaslMechanism::Plain:
        return u"★サーバは空の問いで、PLAINの応答を求めています（RFC 5034 4章）"_s;
    case SaslMechanism::Login:
        return decoded + u"LOGINでは、ユーザ名とパスワードを一行ずつBase64にして答えます"_s;
    case SaslMechanism::CramMd5:
        return decoded + u"CRAM-MD5（RFC "
                         u"2195）では、この一度かぎりの問いをパスワードを鍵にしてHMAC-MD5にかけ、"
                         "その値を返します"_s;
    case SaslMechanism::ScramSha256:
        if (challenge.startsWith("v="))
            return decoded +
                   u"v=はサーバの署名で、パスワードから作った鍵を持つ相手にしか作れません"_s;
        return decoded +
               u"r=はこちらのノンスにサーバが足したもの、s=はソルト、i=はPBKDF2の繰り返し回数です"
               "（RFC 5802 5.1節）"_s;
    }
    return decoded;
}

QString saslResponse(SaslMechanism mechanism, const QByteArray& response, bool password,
                     bool masked)
{
    const QString intro = u"★応答（Base64）を元に戻すと"_s;
    switch (mechanism) {
    case SaslMechanism::Plain: {
        const QList<QByteArray> parts = response.split('\0');
        const QString shown = u"[NUL]"_s + QString::fromUtf8(parts.value(1)) + u"[NUL]"_s +
                              (masked ? MaskedPassword : QString::fromUtf8(parts.value(2)));
        return intro + quoted(shown) +
               u"：認可ID（空）、ユーザ名、パスワードをNULで区切ったものです（RFC 4616）。"
               "Base64は暗号ではないので、暗号化していない接続では、PASSと同じく途中で読まれます"_s;
    }
    case SaslMechanism::Login:
        if (password)
            return intro + quoted(masked ? MaskedPassword : QString::fromUtf8(response)) +
                   u"：パスワードです。Base64は暗号ではないので、暗号化していない接続では、PASSと"
                   "同じく途中で読まれます"_s;
        return intro + quoted(decodedText(response)) + u"：ユーザ名です"_s;
    case SaslMechanism::CramMd5:
        return intro + quoted(decodedText(response)) +
               u"：ユーザ名と、問いのHMAC-MD5（16進数32桁）です。パスワードそのものは送られず、"
               "問いは毎回変わるので、盗み見た応答は使い回せません（ただしMD5は、今では強い方式"
               "とはいえません）"_s;
    case SaslMechanism::ScramSha256:
        if (response.startsWith("c="))
            return intro + quoted(decodedText(response)) +
                   u"：c=biwsは「n,,」のBase64、p=は証明（ClientProof）です。パスワードとソルトから"
                   "PBKDF2で作った鍵と、ここまでのやりとり全体のHMACから計算するので、パスワード"
                   "そのものは送られず、盗み見ても使い回せません"_s;
        return intro + quoted(decodedText(response)) +
               u"：「n,,」はチャネルバインディングなし、n=はユーザ名、r=はこちらが作った使い捨ての"
               "乱数（ノンス）です（RFC 5802、RFC 7677）"_s;
    }
    return intro + quoted(decodedText(response));
}

QString saslNotBase64()
{
    return u"★サーバの問いがBase64になっていません。「*」を送って認証をやめます（RFC 5034 4章）"_s;
}

QString saslFault(SaslClient::Fault fault, int iterations)
{
    QString cancel = u"「*」を送って認証をやめます"_s;
    switch (fault) {
    case SaslClient::Fault::None:
        break;
    case SaslClient::Fault::UnexpectedChallenge:
        return u"★この方式では、もう問いは来ないはずです。"_s + cancel;
    case SaslClient::Fault::BadServerFirst:
        return u"★サーバの問いがSCRAMの形（r=、s=、i=）になっていません。"_s + cancel;
    case SaslClient::Fault::ForeignNonce:
        return u"★サーバのノンスが、こちらのノンスで始まっていません。別のやりとりへの答えかも"
               "しれないので、"_s +
               cancel;
    case SaslClient::Fault::TooManyIterations:
        return u"★サーバがPBKDF2の繰り返しを"_s + QString::number(iterations) +
               u"回求めています。"_s + QString::number(SaslClient::MaxIterations) +
               u"回を超える計算は時間がかかりすぎて画面が止まるため、"_s + cancel;
    case SaslClient::Fault::ServerError:
        return u"★サーバが誤りを知らせてきました（e=）。"_s + cancel;
    case SaslClient::Fault::BadServerSignature:
        return u"★サーバの署名（v=）が、パスワードを知っている相手のものと違います。本物のサーバ"
               "ではないかもしれないので、ログインせずに"_s +
               cancel + u"（相互認証、RFC 5802）"_s;
    }
    return cancel;
}

QString scramServerProved()
{
    return u"★サーバの署名は期待したとおりでした。このサーバもパスワードを知っています"
           "（相互認証）。空の行を送って、認証の結果を待ちます"_s;
}

QString scramServerUnproved()
{
    return u"★サーバは署名（v=）を示さずにログインを認めました。相手がパスワードを知っている"
           "本物のサーバかどうかは、確かめられていません"_s;
}

QString bareLf()
{
    return u"★この行はCR LFではなく、LFだけで終わっています（RFC 1939 3章では、行はCR LFで終わり"
           "ます）。このサーバは行をLFで区切るものとみなし、この応答の行はLFごとに区切って読みます"
           "（注意深いクライアントの多くも同じように読みます）"_s;
}

QString oddEnd()
{
    return u"★この応答は「.」とLFだけで終わりました（RFC 1939 3章では、終わりの行は「.」とCR LF"
           "です）。行頭の「.」を重ねて送る（バイトスタッフィング）サーバが、行頭に「.」とLFを送る"
           "ことはほかにないため、このプログラムは応答の終わりとして受け取りました"_s;
}

QString closedAtLogin(const QString& verb)
{
    return u"★サーバは"_s + verb +
           u"に答えずに接続を切りました。ログインを断るときに、理由を言わずに切るサーバもあります"
           "（パスワードが違うときなど）。同じパスワードで何度も試さず、ユーザ名とパスワードを"
           "確かめてから、開始でつなぎ直してください"_s;
}

namespace {

QString othersToo(int count)
{
    return count > 1 ? u"（この応答では、ほかに"_s + QString::number(count - 1) + u"件）"_s
                     : QString();
}

} // namespace

QString uniqueIdRepeated(const QByteArray& number, const QByteArray& original, int count)
{
    return u"★"_s + QString::fromLatin1(number) + u"番の固有IDが、"_s +
           QString::fromLatin1(original) + u"番と同じです"_s + othersToo(count) +
           u"。RFC 1939（7章）では、固有IDはメールボックスの中でメールごとに違い、次の接続でも"
           "変わりません。IDでメールを見分けるクライアント（「サーバにメールを残す」設定）は、"
           "片方を読んだものと取り違えて受け取らないことがあります"_s;
}

QString uniqueIdMalformed(const QByteArray& number, qsizetype length, int count)
{
    const QString what = length < 1 || length > 70
                             ? u"は"_s + QString::number(length) + u"文字です"_s
                             : u"に、表示できない文字があります"_s;
    return u"★"_s + QString::fromLatin1(number) + u"番の固有ID"_s + what + othersToo(count) +
           u"。RFC 1939（7章）では、固有IDは1～70文字の表示できるASCII文字（0x21～0x7E）です。"
           "IDを決まった長さで保存するクライアントは、切り詰めて別のメールと取り違えることがあります"_s;
}

QString sizeDiffers(qint64 listed, qint64 received)
{
    return u"★LISTではこのメールは"_s + QString::number(listed) +
           u"オクテットでしたが、届いたのは"_s + QString::number(received) +
           u"オクテットでした。LISTの大きさはRFC 1939（5章）では正確な大きさですが、改行をLFだけで"
           "数えるサーバもあります。メールの終わりは大きさではなく「.」の行で決まるので、受信に"
           "差し支えはありません"_s;
}

QString saslUnderWay()
{
    return u"認証（AUTH）のやりとりの途中のため、使えません"_s;
}

QString saslNotAsked(const QString& command)
{
    return u"この接続ではまだCAPAを送っていないため、サーバが"_s + command +
           u"を使えるか分かりません（先に「コマンド」メニューの「CAPA」で確かめてください。"
           "STLSのあとは、もう一度）"_s;
}

QString saslNotListed(const QString& command, QLatin1StringView mechanism)
{
    return u"直前のCAPAの応答のSASLの行に"_s + mechanism + u"がないため、"_s + command +
           u"は使えません（RFC 2449 6.3節）"_s;
}

namespace {

// What the learner can do after a refused login: this window's buttons do not offer USER again.
QString loginAgain()
{
    return u"RFC 1939 7章では、断られても認証の状態のままで、USER から送り直せます。"
           "このプログラムでは「USER」ボタンは押せないままなので、コマンド › 任意のコマンド... "
           "で USER から送るか、「QUIT」のあと「開始」からやり直してください"_s;
}

QString verbOf(CommandId id)
{
    return QString(command(id).verb);
}

} // namespace

QString refused(CommandId id, Pop3State state, bool coded)
{
    const Command& c = command(id);
    if (id == CommandId::Unknown)
        return u"★サーバはこのコマンドを断りました。知らないコマンドか、綴りの誤りと考えられます"
               "（RFC 1939 のコマンドは USER・PASS・APOP・STAT・LIST・RETR・DELE・NOOP・RSET・"
               "TOP・UIDL・QUIT です）"_s;
    // QUIT's reply comes in the UPDATE state, which QUIT itself opened.
    if (id != CommandId::Greeting && id != CommandId::Quit && !allowedIn(c, state))
        return u"★"_s + verbOf(id) + u"は"_s + allowedStatesName(c) +
               u"の状態でだけ使えるコマンドです。いまは"_s + pop3StateName(state) +
               u"の状態なので、サーバが断りました（RFC 1939 3章）"_s;
    const QString because = coded ? u"（理由は次の行の応答コードのとおりです）。"_s : u"。"_s;
    switch (id) {
    case CommandId::Greeting:
        return u"★サーバは接続を断りました（挨拶が -ERR）"_s + because +
               u"混み合っているか、この接続を受け付けていないと考えられます。"
               "しばらく待ってから「開始」でやり直します"_s;
    case CommandId::User:
        return u"★サーバはこのユーザ名を断りました"_s +
               (coded ? because
                      : u"。名前の誤りか、このサーバにないメールボックスと考えられます。"_s) +
               loginAgain();
    case CommandId::Pass:
        return u"★ログインできませんでした"_s +
               (coded ? because
                      : u"。ユーザ名かパスワードが違うと考えられます（メールボックスが使用中の"
                        u"こともあります）。"_s) +
               loginAgain();
    case CommandId::Apop:
        return u"★APOPでのログインに失敗しました"_s +
               (coded ? because
                      : u"。ユーザ名かパスワードが違うか、このアカウントにはAPOPの設定がないと"
                        u"考えられます。"_s) +
               u"認証の状態のままなので、コマンド › APOP で送り直せます（RFC 1939 7章）"_s;
    case CommandId::Auth:
    case CommandId::AuthPlain:
    case CommandId::AuthLogin:
    case CommandId::AuthCramMd5:
    case CommandId::AuthScramSha256:
        return u"★AUTHが断られました"_s +
               (coded ? because
                      : u"。サーバがこの方式に対応していないか、認証に失敗したと考えられます。"_s) +
               u"認証の状態のままです（RFC 5034 4章）"_s;
    case CommandId::AuthList:
        return u"★このサーバは AUTH だけの形（方式の一覧）には答えません。使える方式は CAPA の"
               " SASL の行で確かめます（RFC 5034 3章）"_s;
    case CommandId::ListOne:
    case CommandId::Retr:
    case CommandId::Dele:
        return u"★その番号のメールはありません。番号が一覧にないか、このセッションで削除フラグを"
               "たてたメールと考えられます（RFC 1939 5章）"_s;
    case CommandId::Top:
    case CommandId::UidlOne:
        return u"★その番号のメールはありません（番号が一覧にないか、削除フラグをたてたメール）。"_s +
               u"このサーバが "_s + verbOf(id) +
               u" に対応していないこともあります（RFC 1939 7章では任意のコマンドです）"_s;
    case CommandId::UidlAll:
        return u"★このサーバは UIDL に対応していないと考えられます（RFC 1939 7章では任意の"
               "コマンドです）。その場合、メールを見分けられるのは、接続ごとに変わる番号だけです"_s;
    case CommandId::Quit:
        return u"★サーバは、削除フラグをたてたメールの一部を消せなかったと答えました"
               "（RFC 1939 6章）。接続は閉じます"_s;
    case CommandId::Capa:
        return u"★このサーバは CAPA に対応していません（RFC 2449 より前のサーバ）。"
               "使える機能は、コマンドを送って確かめるほかありません"_s;
    case CommandId::Stls:
        return u"★サーバは STLS を断りました。この接続は暗号化されていません（STLS に対応して"
               "いないか、すでに暗号化されています。RFC 2595 4章）"_s;
    case CommandId::Stat:
    case CommandId::List:
    case CommandId::Rset:
    case CommandId::Noop:
    case CommandId::Unknown:
        break;
    }
    return u"★処理の状態なのに、サーバが "_s + verbOf(id) +
           u" を断りました。サーバ側の問題と考えられます（RFC 1939 5章）"_s;
}

QString unaskedRefusal()
{
    return u"★どのコマンドへの応答でもない -ERR が届きました。サーバが接続を切る前の知らせ"
           "（長く何もしなかったときの自動ログアウトなど）と考えられます"_s;
}

namespace {

// What each code means and what a careful client does; a code with levels ("SYS/TEMP") is
// matched whole first, then by its first level (RFC 2449 section 8: a client ignores the
// detail it does not know).
struct CodeMeaning {
    const char16_t* code;
    const char16_t* meaning;
};
constexpr std::array<CodeMeaning, 6> codeMeanings{{
    {u"IN-USE", u"（RFC 2449 8.1.2）: 認証はできたものの、メールボックスを別の接続（ほかの"
                u"画面やスマートフォンなど）が使っているため、今は開けません。パスワードの"
                u"誤りではないので、パスワードは変えずに、その接続が終わってからやり直します"},
    {u"LOGIN-DELAY", u"（RFC 2449 8.1.1）: 前のログインから、サーバの決めた間隔（CAPA の"
                     u" LOGIN-DELAY の秒数）がたっていません。パスワードの誤りではないので、"
                     u"その時間だけ待ってからやり直します。すぐに繰り返さないことです"},
    {u"SYS/TEMP", u"（RFC 3206 4章）: サーバ側の一時的な問題です（負荷が高い、ディスクが"
                  u"いっぱいなど）。パスワードの誤りではないので、少し待ってから同じ設定で"
                  u"やり直します。続くようなら利用者に知らせます"},
    {u"SYS/PERM", u"（RFC 3206 4章）: サーバ側の、すぐには直らない問題です。やり直しても"
                  u"同じなので、繰り返さずに利用者に知らせ、サーバの管理者に問い合わせて"
                  u"もらいます"},
    {u"SYS", u"（RFC 3206 4章）: サーバ側の問題です（ユーザ名やパスワードの誤りでは"
             u"ありません）。TEMP（一時的）でも PERM（恒久的）でもない詳しい部分は"
             u"無視して、SYS として扱います"},
    {u"AUTH", u"（RFC 3206 5章）: 認証の情報（ユーザ名、パスワード、使った方式）に問題が"
              u"あります。同じパスワードで何度も試さず、利用者に確かめてもらいます"
              u"（暗号化していない接続でのログインを断るサーバも、このコードを使います）"},
}};

} // namespace

QString responseCode(const QString& code)
{
    const QString shown = u"★応答コード ["_s + code + u"]"_s;
    const QString upper = code.toUpper();
    for (const QString& form : {upper, upper.section(u'/', 0, 0)}) {
        for (const CodeMeaning& row : codeMeanings) {
            if (form == QStringView(row.code))
                return shown + QString::fromUtf16(row.meaning);
        }
    }
    return shown + u"（RFC 2449 8章）: このプログラムの知らないコードです。角かっこの中は"
                   "プログラムが読むための理由で、知らないコードは +OK か -ERR かだけで"
                   "判断します"_s;
}

namespace {

const QString numbersStay =
    u"（番号は接続ごとに変わりますが、固有IDは変わりません。RFC 1939 7章）"_s;

} // namespace

QString seenInListing(const std::vector<qint64>& seen, qint64 total, bool cut)
{
    const QString kept = cut ? u"。覚えるのは最初の"_s + QString::number(SeenMessageFiles::MaxIds) +
                                   u"通の固有IDだけです"_s
                             : QString();
    if (total == 0)
        return u"★UIDLの一覧は空です。メールボックスにメールはありません"_s;
    if (seen.empty())
        return u"★UIDLの一覧の"_s + QString::number(total) +
               u"通は、どれもこのアカウントでは初めて見るメールです。固有IDを覚えておき、次の"
               "接続で見分けます"_s +
               numbersStay + kept;
    // A long list is named by its first numbers.
    constexpr qsizetype named = 20;
    QStringList numbers;
    for (qsizetype i = 0; i < qsizetype(seen.size()) && i < named; ++i)
        numbers.append(QString::number(seen[size_t(i)]));
    const qint64 count = qint64(seen.size());
    const QString others = count > named ? u"など"_s : QString();
    const QString fresh = count == total ? u"新しいメールはありません"_s
                                         : u"ほかの"_s + QString::number(total - count) +
                                               u"通は初めて見るメールです"_s;
    return u"★UIDLの一覧のうち"_s + numbers.join(u"・"_s) + u"番"_s + others + u"の"_s +
           QString::number(count) +
           u"通は、このアカウントで前の接続でも見たメールです（固有IDが同じ）。"_s + fresh +
           u"。メールをサーバに残すクライアントは、こうして新しいメールだけを受け取ります"_s +
           numbersStay + kept;
}

QString seenOne(qint64 number, const QString& id, bool seen)
{
    const QString which =
        u"★"_s + QString::number(number) + u"番のメール（固有ID "_s + id + u"）は、"_s;
    if (seen)
        return which + u"このアカウントで前の接続でも見たメールです"_s + numbersStay;
    return which +
           u"このアカウントでは初めて見るメールです。固有IDを覚えておき、次の接続で"
           "見分けます"_s +
           numbersStay;
}

QString idsNotKept(int error)
{
    return u"★固有IDを保存できませんでした（"_s + fileErrorText(error) +
           u"）。次の接続では、前に見たメールを見分けられません"_s;
}

QString longReplyLeftOut(qint64 octets)
{
    return u"★この応答は長いため、残りの"_s + QString::number(octets) +
           u"バイトは表示を省略しました"_s;
}

QString pieces(qint64 count, qint64 octets, qint64 us, bool greeting)
{
    const QString how =
        count == 1
            ? u"★この応答は1回の受信（"_s + QString::number(octets) + u"バイト）で届きました"_s
            : u"★この応答は"_s + QString::number(count) + u"回の受信（合計"_s +
                  QString::number(octets) + u"バイト）に分かれて届きました"_s;
    return how + (greeting ? u"（接続から"_s : u"（送信から"_s) + u"最後のバイトまで"_s +
           milliseconds(us) + u"）"_s;
}

QString lineLeftOut(qint64 octets)
{
    return u"★次の行は長すぎるため、途中の"_s + QString::number(octets) + u"バイトを省略しました"_s;
}

QString lineCutShort(qint64 octets)
{
    return u"★前の行は長すぎるため、途中の"_s + QString::number(octets) + u"バイトを省略しました"_s;
}

QString unasked()
{
    return u"★どのコマンドへの応答でもないデータが届きました（応答としては扱いません）"_s;
}

QString closedDuringHandshake()
{
    return u"★暗号化（TLS）の準備中のため、QUITは送らずに接続を閉じました"_s;
}

QString milliseconds(qint64 us)
{
    return QString::number(double(us) / 1000, 'f', 1) + u"ミリ秒"_s;
}

} // namespace comment
