#include "common/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

FileLock::FileLock(const QString& path) : path_(QFile::encodeName(path + u".lock"_s))
{
    for (;;) {
        const int fd =
            ::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.constData());
    ::close(fd_);
}
