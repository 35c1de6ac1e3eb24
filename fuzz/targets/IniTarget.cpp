// The INI reader and writer, on file content made of fuzz bytes: reading never fails hard,
// and a key written reads back as the profile functions would give it.
#include "FuzzInput.h"

#include "accounts/IniFile.h"
#include "accounts/ModuleINI.h"
#include "common/Cp932.h"

#include <QFile>
#include <QTemporaryDir>

#include <array>

namespace {

// A name or value: one of the names the program uses, or text made of fuzz bytes.
QString pickText(fuzz::Input& in)
{
    static const char* const known[] = {"server", "user", "password", "Account1", ""};
    const quint8 choice = in.byte();
    if (choice < 5 * 8)
        return QString::fromLatin1(known[choice % 5]);
    return cp932::decode(in.shortBytes());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// What a read gives back for a stored value: without the blanks around it and one pair of
// enclosing quotes, cut to the longest value a read returns, never inside a character.
QByteArray readForm(QByteArrayView value)
{
    while (!value.isEmpty() && isBlank(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && isBlank(value.back()))
        value.chop(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    qsizetype pos = 0;
    while (pos < value.size()) {
        const qsizetype width = isLeadByte(value[pos]) && pos + 1 < value.size() ? 2 : 1;
        if (pos + width > ini::MaxValueBytes)
            break;
        pos += width;
    }
    return value.first(pos).toByteArray();
}

// A key name that a key line can hold so that it is found again: a line that begins with
// "[" is a section header, and the blanks around a key name are not part of it.
bool storableKey(const QString& name)
{
    const QByteArray bytes = cp932::encode(name);
    return !bytes.isEmpty() && !isBlank(bytes.front()) && !isBlank(bytes.back()) &&
           bytes.front() != '[';
}

} // namespace

int fuzz::iniReader(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("POP3.INI"));

    Input in(data, size);
    const QString section = pickText(in);
    const QString key = pickText(in);
    const QString value = pickText(in);
    const QByteArrayView content = in.rest();

    const QByteArray read = ini::readValue(content, section, key);
    check(read.size() <= ini::MaxValueBytes, "a read gave back more than the longest value");

    // The same content through the file, as start-up reads it.
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(content.data(), content.size()) == content.size(),
              "the temporary file could not be written");
    }
    std::array<QString, 8> names;
    const qint16 last = ReadSections(path, names);
    check(last >= -1 && last <= 7, "ReadSections gave an index outside the table");
    const QString viaFile = ReadIni(path, section, key);
    check(viaFile == TrimNull(cp932::decode(read)), "ReadIni and readValue disagree");

    const std::optional<QByteArray> written = ini::writeValue(content, section, key, value);
    if (!written)
        return 0;
    const QByteArray back = ini::readValue(*written, section, key);
    if (storableKey(key))
        check(back == readForm(cp932::encode(value)), "a written value does not read back");
    // Writing the same value again changes nothing: the key is replaced in place.
    if (storableKey(key)) {
        const std::optional<QByteArray> again = ini::writeValue(*written, section, key, value);
        check(again && *again == *written, "writing a key twice changed the file");
    }
    return 0;
}
