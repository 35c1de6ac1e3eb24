#include "mailbox/FileSink.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

FileSink::FileSink(QString path, qint64 limit) : path_(std::move(path)), limit_(limit) {}

FileSink::~FileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileSink::append(QByteArrayView octets)
{
    if (!error_.isEmpty())
        return false;
    if (written_ + octets.size() > limit_) {
        overLimit_ = true;
        error_ = u"メールが大きすぎます"_s;
        return false;
    }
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
        written_ += written;
    }
    return true;
}

bool FileSink::stillAtPath() const
{
    struct stat written {};
    struct stat named {};
    return fd_ >= 0 && ::fstat(fd_, &written) == 0 &&
           ::lstat(QFile::encodeName(path_).constData(), &named) == 0 && S_ISREG(named.st_mode) &&
           written.st_dev == named.st_dev && written.st_ino == named.st_ino;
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
    error_ = fileErrorText(error);
    return false;
}

QString fileErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return u"ディスクがいっぱいです"_s;
    case EFBIG:
        return u"ファイルの大きさの上限を超えました"_s;
    case EACCES:
    case EPERM:
    case EROFS:
        return u"書き込む権限がありません"_s;
    case EISDIR:
        return u"同じ名前のフォルダがあります"_s;
    case ENOENT:
    case ENOTDIR:
        return u"保存先のフォルダがありません"_s;
    default:
        return qt_error_string(error);
    }
}
