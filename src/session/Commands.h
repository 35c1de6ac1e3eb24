#pragma once

#include "protocol/Sasl.h"
#include "session/CommandHelp.h"
#include "session/Pop3State.h"
#include "session/SessionTags.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>

class Session;
struct ReplyPortion;

// How a handler's reply ends: with the closing scroll, or at once without it.
enum class ReplyEnd { Finish, ReturnAtOnce };

// Every command the session sends, in each form it takes ("LIST" and "LIST n" are read
// differently), as curl's pop3cmds[] and the demo server's command table have them.
enum class CommandId {
    Greeting, // no command: the reply a connection owes
    User,
    Pass,
    Apop,
    Stat,
    List,
    ListOne,
    Retr,
    UidlAll,
    UidlOne,
    Top,
    Dele,
    Rset,
    Noop,
    Quit,
    Capa,
    Stls,
    AuthList, // AUTH alone: the mechanisms, as Dovecot and Cyrus list them
    Auth,
    // The コマンド › AUTH menu's mechanisms (RFC 5034): AUTH and each response after it.
    AuthPlain,
    AuthLogin,
    AuthCramMd5,
    AuthScramSha256,
    Unknown, // a verb typed that this table does not know
};

struct Command {
    // The states, as a set of bits: one (1 << Pop3State) each.
    using States = unsigned;
    static constexpr States in(std::initializer_list<Pop3State> states)
    {
        States bits = 0;
        for (Pop3State state : states)
            bits |= 1u << unsigned(state);
        return bits;
    }

    CommandId id;
    QLatin1StringView verb;  // empty for the greeting and for an unknown verb
    bool argument;           // the form with arguments ("LIST n") or without ("LIST")
    bool multiLine;          // a positive reply goes on up to the line "." (RFC 1939 section 3)
    States allowed;          // where a server takes it (RFC 1939 sections 4 to 7)
    bool carriesCredentials; // a user name, a password or what stands for them
    // Nothing else may go out until it is answered: after STLS the next byte is TLS's
    // (RFC 2595 section 4).
    bool holdsTheLine;
    SessionTag tag; // SessionState while its reply is owed
    ReplyEnd (Session::*handle)(const ReplyPortion&);
    const CommandHelp* help; // its tool tip; null for the forms only typed
};

const Command& command(CommandId id);
// The row for a line the learner typed: its verb in any case, with or without arguments;
// the Unknown row for a verb not in the table.
const Command& typedCommand(QStringView verb, bool argument);
bool allowedIn(const Command& command, Pop3State state);
// The row of the menu's AUTH with a mechanism, and the mechanism of such a row.
CommandId authCommand(SaslMechanism mechanism);
std::optional<SaslMechanism> saslMechanismOf(CommandId id);

// The tool tip, one fact a line; a screen reader reads the same text as the description.
QString commandToolTip(const Command& command);
