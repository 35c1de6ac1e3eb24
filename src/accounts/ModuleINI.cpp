#include "accounts/ModuleINI.h"

#include "accounts/IniFile.h"
#include "accounts/ProgramOptions.h"
#include "accounts/RegularFile.h"
#include "common/Cp932.h"
#include "common/FileLock.h"
#include "common/FileReplacement.h"

#include <QFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

std::optional<QByteArray> readWhole(const QString& path)
{
    RegularFile file = RegularFile::read(path);
    if (file.status != RegularFile::Read)
        return std::nullopt;
    return std::move(file.content);
}

} // namespace

qint16 ReadSections(const QString& iniPath, std::array<QString, 8>& accountNames)
{
    const std::optional<QByteArray> content = readWhole(iniPath);
    if (!content)
        return 0;
    qint16 counter = -1;
    for (const ini::Line& line : ini::splitLines(*content)) {
        if (line.end == line.begin || content->at(line.begin) != '[')
            continue;
        const QString text =
            cp932::decode(QByteArrayView(*content).sliced(line.begin, line.end - line.begin));
        if (text.size() < 2)
            return 0; // a lone "[" has no name between its first and last character
        const QString name = text.mid(1, text.size() - 2);
        if (isProgramSection(name))
            continue; // the program's own settings, no account
        ++counter;
        if (counter >= static_cast<qint16>(accountNames.size()))
            return 0; // a ninth account: the eight names stay, but the scan has failed
        accountNames[counter] = name;
    }
    return counter;
}

QString ReadIni(const QString& iniPath, const QString& section, const QString& key)
{
    const std::optional<QByteArray> content = readWhole(iniPath);
    if (!content)
        return QString();
    return TrimNull(cp932::decode(ini::readValue(*content, section, key)));
}

int WriteIni(const QString& iniPath, const QString& section, const QString& key,
             const QString& value)
{
    return WriteIniKeys(iniPath, {{section, key, value}});
}

int WriteIniKeys(const QString& iniPath, const QList<IniWrite>& writes)
{
    const FileLock lock(iniPath);
    if (!lock.held())
        return 0;
    RegularFile old = RegularFile::read(iniPath);
    // A file we cannot read must not be replaced by one holding only the new keys.
    if (old.status != RegularFile::Read && old.status != RegularFile::Missing)
        return 0;
    QByteArray content = std::move(old.content);
    for (const IniWrite& write : writes) {
        std::optional<QByteArray> changed =
            ini::writeValue(content, write.section, write.key, write.value);
        if (!changed)
            return 0;
        content = std::move(*changed);
    }
    // The new content goes to a temporary file beside the old one and is renamed over it,
    // so a crash or a full disk never leaves half a file. A new file is the owner's only
    // (it holds the passwords); one replaced keeps its permissions.
    return replaceFile(iniPath, content, 0600, FileReplacement::Existing::KeepMode) == 0 ? 1 : 0;
}

QString TrimNull(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}
