#pragma once

#include "protocol/Sasl.h"
#include "session/Commands.h"
#include "session/Pop3State.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The "★" lines the session adds to the transcript, each text written once. Beside the
// commands' tool tips (CommandHelp.h): the tips say what a command is for, these say what
// just happened.
namespace comment {

// The connection
QString connected(const QString& server, int port);
QString settingUpTls(const QString& server, int port);
QString encrypted(const QString& protection);
QString plainPassword();

// Replies
QString greeting(const std::optional<QByteArray>& timestamp);
QString userAccepted();
QString loggedIn();
QString marked(int number);
QString unmarked();
QString newMessages(qint64 count);
QString noNewMailLoggingOut();
QString removedAtQuit(qint64 count);
QString listing();
// The message RETR brought, saved and not shown: its status line, the file, the octets of the
// whole reply and those of the mail, and the size the status line gave, if it gave one.
QString retrieved(const QString& statusLine, const QString& path, qint64 replyOctets,
                  qint64 mailOctets, std::optional<qint64> announced);
// stlsListed: the list held STLS; encrypted: the connection already is.
QString capabilities(bool stlsListed, bool encrypted);
QString stlsAccepted();
QString stlsRefused();
QString apop(const QByteArray& timestamp);
QString saslChallenge();
QString unknownVerb(const QString& verb);

// SASL (AUTH from the menu): what each message decodes to, the password masked as PASS is.
QString saslChallenge(SaslMechanism mechanism, const QByteArray& challenge);
QString saslResponse(SaslMechanism mechanism, const QByteArray& response, bool password,
                     bool masked);
QString saslNotBase64();
QString saslFault(SaslClient::Fault fault, int iterations);
QString scramServerProved();
QString scramServerUnproved();
// What a server that breaks the rules did (the demo server's quirks show each).
QString bareLf();
QString oddEnd();
QString closedAtLogin(const QString& verb);
QString uniqueIdRepeated(const QByteArray& number, const QByteArray& original, int count);
QString uniqueIdMalformed(const QByteArray& number, qsizetype length, int count);
QString sizeDiffers(qint64 listed, qint64 received);

// Why the menu's mechanism cannot be chosen now.
QString saslUnderWay();
QString saslNotAsked(const QString& command);
QString saslNotListed(const QString& command, QLatin1StringView mechanism);

// Refusals
// What a "-ERR" most likely means, from the command it answers and the session's state then;
// coded: the reply carries a response code, whose own line follows.
QString refused(CommandId id, Pop3State state, bool coded);
// A "-ERR" that no command asked for.
QString unaskedRefusal();
// A response code (RFC 2449 section 8, RFC 3206): what it means and what a careful client does.
QString responseCode(const QString& code);

// The mail seen before (UIDL): which messages of the listing an earlier connection of this
// account saw, by the numbers they have now; the same of one message; a failed save.
QString seenInListing(const std::vector<qint64>& seen, qint64 total, bool cut);
QString seenOne(qint64 number, const QString& id, bool seen);
QString idsNotKept(int error);

// How the bytes came
QString longReplyLeftOut(qint64 octets);
// The line on the pieces a reply came in, with the time from its command's send (the
// greeting's: from the connection's start) to its last octet.
QString pieces(qint64 count, qint64 octets, qint64 us, bool greeting);
QString lineLeftOut(qint64 octets);
QString lineCutShort(qint64 octets);
QString unasked();
QString closedDuringHandshake();

// A time as these texts give it: milliseconds, to a tenth ("12.3ミリ秒").
QString milliseconds(qint64 us);

} // namespace comment
