#include "session/Comments.h"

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
