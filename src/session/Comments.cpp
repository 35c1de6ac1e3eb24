#include "session/Comments.h"

#include <QStringList>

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

QString capabilities()
{
    return u"★CAPAの応答は、このサーバが使える拡張機能の一覧です（RFC 2449）。"
           "STLSがあれば、この接続のままTLSの暗号化を始められます"_s;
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
    return u"★"_s + QString::fromLatin1(number) + u"番のユニークIDが、"_s +
           QString::fromLatin1(original) + u"番と同じです"_s + othersToo(count) +
           u"。RFC 1939（7章）では、ユニークIDはメールボックスの中でメールごとに違い、次の接続でも"
           "変わりません。IDでメールを見分けるクライアント（「サーバにメールを残す」設定）は、"
           "片方を読んだものと取り違えて受け取らないことがあります"_s;
}

QString uniqueIdMalformed(const QByteArray& number, qsizetype length, int count)
{
    const QString what = length < 1 || length > 70
                             ? u"は"_s + QString::number(length) + u"文字です"_s
                             : u"に、表示できない文字があります"_s;
    return u"★"_s + QString::fromLatin1(number) + u"番のユニークID"_s + what + othersToo(count) +
           u"。RFC 1939（7章）では、ユニークIDは1～70文字の表示できるASCII文字（0x21～0x7E）です。"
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

QString longReplyLeftOut(qint64 octets)
{
    return u"★この応答は長いため、残りの"_s + QString::number(octets) +
           u"バイトは表示を省略しました"_s;
}

QString onePiece(qint64 octets)
{
    return u"★この応答は1回の受信（"_s + QString::number(octets) + u"バイト）で届きました"_s;
}

QString pieces(qint64 count, qint64 octets)
{
    return u"★この応答は"_s + QString::number(count) + u"回の受信（合計"_s +
           QString::number(octets) + u"バイト）に分かれて届きました"_s;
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

} // namespace comment
