#pragma once

// What a command is for, as its tool tip tells a learner: what it asks, what its replies
// look like and where the RFC explains it. The states a server takes it in stand beside it
// in the command table (session/Commands.h), which gives each command its text.
struct CommandHelp {
    const char16_t* syntax; // the command line as it goes out
    const char16_t* asks;
    const char16_t* positive;
    const char16_t* negative;
    const char16_t* reference;
};

// The examples of replies are RFC 1939's own where it gives one.
namespace help {
inline constexpr CommandHelp greeting{
    u"開始（サーバに接続）",
    u"POP3サーバのポート110（SSL/TLS では995）に接続し、サーバの挨拶を待ちます。\n"
    u"挨拶が届くと認証の状態になります。",
    u"+OK で始まる挨拶（例：+OK POP3 server ready）。\n"
    u"APOP を使えるサーバは <1896.697170952@dbc.mtview.ca.us> のようなタイムスタンプを含めます",
    u"接続できないとき（拒否、時間切れ、名前が引けない）はエラーの番号を表示します",
    u"RFC 1939 3章・4章"};
inline constexpr CommandHelp user{
    u"USER ユーザ名",
    u"メールボックスの名前（ユーザ名）を伝えます。続けて PASS でパスワードを送ります。",
    u"+OK（例：+OK mrose is a real hoopy frood）",
    u"-ERR（例：-ERR sorry, no mailbox for frated here）。\n"
    u"知らない名前にも +OK を返すサーバがあります",
    u"RFC 1939 7章"};
inline constexpr CommandHelp pass{
    u"PASS パスワード",
    u"USER に +OK が返ったあとで、パスワードを送ります。成功すると処理の状態に移ります。\n"
    u"暗号化していない接続では、パスワードがそのまま流れます。",
    u"+OK（例：+OK mrose's maildrop has 2 messages (320 octets)）",
    u"-ERR（例：-ERR invalid password、-ERR unable to lock maildrop）。\n"
    u"認証の状態のままです。USER からやり直します",
    u"RFC 1939 7章"};
inline constexpr CommandHelp stat{
    u"STAT", u"メールボックスにあるメールの数と、大きさの合計（オクテット）を尋ねます。",
    u"+OK 通数 合計（例：+OK 2 320）",
    u"処理の状態では必ず +OK です。ほかの状態では -ERR が返ります", u"RFC 1939 5章"};
inline constexpr CommandHelp list{
    u"LIST", u"すべてのメールの番号と大きさの一覧を求めます（複数行の応答）。",
    u"+OK の行（例：+OK 2 messages (320 octets)）のあと、「1 120」のような行が\n"
    u"一通に一行、最後に「.」だけの行",
    u"-ERR（処理の状態でないとき）", u"RFC 1939 5章"};
inline constexpr CommandHelp retr{
    u"RETR 番号", u"一覧で選んだメールの全文（ヘッダと本文）を求めます（複数行の応答）。",
    u"+OK の行（例：+OK 120 octets）のあとメールの全文、最後に「.」だけの行。\n"
    u"「.」で始まる行には「.」が一つ足されて届きます",
    u"-ERR（例：-ERR no such message）", u"RFC 1939 5章"};
inline constexpr CommandHelp listOne{
    u"LIST 番号", u"一覧で選んだメール一通の大きさを尋ねます（一行の応答）。",
    u"+OK 番号 大きさ（例：+OK 2 200）",
    u"-ERR（例：-ERR no such message, only 2 messages in maildrop）", u"RFC 1939 5章"};
inline constexpr CommandHelp uidlOne{
    u"UIDL 番号",
    u"一覧で選んだメールの固有の ID を尋ねます。番号と違い、次のセッションでも変わりません。",
    u"+OK 番号 ID（例：+OK 2 QhdPYR:00WBw1Ph7x7）",
    u"-ERR（例：-ERR no such message）。UIDL に答えないサーバもあります", u"RFC 1939 7章"};
inline constexpr CommandHelp top{
    u"TOP 番号 5", u"一覧で選んだメールのヘッダと、本文の最初の5行を求めます（複数行の応答）。",
    u"+OK の行のあとヘッダ、空行、本文の5行、最後に「.」だけの行",
    u"-ERR（例：-ERR no such message）", u"RFC 1939 7章"};
inline constexpr CommandHelp dele{u"DELE 番号",
                                  u"一覧で選んだメールに削除フラグをたてます。\n"
                                  u"メールが消えるのは QUIT のあと、更新の状態になってからです。",
                                  u"+OK（例：+OK message 1 deleted）",
                                  u"-ERR（例：-ERR message 2 already deleted）", u"RFC 1939 5章"};
inline constexpr CommandHelp rset{u"RSET",
                                  u"このセッションでたてた削除フラグをすべて取り消します。",
                                  u"+OK（例：+OK maildrop has 2 messages (320 octets)）",
                                  u"-ERR（処理の状態でないとき）", u"RFC 1939 5章"};
inline constexpr CommandHelp noop{
    u"NOOP", u"何もしないよう求めます。接続がまだ生きているかを確かめられます。", u"+OK",
    u"-ERR（処理の状態でないとき）", u"RFC 1939 5章"};
inline constexpr CommandHelp quit{
    u"QUIT",
    u"セッションを終えます。処理の状態で送ると更新の状態に移り、\n"
    u"削除フラグのたったメールが消されてから接続が閉じます。\n"
    u"認証の状態で送ると、何も消さずに閉じます。",
    u"+OK（例：+OK dewey POP3 server signing off）",
    u"-ERR（例：-ERR some deleted messages not removed）。それでも接続は閉じます",
    u"RFC 1939 4章・6章"};
inline constexpr CommandHelp capa{
    u"CAPA",
    u"サーバが使える機能（TOP、UIDL、STLS、USER、SASL など）の一覧を求めます（複数行の応答）。",
    u"+OK の行（例：+OK Capability list follows）のあと、機能の名前が一行に一つ、\n"
    u"最後に「.」だけの行",
    u"-ERR（CAPA を知らない古いサーバ）", u"RFC 2449 5章"};
inline constexpr CommandHelp stls{
    u"STLS",
    u"この接続を TLS で暗号化するよう求めます。+OK のあと TLS のハンドシェイクをして、\n"
    u"ログインからやり直します。",
    u"+OK（例：+OK Begin TLS negotiation）",
    u"-ERR（例：-ERR Command not permitted when TLS active）", u"RFC 2595 4章"};
inline constexpr CommandHelp apop{
    u"APOP ユーザ名 ダイジェスト",
    u"パスワードを送らずにログインします。挨拶のタイムスタンプのあとにパスワードをつないだ\n"
    u"ものの MD5 ダイジェスト（16進数32桁）を送ります。成功すると処理の状態に移ります。",
    u"+OK（例：+OK maildrop has 1 message (369 octets)）",
    u"-ERR（例：-ERR permission denied）。認証の状態のままです", u"RFC 1939 7章"};
// SASL (RFC 5034): AUTH with a mechanism, then a "+ " challenge and a response a line each,
// in base64, until "+OK" or "-ERR".
inline constexpr CommandHelp authPlain{
    u"AUTH PLAIN 応答（Base64）",
    u"ユーザ名とパスワードを NUL でつないで Base64 にしたものを、AUTH の行で送ります（RFC "
    u"4616）。\n"
    u"Base64 は暗号ではないので、暗号化していない接続では PASS と同じくパスワードが読めます。",
    u"+OK（例：+OK Maildrop locked and ready）",
    u"-ERR（例：-ERR [AUTH] Authentication failed）。認証の状態のままです",
    u"RFC 5034 4章・RFC 4616"};
inline constexpr CommandHelp authLogin{
    u"AUTH LOGIN",
    u"サーバが「+ 」の行で Username: と Password: を尋ね、ユーザ名とパスワードを一行ずつ\n"
    u"Base64 にして答えます。パスワードは暗号にはなりません。",
    u"+OK（例：+OK Logged in.）", u"-ERR（例：-ERR [AUTH] Authentication failed）",
    u"RFC 5034 4章"};
inline constexpr CommandHelp authCramMd5{
    u"AUTH CRAM-MD5",
    u"サーバが「+ 」の行で一度かぎりの問いを送り、パスワードを鍵にした問いの HMAC-MD5 を\n"
    u"ユーザ名とともに返します。パスワードそのものは送られません。",
    u"+OK（例：+OK Logged in.）", u"-ERR（例：-ERR [AUTH] Authentication failed）",
    u"RFC 5034 4章・RFC 2195"};
inline constexpr CommandHelp authScramSha256{
    u"AUTH SCRAM-SHA-256 最初の応答（Base64）",
    u"ノンス（使い捨ての乱数）を交わし、ソルトと繰り返し回数から PBKDF2 で作った鍵で\n"
    u"パスワードを知っていることを証明します。サーバも署名でパスワードを知っていることを示します。",
    u"サーバの署名（+ v=…）に空の行で答えたあと +OK",
    u"-ERR（例：-ERR [AUTH] Authentication failed）", u"RFC 5034 4章・RFC 5802・RFC 7677"};
} // namespace help
