#pragma once

#include <QString>

// The "★" lines that explain the replies, as the tests expect to read them, each written once.
namespace expected {

inline const QString greeting =
    QStringLiteral("★サーバの挨拶です。+OK で始まるので、認証 (AUTHORIZATION) の状態になりました"
                   "（RFC 1939 4章）\r\n");
inline const QString userAccepted =
    QStringLiteral("★サーバはユーザ名を受け取りました。続けて PASS でパスワードを送ります"
                   "（+OK でも、その名前のメールボックスがあるとは限りません。RFC 1939 7章）\r\n");
inline const QString listing =
    QStringLiteral("★LISTの最初の行（+OK）のあと、一通に一行「番号 大きさ」が続き、「.」だけの行で"
                   "終わりました。大きさはオクテット（バイト）で数えます（RFC 1939 5章）\r\n");
inline const QString noSuchMessage =
    QStringLiteral("★その番号のメールはありません。番号が一覧にないか、このセッションで削除フラグを"
                   "たてたメールと考えられます（RFC 1939 5章）\r\n");
inline const QString unaskedRefusal =
    QStringLiteral("★どのコマンドへの応答でもない -ERR が届きました。サーバが接続を切る前の知らせ"
                   "（長く何もしなかったときの自動ログアウトなど）と考えられます\r\n");
inline const QString loginAgain = QStringLiteral(
    "RFC 1939 7章では、断られても認証の状態のままで、USER から送り直せます。"
    "このプログラムでは「USER」ボタンは押せないままなので、コマンド › 任意のコマンド... "
    "で USER から送るか、「QUIT」のあと「開始」からやり直してください\r\n");
inline const QString passRefused =
    QStringLiteral("★ログインできませんでした。ユーザ名かパスワードが違うと考えられます"
                   "（メールボックスが使用中のこともあります）。") +
    loginAgain;

// What a refusal of a command in its own TRANSACTION state most likely means.
inline QString refusedInTransaction(const QString& verb)
{
    return QStringLiteral("★処理の状態なのに、サーバが ") + verb +
           QStringLiteral(" を断りました。サーバ側の問題と考えられます（RFC 1939 5章）\r\n");
}

// The message RETR saved, as its line tells it; announced: the size its status line gave,
// when that differs from what came.
inline QString retrieved(const QString& statusLine, const QString& path, qint64 replyOctets,
                         qint64 mailOctets, qint64 announced = -1)
{
    const QString differs =
        announced < 0
            ? QString()
            : QStringLiteral("。+OK の行の大きさ（") + QString::number(announced) +
                  QStringLiteral("オクテット）とは違います。サーバの数え方の違いか、誤りです");
    return QStringLiteral("★RETRの応答「") + statusLine +
           QStringLiteral("」のあとのメールは、画面には出さずにファイル「") + path +
           QStringLiteral("」に保存しました。届いたのは応答全体で") + QString::number(replyOctets) +
           QStringLiteral("オクテット、保存したメールは") + QString::number(mailOctets) +
           QStringLiteral("オクテットです（+OK の行、行頭に足された「.」と最後の「.」の行を"
                          "除いたもの。RFC 1939 3章）") +
           differs + QStringLiteral("\r\n");
}

} // namespace expected
