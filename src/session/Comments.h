#pragma once

#include "protocol/Sasl.h"

#include <QByteArray>
#include <QString>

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
QString loggedIn();
QString marked(int number);
QString unmarked();
QString newMessages(qint64 count);
QString noNewMailLoggingOut();
QString removedAtQuit(qint64 count);
QString capabilities();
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

// How the bytes came
QString longReplyLeftOut(qint64 octets);
QString onePiece(qint64 octets);
QString pieces(qint64 count, qint64 octets);
QString lineLeftOut(qint64 octets);
QString lineCutShort(qint64 octets);
QString unasked();
QString closedDuringHandshake();

} // namespace comment
