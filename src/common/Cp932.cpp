#include "common/Cp932.h"

#include <QStringEncoder>

namespace cp932 {

namespace {
// ICU's name for the Microsoft table; plain "Shift_JIS" maps 0x8160 to U+301C, not U+FF5E.
constexpr const char* codecName = "windows-31j";

// ICU's table swaps three control codes the way IBM's 943 does (0x1A is U+001C, 0x1C is
// U+007F, 0x7F is U+001A); Windows maps them to themselves. Put them back. ICU also puts
// U+001A for a byte it cannot decode; since a real 0x7F never reaches it (see
// decodeFixed), a U+001A from ICU is always such a byte, shown as U+FFFD.
constexpr char16_t fromIcu(char16_t c)
{
    switch (c) {
    case 0x1C:
        return 0x1A;
    case 0x7F:
        return 0x1C;
    case 0x1A:
        return 0xFFFD;
    default:
        return c;
    }
}

constexpr char16_t toIcu(char16_t c)
{
    switch (c) {
    case 0x1A:
        return 0x1C;
    case 0x1C:
        return 0x7F;
    case 0x7F:
        return 0x1A;
    default:
        return c;
    }
}

bool holdsSwappedControl(QStringView text)
{
    for (QChar c : text) {
        if (c == u'\x1A' || c == u'\x1C' || c == u'\x7F')
            return true;
    }
    return false;
}

QString fixedFromIcu(QString text)
{
    if (holdsSwappedControl(text)) {
        for (QChar& c : text)
            c = QChar(fromIcu(c.unicode()));
    }
    return text;
}

// Decodes through ICU, but takes each 0x7F byte itself: 0x7F is never part of a
// double-byte character, and ICU's U+001A for it could not be told from a bad byte.
QString decodeFixed(QStringDecoder& decoder, QByteArrayView bytes)
{
    QString out;
    for (;;) {
        const qsizetype del = bytes.indexOf('\x7F');
        out += fixedFromIcu(decoder.decode(del < 0 ? bytes : bytes.first(del)));
        if (del < 0)
            return out;
        out += QChar(u'\x7F');
        bytes = bytes.sliced(del + 1);
    }
}

// The text as ICU must see it to give the Windows bytes.
QString forIcu(QStringView text)
{
    QString out = text.toString();
    if (holdsSwappedControl(out)) {
        for (QChar& c : out)
            c = QChar(toIcu(c.unicode()));
    }
    return out;
}
} // namespace

// One-shot conversions are stateless: a surrogate or a lead byte left over at the end is
// reported as an error, not kept back as a piece waiting for its rest.
constexpr QStringConverter::Flags oneShot = QStringConverter::Flag::Stateless;

QString decode(QByteArrayView bytes)
{
    QStringDecoder decoder(codecName, oneShot);
    return decodeFixed(decoder, bytes);
}

QByteArray encode(QStringView text)
{
    QStringEncoder encoder(codecName, oneShot);
    return encoder.encode(forIcu(text));
}

bool canEncode(QStringView text)
{
    QStringEncoder encoder(codecName, oneShot);
    const QByteArray bytes = encoder.encode(forIcu(text)); // it works when converted
    // A few characters map one way only (U+F86F, say): they would not come back.
    return !encoder.hasError() && decode(bytes) == text;
}

StreamDecoder::StreamDecoder() : decoder_(codecName) {}

QString StreamDecoder::decode(QByteArrayView piece)
{
    // Most replies are ASCII, which code page 932 leaves as it is: unless a lead byte
    // waits for its second byte, they need no converter (a listing of 300,000 lines).
    if (clean_ && QtPrivate::isAscii(QLatin1StringView(piece)))
        return QString::fromLatin1(piece);
    if (!piece.isEmpty()) // an ASCII byte last ends any character, as itself or as a trail
        clean_ = static_cast<unsigned char>(piece.back()) < 0x80;
    return decodeFixed(decoder_, piece);
}

} // namespace cp932
