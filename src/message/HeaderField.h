#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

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
    int lines = 1;        // the lines the field took as sent
    QString explanation;  // one line in Japanese for the common fields, else empty
    qsizetype octets = 0; // of its value as sent
    bool cut = false;     // asSent and decoded hold only the first octets of the value
};

// What the ヘッダ view reads and shows at most, so that a header of millions of fields, or
// one field of hundreds of megabytes, costs no more than a large one.
struct HeaderLimits {
    qsizetype fields = 10000;           // of the message's own header block
    qsizetype fieldOctets = 64 * 1024;  // of one field, as sent; the rest is counted, not read
    qsizetype octets = 4 * 1024 * 1024; // of the header block in all
    qsizetype shown = 2 * 1024 * 1024;  // characters of the rendered view
};

// rawValue is everything after the colon as sent: folds (RFC 5322 section 2.2.3: a line
// break before white space), and the field's own line end. Of a value longer than
// limits.fieldOctets only that many octets are read (cut is set); its lines are all counted.
HeaderField readHeaderField(QByteArrayView rawName, QByteArrayView rawValue,
                            const HeaderLimits& limits = {});

// The message's header block within the limits, for the MIME parser: nullopt when it is
// within them already. Otherwise the block is made again of its first fields, each cut to
// twice limits.fieldOctets (at a line end where it can be), and after them only the fields the
// MIME structure needs (Content-*, MIME-Version), while the whole stays within
// limits.octets; the empty line and the body that follow are not part of it.
struct BoundedHeader {
    QByteArray block;        // the fields kept, as sent or cut, with their line ends
    qsizetype bodyStart = 0; // where the empty line after the original block begins
    qsizetype fieldsLeftOut = 0;
    qsizetype fieldsCut = 0;
};
std::optional<BoundedHeader> boundHeaderBlock(QByteArrayView message,
                                              const HeaderLimits& limits = {});

// The value with its folds removed and its encoded words decoded. White space between two
// encoded words goes (RFC 2047 section 6.2). Each word is decoded by itself, as RFC 2047
// section 5 says it must be self-contained. words receives each word when not null.
QString decodeEncodedWords(QByteArrayView value, QList<EncodedWord>* words = nullptr);

// One line in Japanese about what the field is for; empty for fields without one.
QString fieldExplanation(QStringView name);

// The fields as the ヘッダ view shows them: for each, its name and explanation, then the
// field as sent, and when they differ the decoded value and the charsets of its words. At
// most about limits.shown characters: the fields beyond are counted in a note at the end.
QString renderHeaders(const QList<HeaderField>& fields, const HeaderLimits& limits = {});
