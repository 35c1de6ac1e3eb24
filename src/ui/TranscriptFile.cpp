#include "ui/TranscriptFile.h"

#include "common/Cp932.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// The text with each character code page 932 lacks as "?". Checked one character at a
// time only when the whole does not convert, and each distinct character once.
QString withinCp932(const QString& text, qsizetype& replaced)
{
    if (cp932::canEncode(text))
        return text;
    QString out;
    out.reserve(text.size());
    QHash<char16_t, bool> known;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool fits = c.unicode() < 0x80;
        if (c.isSurrogate()) {
            // Nothing beyond the BMP is in the table: a pair is one character, one "?".
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        } else if (!fits) {
            auto found = known.constFind(c.unicode());
            if (found == known.cend())
                found = known.insert(c.unicode(), cp932::canEncode(QStringView(&c, 1)));
            fits = *found;
        }
        if (fits) {
            out += c;
        } else {
            out += u'?';
            ++replaced;
        }
    }
    return out;
}

} // namespace

EncodedTranscript encodeTranscript(const QString& shown, TranscriptEncoding encoding)
{
    QString text = shown;
    text.replace(u'\n', u"\r\n"_s);
    EncodedTranscript out;
    switch (encoding) {
    case TranscriptEncoding::Utf8WithBom:
        out.bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
        break;
    case TranscriptEncoding::Cp932:
        out.bytes = cp932::encode(withinCp932(text, out.replaced));
        break;
    }
    return out;
}
