#include "common/Cp932.h"

#include <QStringEncoder>

namespace cp932 {

namespace {
// ICU's name for the Microsoft table; plain "Shift_JIS" maps 0x8160 to U+301C, not U+FF5E.
constexpr const char* codecName = "windows-31j";
} // namespace

QString decode(QByteArrayView bytes)
{
    QStringDecoder decoder(codecName);
    return decoder.decode(bytes);
}

bool canEncode(QStringView text)
{
    QStringEncoder encoder(codecName);
    const QByteArray bytes = encoder.encode(text); // the encoder works when it is converted
    return !encoder.hasError();
}

StreamDecoder::StreamDecoder() : decoder_(codecName) {}

QByteArray encode(QStringView text)
{
    QStringEncoder encoder(codecName);
    return encoder.encode(text);
}

} // namespace cp932
