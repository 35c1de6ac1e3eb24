#include "message/RawView.h"

#include "message/TextDecoding.h"

using namespace Qt::StringLiterals;

std::optional<RawLine> RawLines::next()
{
    if (pos_ >= octets_.size())
        return std::nullopt;
    const QByteArrayView rest = octets_.sliced(pos_);
    const qsizetype lf = rest.indexOf('\n');
    RawLine line;
    if (lf < 0) {
        line.octets = rest;
    } else {
        const qsizetype endLength = lf > 0 && rest[lf - 1] == '\r' ? 2 : 1;
        line.octets = rest.first(lf + 1 - endLength);
        line.end = rest.sliced(lf + 1 - endLength, endLength);
    }
    pos_ += line.octets.size() + line.end.size();
    return line;
}

namespace {

// A cut inside a UTF-8 sequence would make the whole piece invalid UTF-8 and read it as
// code page 932; cut before the sequence instead.
QByteArrayView cutAt(QByteArrayView octets, qsizetype limit)
{
    if (octets.size() <= limit)
        return octets;
    qsizetype n = limit;
    for (int back = 0; back < 3 && n > 0 && (quint8(octets[n]) & 0xC0) == 0x80; ++back)
        --n;
    return octets.first(n);
}

} // namespace

RawText renderRaw(QByteArrayView octets, bool showLineEnds, const RawText::Limits& limits)
{
    RawText out;
    // The whole message is walked once for the count and the long lines; only the shown
    // part is turned into text.
    RawLines all(octets);
    while (const std::optional<RawLine> line = all.next()) {
        ++out.lines;
        if (line->octets.size() > RawText::longLine) {
            ++out.longLineCount;
            if (out.longLines.size() < 100)
                out.longLines.append(out.lines);
        }
    }
    const int width = int(QString::number(out.lines).size());

    RawLines lines(octets);
    qsizetype shownOctets = 0;
    while (const std::optional<RawLine> line = lines.next()) {
        if (out.shownLines >= limits.lines || shownOctets >= limits.octets) {
            out.cut = true;
            break;
        }
        ++out.shownLines;
        const bool isLong = line->octets.size() > RawText::longLine;
        out.text +=
            QString::number(out.shownLines).rightJustified(width) + (isLong ? u"! "_s : u"  "_s);
        const QByteArrayView shown = cutAt(line->octets, limits.lineOctets);
        out.text += textdecoding::showControls(textdecoding::readEightBit(shown));
        shownOctets += shown.size() + line->end.size();
        if (shown.size() < line->octets.size())
            out.text += u"…〔この行の残り"_s + QString::number(line->octets.size() - shown.size()) +
                        u"オクテットは省略〕"_s;
        if (showLineEnds)
            out.text += textdecoding::lineEndMark(line->end);
        out.text += u'\n';
    }
    return out;
}
