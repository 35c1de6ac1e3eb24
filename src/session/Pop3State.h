#pragma once

#include <QString>

#include <array>

// Where a session stands in RFC 1939's terms (section 3), with no connection as a fourth
// place. The status bar, the tool tips and the flow page all name the states through here.
enum class Pop3State { Disconnected, Authorization, Transaction, Update };

inline constexpr std::array<Pop3State, 4> allPop3States{
    Pop3State::Disconnected, Pop3State::Authorization, Pop3State::Transaction, Pop3State::Update};

// "認証", "処理", "更新"; "未接続" without a connection.
inline QString pop3StateJapanese(Pop3State state)
{
    switch (state) {
    case Pop3State::Disconnected:
        break;
    case Pop3State::Authorization:
        return QStringLiteral("認証");
    case Pop3State::Transaction:
        return QStringLiteral("処理");
    case Pop3State::Update:
        return QStringLiteral("更新");
    }
    return QStringLiteral("未接続");
}

// RFC 1939's own name; empty without a connection.
inline QString pop3StateRfcName(Pop3State state)
{
    switch (state) {
    case Pop3State::Disconnected:
        break;
    case Pop3State::Authorization:
        return QStringLiteral("AUTHORIZATION");
    case Pop3State::Transaction:
        return QStringLiteral("TRANSACTION");
    case Pop3State::Update:
        return QStringLiteral("UPDATE");
    }
    return QString();
}

// Both names, as the status bar shows them: "認証 (AUTHORIZATION)".
inline QString pop3StateName(Pop3State state)
{
    const QString rfc = pop3StateRfcName(state);
    return rfc.isEmpty() ? pop3StateJapanese(state)
                         : pop3StateJapanese(state) + QStringLiteral(" (") + rfc + u')';
}
