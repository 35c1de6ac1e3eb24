#include "accounts/IniFile.h"

#include "common/Cp932.h"

namespace ini {

namespace {

// A lead byte of a double-byte character in code page 932. Trail bytes (0x40 to 0xFC)
// include "]" and the ASCII letters, so names are never scanned or folded byte by byte.
bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

struct ParsedLine {
    enum Kind { Other, Header, Key };
    Kind kind = Other;
    QByteArrayView name;      // section name of a header, key name of a key line
    qsizetype valueBegin = 0; // key line: offset in the content just after "="
};

ParsedLine parse(QByteArrayView content, const Line& line)
{
    ParsedLine parsed;
    qsizetype pos = line.begin;
    while (pos < line.end && isBlank(content[pos]))
        ++pos;
    if (pos < line.end && content[pos] == '[') {
        for (qsizetype i = pos + 1; i < line.end; ++i) {
            if (content[i] == ']') {
                parsed.kind = ParsedLine::Header;
                parsed.name = content.sliced(pos + 1, i - pos - 1);
                return parsed;
            }
            if (isLeadByte(content[i]))
                ++i;
        }
        return parsed; // "[" without "]": neither header nor key
    }
    // "=" (0x3D) is never a trail byte, so the first one found is a real one.
    const QByteArrayView text = content.sliced(pos, line.end - pos);
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = ParsedLine::Key;
    parsed.name = trimmed(text.first(equals));
    parsed.valueBegin = pos + equals + 1;
    return parsed;
}

// What a name given by the program looks like once it has been through the file.
QString storedForm(const QString& name)
{
    return cp932::decode(cp932::encode(name));
}

bool sameName(QByteArrayView fileName, const QString& wanted)
{
    return cp932::decode(fileName).compare(wanted, Qt::CaseInsensitive) == 0;
}

struct Lookup {
    QList<Line> lines;
    qsizetype header = -1;  // line index of the first matching section header
    qsizetype key = -1;     // line index of the first matching key in that section
    qsizetype lastKey = -1; // line index of the section's last key line
    qsizetype valueBegin = 0;
};

Lookup find(QByteArrayView content, const QString& section, const QString& key)
{
    Lookup found;
    found.lines = splitLines(content);
    const QString wantedSection = storedForm(section);
    const QString wantedKey = storedForm(key);
    for (qsizetype i = 0; i < found.lines.size(); ++i) {
        const ParsedLine parsed = parse(content, found.lines[i]);
        if (parsed.kind == ParsedLine::Header) {
            if (found.header >= 0)
                break; // only the first section of that name counts
            if (sameName(parsed.name, wantedSection))
                found.header = i;
        } else if (parsed.kind == ParsedLine::Key && found.header >= 0) {
            found.lastKey = i;
            if (found.key < 0 && sameName(parsed.name, wantedKey)) {
                found.key = i;
                found.valueBegin = parsed.valueBegin;
            }
        }
    }
    return found;
}

// The first bytes of the value up to the limit, never half of a double-byte character.
QByteArrayView cut(QByteArrayView value)
{
    qsizetype pos = 0;
    while (pos < value.size()) {
        const qsizetype width = isLeadByte(value[pos]) && pos + 1 < value.size() ? 2 : 1;
        if (pos + width > MaxValueBytes)
            break;
        pos += width;
    }
    return value.first(pos);
}

bool endsWithLineBreak(QByteArrayView content)
{
    return content.endsWith('\n') || content.endsWith('\r');
}

const QByteArray crlf = QByteArrayLiteral("\r\n");

} // namespace

QList<Line> splitLines(QByteArrayView content)
{
    QList<Line> lines;
    qsizetype begin = 0;
    qsizetype pos = 0;
    while (pos < content.size()) {
        const char c = content[pos];
        if (c == '\r' || c == '\n') {
            qsizetype next = pos + 1;
            if (c == '\r' && next < content.size() && content[next] == '\n')
                ++next;
            lines.append({begin, pos, next});
            begin = pos = next;
        } else {
            ++pos;
        }
    }
    if (begin < content.size())
        lines.append({begin, content.size(), content.size()});
    return lines;
}

QByteArray readValue(QByteArrayView content, const QString& section, const QString& key)
{
    const Lookup found = find(content, section, key);
    if (found.key < 0)
        return {};
    const Line& line = found.lines[found.key];
    QByteArrayView value = trimmed(content.sliced(found.valueBegin, line.end - found.valueBegin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return cut(value).toByteArray();
}

std::optional<QByteArray> writeValue(QByteArrayView content, const QString& section,
                                     const QString& key, const QString& value)
{
    const QByteArray sectionBytes = cp932::encode(section);
    const QByteArray keyBytes = cp932::encode(key);
    const QByteArray valueBytes = cp932::encode(value);
    // A line break would let a value add lines (even sections) of its own.
    for (const QByteArray* bytes : {&sectionBytes, &keyBytes, &valueBytes}) {
        if (bytes->contains('\r') || bytes->contains('\n') || bytes->contains('\0'))
            return std::nullopt;
    }
    if (storedForm(section).contains(u']') || keyBytes.contains('='))
        return std::nullopt;
    // A key the reader would not find again: one that looks like a header, or one whose
    // blanks the reader drops (each write would then add another line).
    if (keyBytes.isEmpty() || keyBytes.startsWith('[') ||
        trimmed(keyBytes).size() != keyBytes.size())
        return std::nullopt;

    const Lookup found = find(content, section, key);
    QByteArray result;
    if (found.key >= 0) {
        // Keep the key as spelt in the file and every other byte; only the value changes.
        const Line& line = found.lines[found.key];
        result.reserve(content.size() + valueBytes.size());
        result.append(content.first(found.valueBegin));
        result.append(valueBytes);
        result.append(content.sliced(line.end));
        return result;
    }
    const QByteArray keyLine = keyBytes + '=' + valueBytes + crlf;
    if (found.header >= 0) {
        const Line& after = found.lines[found.lastKey >= 0 ? found.lastKey : found.header];
        result.append(content.first(after.next));
        if (after.next == after.end) // the last line of the file, without a break
            result.append(crlf);
        result.append(keyLine);
        result.append(content.sliced(after.next));
        return result;
    }
    result.append(content);
    if (!content.isEmpty() && !endsWithLineBreak(content))
        result.append(crlf);
    result.append('[' + sectionBytes + ']' + crlf);
    result.append(keyLine);
    return result;
}

} // namespace ini
