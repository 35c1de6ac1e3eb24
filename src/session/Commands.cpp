#include "session/Commands.h"

#include "session/Session.h"

#include <QStringList>

#include <array>
#include <cstddef>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr Command::States disconnected = Command::in({Pop3State::Disconnected});
constexpr Command::States authorization = Command::in({Pop3State::Authorization});
constexpr Command::States transaction = Command::in({Pop3State::Transaction});
constexpr Command::States connected =
    Command::in({Pop3State::Authorization, Pop3State::Transaction});

constexpr bool oneLine = false;
constexpr bool manyLines = true;
constexpr bool bare = false;
constexpr bool withArguments = true;

} // namespace

// A friend of Session's, so that the rows can name its handlers.
struct CommandTable {
    using S = Session;
    // clang-format off
    static constexpr std::array<Command, 24> rows{{
        // id                 verb      argument    reply      allowed  credentials holds tag
        {CommandId::Greeting, {},       bare,          oneLine,   disconnected,  false, false, SessionTag::Conect, &S::GreetingReply, &help::greeting},
        {CommandId::User,     "USER"_L1, withArguments, oneLine,   authorization, true,  false, SessionTag::User,   &S::UserReply,     &help::user},
        {CommandId::Pass,     "PASS"_L1, withArguments, oneLine,   authorization, true,  false, SessionTag::Pass,   &S::PassReply,     &help::pass},
        // Answered like PASS: a positive reply opens the TRANSACTION state (RFC 1939 section 7).
        {CommandId::Apop,     "APOP"_L1, withArguments, oneLine,   authorization, true,  false, SessionTag::Pass,   &S::PassReply,     &help::apop},
        {CommandId::Stat,     "STAT"_L1, bare,          oneLine,   transaction,   false, false, SessionTag::Stat,   &S::StatReply,     &help::stat},
        {CommandId::List,     "LIST"_L1, bare,          manyLines, transaction,   false, false, SessionTag::List,   &S::ListReply,     &help::list},
        {CommandId::ListOne,  "LIST"_L1, withArguments, oneLine,   transaction,   false, false, SessionTag::Other,  &S::ShownReply,    &help::listOne},
        {CommandId::Retr,     "RETR"_L1, withArguments, manyLines, transaction,   false, false, SessionTag::Retr,   &S::RetrReply,     &help::retr},
        {CommandId::UidlAll,  "UIDL"_L1, bare,          manyLines, transaction,   false, false, SessionTag::Typed,  &S::TypedReply,    nullptr},
        {CommandId::UidlOne,  "UIDL"_L1, withArguments, oneLine,   transaction,   false, false, SessionTag::Other,  &S::ShownReply,    &help::uidlOne},
        {CommandId::Top,      "TOP"_L1,  withArguments, manyLines, transaction,   false, false, SessionTag::Other,  &S::ShownReply,    &help::top},
        {CommandId::Dele,     "DELE"_L1, withArguments, oneLine,   transaction,   false, false, SessionTag::Dele,   &S::DeleReply,     &help::dele},
        {CommandId::Rset,     "RSET"_L1, bare,          oneLine,   transaction,   false, false, SessionTag::Rset,   &S::RsetReply,     &help::rset},
        {CommandId::Noop,     "NOOP"_L1, bare,          oneLine,   transaction,   false, false, SessionTag::Other,  &S::ShownReply,    &help::noop},
        {CommandId::Quit,     "QUIT"_L1, bare,          oneLine,   connected,     false, false, SessionTag::Quit,   &S::QuitReply,     &help::quit},
        {CommandId::Capa,     "CAPA"_L1, bare,          manyLines, connected,     false, false, SessionTag::Capa,   &S::CapaReply,     &help::capa},
        {CommandId::Stls,     "STLS"_L1, bare,          oneLine,   authorization, false, true,  SessionTag::Stls,   &S::StlsReply,     &help::stls},
        // RFC 5034 section 4 and Dovecot: AUTH alone lists the mechanisms, many lines.
        {CommandId::AuthList, "AUTH"_L1, bare,          manyLines, authorization, false, false, SessionTag::Typed,  &S::TypedReply,    nullptr},
        {CommandId::Auth,     "AUTH"_L1, withArguments, oneLine,   authorization, true,  false, SessionTag::Typed,  &S::AuthReply,     nullptr},
        // The menu's mechanisms answer each challenge themselves: nothing else may go out
        // meanwhile, or the server would take it for the response.
        {CommandId::AuthPlain,       "AUTH"_L1, withArguments, oneLine, authorization, true, true, SessionTag::Pass, &S::SaslReply, &help::authPlain},
        {CommandId::AuthLogin,       "AUTH"_L1, withArguments, oneLine, authorization, true, true, SessionTag::Pass, &S::SaslReply, &help::authLogin},
        {CommandId::AuthCramMd5,     "AUTH"_L1, withArguments, oneLine, authorization, true, true, SessionTag::Pass, &S::SaslReply, &help::authCramMd5},
        {CommandId::AuthScramSha256, "AUTH"_L1, withArguments, oneLine, authorization, true, true, SessionTag::Pass, &S::SaslReply, &help::authScramSha256},
        {CommandId::Unknown,  {},       withArguments, oneLine,   connected,     false, false, SessionTag::Typed,  &S::TypedReply,    nullptr},
    }};
    // clang-format on
};

namespace {
constexpr bool inIdOrder()
{
    for (std::size_t i = 0; i < CommandTable::rows.size(); ++i) {
        if (std::size_t(CommandTable::rows[i].id) != i)
            return false;
    }
    return true;
}
static_assert(inIdOrder(), "command() finds a row by its id");
} // namespace

const Command& command(CommandId id)
{
    return CommandTable::rows[std::size_t(id)];
}

const Command& typedCommand(QStringView verb, bool argument)
{
    const Command* sameVerb = nullptr;
    for (const Command& row : CommandTable::rows) {
        if (row.verb.isEmpty() || verb.compare(row.verb, Qt::CaseInsensitive) != 0)
            continue;
        if (row.argument == argument)
            return row;
        if (!sameVerb)
            sameVerb = &row;
    }
    return sameVerb ? *sameVerb : command(CommandId::Unknown);
}

bool allowedIn(const Command& command, Pop3State state)
{
    return (command.allowed & Command::in({state})) != 0;
}

namespace {
constexpr std::array<std::pair<SaslMechanism, CommandId>, 4> authRows{{
    {SaslMechanism::Plain, CommandId::AuthPlain},
    {SaslMechanism::Login, CommandId::AuthLogin},
    {SaslMechanism::CramMd5, CommandId::AuthCramMd5},
    {SaslMechanism::ScramSha256, CommandId::AuthScramSha256},
}};
} // namespace

CommandId authCommand(SaslMechanism mechanism)
{
    for (const auto& [m, id] : authRows) {
        if (m == mechanism)
            return id;
    }
    return CommandId::Auth;
}

std::optional<SaslMechanism> saslMechanismOf(CommandId id)
{
    for (const auto& [m, row] : authRows) {
        if (row == id)
            return m;
    }
    return std::nullopt;
}

QString commandToolTip(const Command& command)
{
    QStringList states;
    for (Pop3State state : allPop3States) {
        if (allowedIn(command, state))
            states.append(pop3StateName(state));
    }
    const CommandHelp& help = *command.help;
    return QStringList{
        QString::fromUtf16(help.syntax),
        QString::fromUtf16(help.asks),
        u"使える状態："_s + states.join(u"・"_s),
        u"成功の応答："_s + QString::fromUtf16(help.positive),
        u"失敗の応答："_s + QString::fromUtf16(help.negative),
        u"参照："_s + QString::fromUtf16(help.reference),
    }
        .join(u'\n');
}
