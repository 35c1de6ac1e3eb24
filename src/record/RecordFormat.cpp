#include "record/RecordFormat.h"

#include <QFile>
#include <QList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace recordformat {

namespace {

constexpr QByteArrayView magic = "quillon-record";
constexpr std::array<std::pair<RecordEntry::Kind, QByteArrayView>, 11> keywords{{
    {RecordEntry::Kind::Connect, "connect"},
    {RecordEntry::Kind::Server, "S"},
    {RecordEntry::Kind::Client, "C"},
    {RecordEntry::Kind::Tls, "tls"},
    {RecordEntry::Kind::Close, "close"},
    {RecordEntry::Kind::Reset, "reset"},
    {RecordEntry::Kind::Error, "error"},
    {RecordEntry::Kind::End, "end"},
    {RecordEntry::Kind::Limit, "limit"},
    {RecordEntry::Kind::Pause, "pause"},
    {RecordEntry::Kind::Cut, "cut"},
}};

QByteArrayView keyword(RecordEntry::Kind kind)
{
    for (const auto& [k, word] : keywords) {
        if (k == kind)
            return word;
    }
    return {};
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool printable(char c)
{
    return c >= 0x20 && c <= 0x7E && c != '\\';
}

QByteArray seconds(qint64 us)
{
    return QByteArray::number(us / 1000000) + '.' +
           QByteArray::number(us % 1000000).rightJustified(6, '0');
}

// "12", "0.5", "3.250", "0.012345": microseconds, or nullopt.
std::optional<qint64> parseSeconds(QByteArrayView text)
{
    const qsizetype dot = text.indexOf('.');
    const QByteArrayView whole = dot < 0 ? text : text.first(dot);
    const QByteArrayView fraction = dot < 0 ? QByteArrayView() : text.sliced(dot + 1);
    auto digits = [](QByteArrayView part) {
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    };
    // Up to a year: more would be no session, and could not overflow the sum of them either.
    if (whole.isEmpty() || whole.size() > 8 || !digits(whole) || fraction.size() > 6 ||
        !digits(fraction) || (dot >= 0 && fraction.isEmpty()))
        return std::nullopt;
    qint64 us = whole.toLongLong() * 1000000;
    if (!fraction.isEmpty())
        us += QByteArray(fraction.data(), fraction.size()).leftJustified(6, '0').toLongLong();
    return us;
}

QByteArray onOff(bool on)
{
    return on ? "on" : "off";
}

Reading tooLarge()
{
    return {std::nullopt, u"記録が大きすぎるため、読みません（"_s +
                              QString::number(MaxFileBytes / (1024 * 1024)) + u" MBまでです）"_s};
}

class Reader {
public:
    Reading run(QByteArrayView text);

private:
    QString fail(const QString& why) const
    {
        return u"記録の "_s + QString::number(lineNo_) + u" 行目："_s + why;
    }
    // One line; an empty text when it was fine.
    QString line(QByteArrayView text);
    QString header(QByteArrayView key, QByteArrayView value);
    QString entry(RecordEntry::Kind kind, QByteArrayView rest);

    SessionRecord record_;
    int lineNo_ = 0;
    bool versionSeen_ = false;
};

Reading Reader::run(QByteArrayView text)
{
    if (text.size() > MaxFileBytes)
        return tooLarge();
    qsizetype at = 0;
    while (at < text.size()) {
        ++lineNo_;
        qsizetype end = text.indexOf('\n', at);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        if (next - at > MaxLineBytes)
            return {std::nullopt, fail(u"行が長すぎます（"_s +
                                       QString::number(MaxLineBytes / 1024) + u" KBまでです）"_s)};
        QByteArrayView lineText = text.sliced(at, end - at);
        if (lineText.endsWith('\r'))
            lineText.chop(1);
        if (const QString why = line(lineText); !why.isEmpty())
            return {std::nullopt, why};
        at = next;
    }
    if (!versionSeen_)
        return {std::nullopt, u"記録ではありません（1行目が「quillon-record 1」ではありません）"_s};
    return {std::move(record_), {}};
}

QString Reader::line(QByteArrayView text)
{
    if (text.isEmpty() || text.startsWith('#'))
        return {};
    const qsizetype blank = text.indexOf(' ');
    const QByteArrayView key = blank < 0 ? text : text.first(blank);
    const QByteArrayView rest = blank < 0 ? QByteArrayView() : text.sliced(blank + 1);
    if (!versionSeen_) {
        if (key != magic)
            return u"記録ではありません（1行目が「quillon-record 1」ではありません）"_s;
        if (rest != QByteArray::number(SessionRecord::Version))
            return fail(u"この版の記録（"_s + QString::fromUtf8(rest) +
                        u"）は読めません。読めるのは版 1 です"_s);
        versionSeen_ = true;
        return {};
    }
    if (key == "+") {
        if (record_.entries.isEmpty() ||
            (record_.entries.last().kind != RecordEntry::Kind::Server &&
             record_.entries.last().kind != RecordEntry::Kind::Client))
            return fail(u"「+」の行の前に、続けるS、Cの行がありません"_s);
        const std::optional<QByteArray> bytes = unescape(rest);
        if (!bytes || bytes->isEmpty())
            return fail(u"「+」の後のオクテットが正しくありません"_s);
        record_.entries.last().bytes += *bytes;
        return {};
    }
    for (const auto& [kind, word] : keywords) {
        if (key == word)
            return entry(kind, rest);
    }
    if (!record_.entries.isEmpty())
        return fail(u"知らない行「"_s + QString::fromUtf8(key) + u"」です"_s);
    return header(key, rest);
}

QString Reader::header(QByteArrayView key, QByteArrayView value)
{
    const std::optional<QByteArray> bytes = unescape(value);
    if (!bytes)
        return fail(u"エスケープ（\\）が正しくありません"_s);
    const QString text = QString::fromUtf8(*bytes);
    const std::array<std::pair<QByteArrayView, bool*>, 4> switches{{
        {"comments", &record_.comments},
        {"pieces", &record_.pieces},
        {"auto", &record_.autoMode},
        {"masked", &record_.masked},
    }};
    for (const auto& [name, flag] : switches) {
        if (key == name) {
            if (value != "on" && value != "off")
                return fail(QString::fromLatin1(name) + u" には on か off を書きます"_s);
            *flag = value == "on";
            return {};
        }
    }
    if (key == "program")
        record_.program = text;
    else if (key == "server")
        record_.server = text;
    else if (key == "folder")
        record_.folder = text;
    else if (key == "security") {
        if (text != u"none"_s && text != u"stls"_s && text != u"tls"_s)
            return fail(u"security には none、stls、tls のどれかを書きます"_s);
        record_.security = text;
    } else
        return fail(u"知らない行「"_s + QString::fromUtf8(key) + u"」です"_s);
    return {};
}

QString Reader::entry(RecordEntry::Kind kind, QByteArrayView rest)
{
    using Kind = RecordEntry::Kind;
    RecordEntry e;
    e.kind = kind;
    e.line = lineNo_;
    const qsizetype blank = rest.indexOf(' ');
    const QByteArrayView first = blank < 0 ? rest : rest.first(blank);
    const QByteArrayView after = blank < 0 ? QByteArrayView() : rest.sliced(blank + 1);
    if (kind == Kind::Cut) {
        bool ok = false;
        e.number = QByteArray(rest.data(), rest.size()).toInt(&ok);
        if (!ok || e.number < 0 || e.number > MaxCutOctets)
            return fail(u"cut には 0 から "_s + QString::number(MaxCutOctets) +
                        u" までのオクテット数を書きます"_s);
        record_.entries.append(e);
        return {};
    }
    // The time is optional only where nothing follows it.
    const bool timeRequired = kind == Kind::Server || kind == Kind::Client || kind == Kind::Tls ||
                              kind == Kind::Error || kind == Kind::Pause;
    if (!rest.isEmpty() || timeRequired) {
        const std::optional<qint64> us = parseSeconds(first);
        if (!us)
            return fail(u"時刻（秒）が正しくありません"_s);
        e.us = *us;
    }
    if (kind == Kind::Pause && e.us > MaxPauseMs * 1000)
        return fail(u"pause は "_s + QString::number(MaxPauseMs / 1000) + u" 秒までです"_s);
    const bool takesText =
        kind == Kind::Server || kind == Kind::Client || kind == Kind::Tls || kind == Kind::Error;
    if (!takesText && blank >= 0)
        return fail(QString::fromLatin1(keyword(kind)) + u" の後には時刻だけを書きます"_s);
    if (kind == Kind::Error) {
        bool ok = false;
        e.number = QByteArray(after.data(), after.size()).toInt(&ok);
        if (!ok)
            return fail(u"error の後にはエラー番号を書きます"_s);
    } else if (takesText) {
        const std::optional<QByteArray> bytes = unescape(after);
        if (!bytes)
            return fail(u"エスケープ（\\）が正しくありません"_s);
        if (kind == Kind::Tls)
            e.text = QString::fromUtf8(*bytes);
        else if (bytes->isEmpty())
            return fail(u"送ったオクテットがありません"_s);
        else
            e.bytes = *bytes;
    }
    record_.entries.append(e);
    return {};
}

} // namespace

QByteArray escape(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (printable(c) && !(c == ' ' && i + 1 == bytes.size()))
            out += c;
        else {
            const auto u = uchar(c);
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

std::optional<QByteArray> unescape(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return std::nullopt;
            out += char(QByteArray(text.sliced(i + 1, 2).data(), 2).toInt(nullptr, 16));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

QByteArray write(const SessionRecord& record)
{
    using Kind = RecordEntry::Kind;
    QByteArray out = magic.toByteArray() + ' ' + QByteArray::number(SessionRecord::Version) + '\n';
    out += "program " + escape(record.program.toUtf8()) + '\n';
    out += "server " + escape(record.server.toUtf8()) + '\n';
    out += "security " + escape(record.security.toUtf8()) + '\n';
    out += "comments " + onOff(record.comments) + '\n';
    out += "pieces " + onOff(record.pieces) + '\n';
    out += "auto " + onOff(record.autoMode) + '\n';
    out += "masked " + onOff(record.masked) + '\n';
    if (!record.folder.isEmpty())
        out += "folder " + escape(record.folder.toUtf8()) + '\n';
    for (const RecordEntry& e : record.entries) {
        out.append(keyword(e.kind));
        switch (e.kind) {
        case Kind::Server:
        case Kind::Client:
            out += ' ' + seconds(e.us) + ' ' +
                   escape(e.bytes.first(qMin(e.bytes.size(), OctetsPerLine)));
            for (qsizetype at = OctetsPerLine; at < e.bytes.size(); at += OctetsPerLine)
                out +=
                    "\n+ " + escape(e.bytes.sliced(at, qMin(OctetsPerLine, e.bytes.size() - at)));
            break;
        case Kind::Tls:
            out += ' ' + seconds(e.us) + ' ' + escape(e.text.toUtf8());
            break;
        case Kind::Error:
            out += ' ' + seconds(e.us) + ' ' + QByteArray::number(e.number);
            break;
        case Kind::Cut:
            out += ' ' + QByteArray::number(e.number);
            break;
        default:
            out += ' ' + seconds(e.us);
            break;
        }
        out += '\n';
    }
    return out;
}

Reading read(QByteArrayView text)
{
    return Reader().run(text);
}

Reading readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                u"記録のファイル「"_s + path + u"」を開けません："_s + file.errorString()};
    // A file that grows while it is read is still read no further than the limit.
    if (file.size() > MaxFileBytes)
        return tooLarge();
    return read(file.read(MaxFileBytes + 1));
}

bool clientLineMatches(QByteArrayView recorded, QByteArrayView sent)
{
    const QByteArrayView mask(SessionRecord::Mask.data(), SessionRecord::Mask.size());
    const qsizetype at = recorded.indexOf(mask);
    if (at < 0)
        return recorded == sent;
    const QByteArrayView head = recorded.first(at);
    const QByteArrayView tail = recorded.sliced(at + mask.size());
    return sent.size() > head.size() + tail.size() && sent.startsWith(head) &&
           sent.endsWith(tail) &&
           !sent.sliced(head.size(), sent.size() - head.size() - tail.size()).contains('\n');
}

} // namespace recordformat
