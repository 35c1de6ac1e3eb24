#include "accounts/ModuleINI.h"

#include "accounts/IniFile.h"
#include "accounts/ProgramOptions.h"
#include "accounts/RegularFile.h"
#include "common/Cp932.h"

#include <QFile>
#include <QSaveFile>

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

std::optional<QByteArray> readWhole(const QString& path)
{
    RegularFile file = RegularFile::read(path);
    if (file.status != RegularFile::Read)
        return std::nullopt;
    return std::move(file.content);
}

// Held while one process reads, changes and replaces POP3.INI, so that two writers at once
// never both start from the same old content and one of them loses its keys. The lock is an
// flock() on a file beside POP3.INI that exists only while it is held: the holder removes it
// before letting go, and whoever then gets the lock on a removed file tries again with the
// name's new file. Nothing is left in the program's directory after a save.
class IniLock {
public:
    explicit IniLock(const QString& iniPath) : path_(QFile::encodeName(iniPath + u".lock"_s))
    {
        for (;;) {
            const int fd = ::open(path_.constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (fd < 0)
                return;
            int locked;
            while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            struct stat held {};
            struct stat named {};
            const bool usable = locked == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
            if (usable && ::lstat(path_.constData(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino) {
                fd_ = fd;
                return;
            }
            ::close(fd);
            if (!usable)
                return;
            // The holder before us removed the file we waited on: take the one there now.
        }
    }
    ~IniLock()
    {
        if (fd_ < 0)
            return;
        ::unlink(path_.constData());
        ::close(fd_);
    }
    IniLock(const IniLock&) = delete;
    IniLock& operator=(const IniLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    QByteArray path_;
    int fd_ = -1;
};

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
    const IniLock lock(iniPath);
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
    // so a crash or a full disk never leaves half a file.
    QSaveFile file(iniPath);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    // The file holds the passwords: a new one is the owner's alone; one that exists keeps
    // its mode, which QSaveFile carries over.
    if (old.status == RegularFile::Missing &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return 0;
    // Qt 6.4's commit() renames even when flushing its buffer failed (a full disk, a file
    // size limit), so the buffer is flushed and checked here first. Returning without
    // commit() removes the temporary file and keeps the old one.
    if (file.write(content) != content.size() || !file.flush() ||
        file.error() != QFileDevice::NoError)
        return 0;
    return file.commit() ? 1 : 0;
}

QString TrimNull(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}
