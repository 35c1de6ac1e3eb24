#include "message/TextDecoding.h"

#include "common/Cp932.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace textdecoding {

namespace {

bool isCodePage932(const QByteArray& name)
{
    for (const char* alias : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "cp932",
                              "windows-31j", "csshiftjis"}) {
        if (name == alias)
            return true;
    }
    return false;
}

} // namespace

Decoded decode(QByteArrayView octets, QByteArrayView charset, bool complete)
{
    const QByteArray name = charset.trimmed().toByteArray().toLower();
    Decoded out;
    const QStringConverter::Flags flags =
        complete ? QStringConverter::Flag::Stateless : QStringConverter::Flag::Default;
    if (isCodePage932(name)) {
        // cp932 puts ICU's quirks right but drops a lone lead byte at the end without a
        // trace: ICU's own reading tells whether any octet was wrong.
        cp932::StreamDecoder decoder;
        out.text = complete ? cp932::decode(octets) : decoder.decode(octets);
        QStringDecoder check("windows-31j", flags);
        const QString checked = check.decode(octets); // decoding happens on conversion
        out.errors = check.hasError() || out.text.contains(QChar::ReplacementCharacter);
        return out;
    }
    const QByteArray qtName = name.isEmpty() ? QByteArray("us-ascii") : name;
    QStringDecoder decoder(qtName.constData(), flags);
    if (!decoder.isValid()) {
        out.known = false;
        out.text = readEightBit(octets);
        return out;
    }
    out.text = decoder.decode(octets);
    out.errors = decoder.hasError();
    return out;
}

QString readEightBit(QByteArrayView octets)
{
    // A byte order mark is octets of the file like any other: it is shown, not dropped.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(octets);
    if (!utf8.hasError())
        return text;
    return cp932::decode(octets);
}

QString showControls(QStringView text)
{
    static const char* const names[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                        "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                        "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            out += u'〈' + QLatin1String(u == 0x7F ? "DEL" : names[u]) + u'〉';
        else
            out += c;
    }
    return out;
}

QString lineEndMark(QByteArrayView end)
{
    if (end == "\r\n")
        return u"↵"_s;
    return end == "\n" ? u"↓"_s : QString();
}

} // namespace textdecoding
