#include "message/HeaderField.h"

#include "message/TextDecoding.h"

#include <QByteArray>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct WordAt {
    qsizetype length = 0; // of the whole =?...?= form
    EncodedWord word;
};

// An encoded word starting at the front of text: =?charset?B|Q?encoded-text?=, with no
// white space inside (RFC 2047 section 2).
std::optional<WordAt> encodedWordAt(QByteArrayView text)
{
    if (!text.startsWith("=?"))
        return std::nullopt;
    // RFC 2047 allows 75 octets; senders go beyond, but a word is not searched for without
    // end, so that a header of "=?" pieces costs a bounded amount per octet.
    constexpr qsizetype longestWord = 1024;
    text = text.first(qMin(text.size(), longestWord));
    const qsizetype charsetEnd = text.indexOf('?', 2);
    if (charsetEnd <= 2 || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
        return std::nullopt;
    const char encoding = char(QChar::toUpper(uint(uchar(text[charsetEnd + 1]))));
    if (encoding != 'B' && encoding != 'Q')
        return std::nullopt;
    const qsizetype payloadBegin = charsetEnd + 3;
    const qsizetype payloadEnd = text.indexOf("?=", payloadBegin);
    if (payloadEnd < 0)
        return std::nullopt;
    const QByteArrayView charset = text.sliced(2, charsetEnd - 2);
    const QByteArrayView payload = text.sliced(payloadBegin, payloadEnd - payloadBegin);
    for (char c : charset) {
        if (isWhiteSpace(c))
            return std::nullopt;
    }
    for (char c : payload) {
        if (isWhiteSpace(c))
            return std::nullopt;
    }

    WordAt at;
    at.length = payloadEnd + 2;
    at.word.charset = QString::fromLatin1(charset);
    at.word.encoding = QLatin1Char(encoding);
    QByteArray octets;
    if (encoding == 'B') {
        auto result = QByteArray::fromBase64Encoding(payload.toByteArray(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (result) {
            octets = std::move(result.decoded);
        } else {
            at.word.damaged = true;
            octets = QByteArray::fromBase64(payload.toByteArray()); // as much as it gives
        }
    } else {
        // Q is quoted-printable where "_" stands for a space (RFC 2047 section 4.2).
        QByteArray q = payload.toByteArray();
        q.replace('_', ' ');
        octets = QByteArray::fromPercentEncoding(q, '=');
    }
    // RFC 2231 section 5: a language may follow the charset after "*".
    const qsizetype star = charset.indexOf('*');
    const textdecoding::Decoded decoded =
        textdecoding::decode(octets, star < 0 ? charset : charset.first(star));
    at.word.text = decoded.text;
    at.word.known = decoded.known;
    at.word.damaged = at.word.damaged || decoded.errors;
    return at;
}

// The value without its folds: a line break followed by white space is only the break
// removed (RFC 5322 section 2.2.3); the field's own line end goes too.
QByteArray unfold(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
            continue;
        if (c == '\n')
            continue;
        out += c;
    }
    return out;
}

} // namespace

QString decodeEncodedWords(QByteArrayView value, QList<EncodedWord>* words)
{
    const QByteArray unfolded = unfold(value);
    const QByteArrayView text(unfolded);
    QString out;
    QByteArray plain;       // octets since the last word, not yet shown
    bool afterWord = false; // plain holds only what follows an encoded word
    qsizetype i = 0;
    while (i < text.size()) {
        if (const std::optional<WordAt> at = encodedWordAt(text.sliced(i))) {
            bool onlySpace = true;
            for (char c : plain)
                onlySpace = onlySpace && isWhiteSpace(c);
            if (!(afterWord && onlySpace))
                out += textdecoding::readEightBit(plain);
            plain.clear();
            out += at->word.text;
            if (words)
                words->append(at->word);
            afterWord = true;
            i += at->length;
            continue;
        }
        plain += text[i];
        ++i;
    }
    out += textdecoding::readEightBit(plain);
    return out.trimmed();
}

HeaderField readHeaderField(QByteArrayView rawName, QByteArrayView rawValue,
                            const HeaderLimits& limits)
{
    HeaderField field;
    field.name =
        textdecoding::readEightBit(rawName.first(qMin(rawName.size(), limits.fieldOctets)));
    field.explanation = fieldExplanation(field.name.trimmed());

    // As sent: the field's own line end is no fold; every other line break is one.
    QByteArrayView value = rawValue;
    if (value.endsWith("\r\n"))
        value.chop(2);
    else if (value.endsWith('\n'))
        value.chop(1);
    field.octets = value.size();
    field.lines = int(qMin<qsizetype>(value.count('\n') + 1, std::numeric_limits<int>::max()));
    // Of a huge value only its beginning is read: the rest is counted above, not decoded.
    if (value.size() > limits.fieldOctets) {
        value = value.first(limits.fieldOctets);
        field.cut = true;
    }
    field.decoded = decodeEncodedWords(value, &field.words);
    // Each fold is marked by the line end it had, as the 原文 view marks line ends.
    QString sent;
    for (qsizetype from = 0;;) {
        const qsizetype lf = value.indexOf('\n', from);
        QByteArrayView line = value.sliced(from, (lf < 0 ? value.size() : lf) - from);
        const bool crlf = line.endsWith('\r');
        if (crlf)
            line.chop(1);
        sent += textdecoding::showControls(textdecoding::readEightBit(line));
        if (lf < 0)
            break;
        sent += textdecoding::lineEndMark(crlf ? "\r\n" : "\n");
        from = lf + 1;
    }
    if (field.cut)
        sent += u'…';
    field.asSent = field.name + u':' + sent;
    return field;
}

namespace {

// Calls take(begin, end) for each field of the header block at the start of the message,
// end after its last line's line end; gives where the block ends (its empty line, or the
// end of the message).
template <typename Take> qsizetype forEachField(QByteArrayView message, Take take)
{
    qsizetype begin = -1;
    qsizetype pos = 0;
    while (pos < message.size()) {
        const qsizetype lf = message.indexOf('\n', pos);
        const qsizetype lineEnd = lf < 0 ? message.size() : lf + 1;
        const QByteArrayView line = message.sliced(pos, lineEnd - pos);
        if (line == "\r\n" || line == "\n")
            break;
        if (begin < 0 || (line.front() != ' ' && line.front() != '\t')) {
            if (begin >= 0)
                take(begin, /*end=*/pos);
            begin = pos;
        }
        pos = lineEnd;
    }
    if (begin >= 0)
        take(begin, /*end=*/pos);
    return pos;
}

// The fields the MIME parser needs to find the structure (RFC 2045).
bool shapesTheStructure(QByteArrayView field)
{
    const auto startsWith = [field](QByteArrayView name) {
        return field.size() >= name.size() &&
               QLatin1StringView(field.first(name.size()))
                       .compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
    };
    return startsWith("Content-") || startsWith("MIME-Version:");
}

} // namespace

std::optional<BoundedHeader> boundHeaderBlock(QByteArrayView message, const HeaderLimits& limits)
{
    qsizetype fields = 0;
    qsizetype longest = 0;
    const qsizetype end = forEachField(message, [&](qsizetype begin, qsizetype fieldEnd) {
        ++fields;
        longest = qMax(longest, fieldEnd - begin);
    });
    if (fields <= limits.fields && longest <= limits.fieldOctets && end <= limits.octets)
        return std::nullopt;

    BoundedHeader bounded;
    bounded.bodyStart = end;
    qsizetype kept = 0;
    forEachField(message, [&](qsizetype begin, qsizetype fieldEnd) {
        QByteArrayView field = message.sliced(begin, fieldEnd - begin);
        if (kept >= limits.fields && !shapesTheStructure(field)) {
            ++bounded.fieldsLeftOut;
            return;
        }
        // Twice what a field's view reads, so that the view still finds it too long and says
        // so: whole lines as long as they fit, a first line longer than that cut.
        const qsizetype room = 2 * limits.fieldOctets;
        QByteArray piece;
        if (field.size() <= limits.fieldOctets) {
            piece = field.toByteArray();
        } else {
            ++bounded.fieldsCut;
            const qsizetype lastLf = field.first(qMin(room, field.size())).lastIndexOf('\n');
            piece = lastLf >= limits.fieldOctets ? field.first(lastLf + 1).toByteArray()
                                                 : field.first(room).toByteArray() + "\r\n";
        }
        if (bounded.block.size() + piece.size() > limits.octets) {
            ++bounded.fieldsLeftOut;
            return;
        }
        bounded.block += piece;
        ++kept;
    });
    return bounded;
}

QString fieldExplanation(QStringView name)
{
    struct Row {
        QStringView name;
        QStringView text;
    };
    static constexpr Row rows[] = {
        {u"From", u"差出人：メールを書いた人の名前とアドレスです。"},
        {u"To", u"宛先：メールを受け取る人のアドレスです。"},
        {u"Cc", u"写しの宛先：宛先のほかに同じメールを受け取る人のアドレスです。"},
        {u"Subject", u"件名：メールの題です。"},
        {u"Date", u"日付：メールを送り出した日時です。+0900 "
                  u"は日本時間（協定世界時より9時間進み）を表します。"},
        {u"Message-ID",
         u"メッセージID：このメールを世界にひとつだけのものとして見分ける名前です。"},
        {u"Received",
         u"受け渡しの記録：メールを中継したサーバが、受け取るたびに上に書き足します。"},
        {u"MIME-Version",
         u"MIMEの版：本文の種類や文字コードをMIMEの決まりで書いていることを示します。"},
        {u"Content-Type", u"中身の種類：text/plain "
                          u"などの種類と、文字コード（charset）や境界線（boundary）を示します。"},
        {u"Content-Transfer-Encoding", u"転送エンコーディング：8ビットの中身を7ビットで送るための変"
                                       u"換（base64、quoted-printable など）です。"},
        {u"Content-Disposition", u"表示のしかた：本文の中に見せる（inline）か、添付ファイル（attach"
                                 u"ment）か、そのファイル名を示します。"},
    };
    for (const Row& row : rows) {
        if (name.compare(row.name, Qt::CaseInsensitive) == 0)
            return row.text.toString();
    }
    return {};
}

QString renderHeaders(const QList<HeaderField>& fields, const HeaderLimits& limits)
{
    QString out;
    qsizetype shown = 0;
    for (const HeaderField& field : fields) {
        if (out.size() >= limits.shown)
            break;
        ++shown;
        out += field.name;
        if (!field.explanation.isEmpty())
            out += u"　… "_s + field.explanation;
        out += u"\n  送られたまま：  "_s + field.asSent + u'\n';
        if (!field.words.isEmpty() || field.lines > 1)
            out += u"  復号すると：    "_s + field.decoded + u'\n';
        for (const EncodedWord& word : field.words) {
            out += u"  符号化された語："_s + word.charset + u'・' + word.encoding +
                   (word.encoding == u'B' ? u"（base64）"_s : u"（quoted-printable）"_s) +
                   u"→「"_s + word.text + u'」';
            if (!word.known)
                out += u"（この文字コードは知らないため、UTF-8かシフトJISとして読みました）"_s;
            else if (word.damaged)
                out += u"（この語は壊れています）"_s;
            out += u'\n';
        }
        if (field.cut)
            out += u"  ※長いため、最初の"_s + QString::number(limits.fieldOctets) +
                   u"バイトだけ読みました。\n"_s;
        out += u'\n';
    }
    if (shown < fields.size())
        out += u"※大きいため、ここまでの"_s + QString::number(shown) +
               u"個だけ表示しています。ほか"_s + u"の"_s + QString::number(fields.size() - shown) +
               u"個のフィールドは「原文」のタブで見られます。\n"_s;
    return out;
}
