#pragma once

#include <QByteArray>
#include <QString>

// RFC 2047: text as one or more "=?UTF-8?B?...?=" words when it is not plain ASCII, never
// cutting a character; plain ASCII as it is.
QByteArray encodedWords(const QString& text);

// A plain text message in UTF-8 as the server itself writes one (the teacher's page, the
// lessons): each header field on one line whatever was typed into it, a display name before
// "<" and the subject as RFC 2047 words, the date now, a Message-ID of its own.
QByteArray composedMail(const QString& from, const QString& to, const QString& subject,
                        const QString& body);
