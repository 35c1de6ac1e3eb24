#pragma once

#include <QLatin1StringView>

// What the next reply answers. Each tag keeps the short name the dialogue has always shown
// it by; the names are written only here.
enum class SessionTag {
    None,   // "": no reply expected; a chunk then shows nothing
    Conect, // the server's greeting
    User,
    Pass,
    Stat,
    List,  // first chunk of the message list
    NextL, // further chunks of the list
    Retr,  // first chunk of a retrieved message
    NextR, // further chunks of the message
    Dele,
    Rset,
    Other, // LIST n, UIDL n, TOP n 5, NOOP: shown unchanged
    Quit,
    Capa,  // the server's capabilities (RFC 2449), a multi-line reply
    Stls,  // TLS on this connection (RFC 2595)
    Typed, // a command typed by the learner: its reply shown as it comes, a long one in part
};

constexpr QLatin1StringView tagName(SessionTag tag)
{
    switch (tag) {
    case SessionTag::None:
        return QLatin1StringView("");
    case SessionTag::Conect:
        return QLatin1StringView("CONECT");
    case SessionTag::User:
        return QLatin1StringView("USER");
    case SessionTag::Pass:
        return QLatin1StringView("PASS");
    case SessionTag::Stat:
        return QLatin1StringView("STAT");
    case SessionTag::List:
        return QLatin1StringView("LIST");
    case SessionTag::NextL:
        return QLatin1StringView("NEXTL");
    case SessionTag::Retr:
        return QLatin1StringView("RETR");
    case SessionTag::NextR:
        return QLatin1StringView("NEXTR");
    case SessionTag::Dele:
        return QLatin1StringView("DELE");
    case SessionTag::Rset:
        return QLatin1StringView("RSET");
    case SessionTag::Other:
        return QLatin1StringView("OTHER");
    case SessionTag::Quit:
        return QLatin1StringView("QUIT");
    case SessionTag::Capa:
        return QLatin1StringView("CAPA");
    case SessionTag::Stls:
        return QLatin1StringView("STLS");
    case SessionTag::Typed:
        return QLatin1StringView("TYPED");
    }
    return QLatin1StringView("");
}
