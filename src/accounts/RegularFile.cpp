#include "accounts/RegularFile.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

RegularFile RegularFile::read(const QString& path, qsizetype maxBytes)
{
    RegularFile file;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.status = errno == ENOENT ? Missing : errno == EISDIR ? Directory : Unreadable;
        return file;
    }
    if (::fstat(fd, &file.info) != 0) {
        file.status = Unreadable;
    } else if (S_ISDIR(file.info.st_mode)) {
        file.status = Directory;
    } else if (!S_ISREG(file.info.st_mode)) {
        file.status = NotRegular;
    } else {
        file.status = Read;
        // Read to the end rather than to st_size: a file may grow or shrink meanwhile.
        constexpr qsizetype chunk = 64 * 1024;
        file.content.reserve(maxBytes >= 0 ? maxBytes : qsizetype(file.info.st_size) + 1);
        qsizetype got = 0;
        while (maxBytes < 0 || got < maxBytes) {
            const qsizetype room = maxBytes < 0 ? chunk : qMin(chunk, maxBytes - got);
            file.content.resize(got + room);
            const ssize_t n = ::read(fd, file.content.data() + got, size_t(room));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                file.status = Unreadable;
            if (n <= 0)
                break;
            got += n;
        }
        file.content.resize(got);
    }
    ::close(fd);
    if (file.status != Read)
        file.content.clear();
    return file;
}

QString shellWord(const QString& path)
{
    static const QRegularExpression plain(u"^[A-Za-z0-9_./+,:@%=-]+$"_s);
    if (plain.match(path).hasMatch())
        return path;
    return u'\'' + QString(path).replace(u"'"_s, u"'\\''"_s) + u'\'';
}

QString userName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}
