#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

// The ヘッダ view: each header field as it was sent and as a reader shows it.

// One RFC 2047 encoded word (=?charset?B?...?= or =?charset?Q?...?=) of a field.
struct EncodedWord {
    QString charset;      // as the word names it
    QChar encoding;       // 'B' (base64) or 'Q'
    QString text;         // the word decoded
    bool known = true;    // the charset is one we can read
    bool damaged = false; // its base64 or its octets in that charset were not valid
};

struct HeaderField {
    QString name;    // as sent
    QString asSent;  // name, colon and value on one line, a mark where a fold broke it
    QString decoded; // the unfolded value, encoded words decoded
    QList<EncodedWord> words;
    int lines = 1;       // the lines the field took as sent
    QString explanation; // one line in Japanese for the common fields, else empty
};

// rawValue is everything after the colon as sent: folds (RFC 5322 section 2.2.3: a line
// break before white space), and the field's own line end.
HeaderField readHeaderField(QByteArrayView rawName, QByteArrayView rawValue);

// The value with its folds removed and its encoded words decoded. White space between two
// encoded words goes (RFC 2047 section 6.2). Each word is decoded by itself, as RFC 2047
// section 5 says it must be self-contained. words receives each word when not null.
QString decodeEncodedWords(QByteArrayView value, QList<EncodedWord>* words = nullptr);

// One line in Japanese about what the field is for; empty for fields without one.
QString fieldExplanation(QStringView name);

// The fields as the ヘッダ view shows them: for each, its name and explanation, then the
// field as sent, and when they differ the decoded value and the charsets of its words.
QString renderHeaders(const QList<HeaderField>& fields);
