#include "mailbox/FileSink.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

FileSink::FileSink(QString path) : path_(std::move(path)) {}

FileSink::~FileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileSink::append(QByteArrayView octets)
{
    if (!error_.isEmpty())
        return false;
    if (fd_ < 0 && !create())
        return false;
    const char* data = octets.data();
    qsizetype left = octets.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += written;
        left -= written;
    }
    return true;
}

bool FileSink::create()
{
    const QByteArray name = QFile::encodeName(path_);
    // Whatever stands at the path now is not ours to write into: a left-over copy, or a
    // link planted since RETR was pressed. Only a file we make ourselves takes the mail.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return fail(errno);
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return fail(errno);
    return true;
}

bool FileSink::fail(int error)
{
    error_ = qt_error_string(error);
    return false;
}
