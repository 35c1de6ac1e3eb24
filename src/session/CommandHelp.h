#pragma once

#include "session/CommandButtons.h"
#include "session/Pop3State.h"

#include <QString>

#include <array>
#include <cstddef>
#include <initializer_list>

// What a command is for, as its tool tip tells a learner: what it asks, in which RFC 1939
// state a server takes it, what its replies look like and where the RFC explains it.
struct CommandHelp {
    // The states, as a set of bits: one (1 << Pop3State) each.
    using States = unsigned;
    static constexpr States in(std::initializer_list<Pop3State> states)
    {
        States bits = 0;
        for (Pop3State state : states)
            bits |= 1u << unsigned(state);
        return bits;
    }

    const char16_t* syntax; // the command line as it goes out
    const char16_t* asks;
    States accepted;
    const char16_t* positive;
    const char16_t* negative;
    const char16_t* reference;
};

// One row per command button, in the order of commandButtons.
struct CommandHelpRow {
    CommandButton id;
    CommandHelp help;
};

namespace commandhelp {
constexpr auto disconnected = CommandHelp::in({Pop3State::Disconnected});
constexpr auto authorization = CommandHelp::in({Pop3State::Authorization});
constexpr auto transaction = CommandHelp::in({Pop3State::Transaction});
constexpr auto loggedInOrNot = CommandHelp::in({Pop3State::Authorization, Pop3State::Transaction});
} // namespace commandhelp

// The examples of replies are RFC 1939's own where it gives one.
inline constexpr std::array<CommandHelpRow, 13> commandButtonHelp{{
    {CommandButton::ComConnect,
     {u"開始（サーバに接続）",
      u"POP3サーバのポート110（SSL/TLS では995）に接続し、サーバの挨拶を待ちます。\n"
      u"挨拶が届くと認証の状態になります。",
      commandhelp::disconnected,
      u"+OK で始まる挨拶（例：+OK POP3 server ready）。\n"
      u"APOP を使えるサーバは <1896.697170952@dbc.mtview.ca.us> のようなタイムスタンプを含めます",
      u"接続できないとき（拒否、時間切れ、名前が引けない）はエラーの番号を表示します",
      u"RFC 1939 3章・4章"}},
    {CommandButton::ComUser,
     {u"USER ユーザ名",
      u"メールボックスの名前（ユーザ名）を伝えます。続けて PASS でパスワードを送ります。",
      commandhelp::authorization, u"+OK（例：+OK mrose is a real hoopy frood）",
      u"-ERR（例：-ERR sorry, no mailbox for frated here）。\n"
      u"知らない名前にも +OK を返すサーバがあります",
      u"RFC 1939 7章"}},
    {CommandButton::ComPass,
     {u"PASS パスワード",
      u"USER に +OK が返ったあとで、パスワードを送ります。成功すると処理の状態に移ります。\n"
      u"暗号化していない接続では、パスワードがそのまま流れます。",
      commandhelp::authorization, u"+OK（例：+OK mrose's maildrop has 2 messages (320 octets)）",
      u"-ERR（例：-ERR invalid password、-ERR unable to lock maildrop）。\n"
      u"認証の状態のままです。USER からやり直します",
      u"RFC 1939 7章"}},
    {CommandButton::ComStat,
     {u"STAT", u"メールボックスにあるメールの数と、大きさの合計（オクテット）を尋ねます。",
      commandhelp::transaction, u"+OK 通数 合計（例：+OK 2 320）",
      u"処理の状態では必ず +OK です。ほかの状態では -ERR が返ります", u"RFC 1939 5章"}},
    {CommandButton::ComList,
     {u"LIST", u"すべてのメールの番号と大きさの一覧を求めます（複数行の応答）。",
      commandhelp::transaction,
      u"+OK の行（例：+OK 2 messages (320 octets)）のあと、「1 120」のような行が\n"
      u"一通に一行、最後に「.」だけの行",
      u"-ERR（処理の状態でないとき）", u"RFC 1939 5章"}},
    {CommandButton::ComRetr,
     {u"RETR 番号", u"一覧で選んだメールの全文（ヘッダと本文）を求めます（複数行の応答）。",
      commandhelp::transaction,
      u"+OK の行（例：+OK 120 octets）のあとメールの全文、最後に「.」だけの行。\n"
      u"「.」で始まる行には「.」が一つ足されて届きます",
      u"-ERR（例：-ERR no such message）", u"RFC 1939 5章"}},
    {CommandButton::ComList2,
     {u"LIST 番号", u"一覧で選んだメール一通の大きさを尋ねます（一行の応答）。",
      commandhelp::transaction, u"+OK 番号 大きさ（例：+OK 2 200）",
      u"-ERR（例：-ERR no such message, only 2 messages in maildrop）", u"RFC 1939 5章"}},
    {CommandButton::ComUidl,
     {u"UIDL 番号",
      u"一覧で選んだメールの固有の ID を尋ねます。番号と違い、次のセッションでも変わりません。",
      commandhelp::transaction, u"+OK 番号 ID（例：+OK 2 QhdPYR:00WBw1Ph7x7）",
      u"-ERR（例：-ERR no such message）。UIDL に答えないサーバもあります", u"RFC 1939 7章"}},
    {CommandButton::ComTop,
     {u"TOP 番号 5", u"一覧で選んだメールのヘッダと、本文の最初の5行を求めます（複数行の応答）。",
      commandhelp::transaction, u"+OK の行のあとヘッダ、空行、本文の5行、最後に「.」だけの行",
      u"-ERR（例：-ERR no such message）", u"RFC 1939 7章"}},
    {CommandButton::ComDele,
     {u"DELE 番号",
      u"一覧で選んだメールに削除フラグをたてます。\n"
      u"メールが消えるのは QUIT のあと、更新の状態になってからです。",
      commandhelp::transaction, u"+OK（例：+OK message 1 deleted）",
      u"-ERR（例：-ERR message 2 already deleted）", u"RFC 1939 5章"}},
    {CommandButton::ComRset,
     {u"RSET", u"このセッションでたてた削除フラグをすべて取り消します。", commandhelp::transaction,
      u"+OK（例：+OK maildrop has 2 messages (320 octets)）", u"-ERR（処理の状態でないとき）",
      u"RFC 1939 5章"}},
    {CommandButton::ComNoop,
     {u"NOOP", u"何もしないよう求めます。接続がまだ生きているかを確かめられます。",
      commandhelp::transaction, u"+OK", u"-ERR（処理の状態でないとき）", u"RFC 1939 5章"}},
    {CommandButton::ComQuit,
     {u"QUIT",
      u"セッションを終えます。処理の状態で送ると更新の状態に移り、\n"
      u"削除フラグのたったメールが消されてから接続が閉じます。\n"
      u"認証の状態で送ると、何も消さずに閉じます。",
      commandhelp::loggedInOrNot, u"+OK（例：+OK dewey POP3 server signing off）",
      u"-ERR（例：-ERR some deleted messages not removed）。それでも接続は閉じます",
      u"RFC 1939 4章・6章"}},
}};

static_assert(commandButtonHelp.size() == commandButtons.size(), "a text for every button");

constexpr bool helpInButtonOrder()
{
    for (std::size_t i = 0; i < commandButtonHelp.size(); ++i) {
        if (commandButtonHelp[i].id != commandButtons[i].id)
            return false;
    }
    return true;
}
static_assert(helpInButtonOrder(), "commandHelp() finds a text by its button's value");

constexpr const CommandHelp& commandHelp(CommandButton id)
{
    return commandButtonHelp[std::size_t(id)].help;
}

// The コマンド menu's commands beyond the buttons.
inline constexpr CommandHelp capaHelp{
    u"CAPA",
    u"サーバが使える機能（TOP、UIDL、STLS、USER、SASL など）の一覧を求めます（複数行の応答）。",
    commandhelp::loggedInOrNot,
    u"+OK の行（例：+OK Capability list follows）のあと、機能の名前が一行に一つ、\n"
    u"最後に「.」だけの行",
    u"-ERR（CAPA を知らない古いサーバ）",
    u"RFC 2449 5章"};

inline constexpr CommandHelp stlsHelp{
    u"STLS",
    u"この接続を TLS で暗号化するよう求めます。+OK のあと TLS のハンドシェイクをして、\n"
    u"ログインからやり直します。",
    commandhelp::authorization,
    u"+OK（例：+OK Begin TLS negotiation）",
    u"-ERR（例：-ERR Command not permitted when TLS active）",
    u"RFC 2595 4章"};

inline constexpr CommandHelp apopHelp{
    u"APOP ユーザ名 ダイジェスト",
    u"パスワードを送らずにログインします。挨拶のタイムスタンプのあとにパスワードをつないだ\n"
    u"ものの MD5 ダイジェスト（16進数32桁）を送ります。成功すると処理の状態に移ります。",
    commandhelp::authorization,
    u"+OK（例：+OK maildrop has 1 message (369 octets)）",
    u"-ERR（例：-ERR permission denied）。認証の状態のままです",
    u"RFC 1939 7章"};

// The tool tip, one fact a line; a screen reader reads the same text as the description.
QString commandToolTip(const CommandHelp& help);
