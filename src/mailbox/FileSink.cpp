#include "mailbox/FileSink.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// writev only reads the pieces, but iovec has no const form: the address is copied over.
iovec vectorOf(QByteArrayView piece)
{
    iovec vector{nullptr, size_t(piece.size())};
    const char* const data = piece.data();
    std::memcpy(&vector.iov_base, &data, sizeof data);
    return vector;
}

} // namespace

FileSink::FileSink(QString path, qint64 limit) : path_(std::move(path)), limit_(limit) {}

FileSink::~FileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileSink::append(QByteArrayView octets)
{
    iovec one = vectorOf(octets);
    return write(&one, 1, octets.size());
}

bool FileSink::appendPieces(const std::vector<QByteArrayView>& pieces)
{
    qint64 octets = 0;
    vectors_.clear();
    for (QByteArrayView piece : pieces) {
        vectors_.push_back(vectorOf(piece));
        octets += piece.size();
    }
    return write(vectors_.data(), qsizetype(vectors_.size()), octets);
}

bool FileSink::write(iovec* vectors, qsizetype count, qint64 octets)
{
    if (!error_.isEmpty())
        return false;
    if (written_ + octets > limit_) {
        overLimit_ = true;
        error_ = u"メールが大きすぎます"_s;
        return false;
    }
    if (fd_ < 0 && !create())
        return false;
    if (octets == 0)
        return true;
    while (count > 0) {
        const ssize_t written = ::writev(fd_, vectors, int(qMin<qsizetype>(count, IOV_MAX)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written_ += written;
        // A short write leaves the rest of the pieces, the first of them perhaps in part.
        auto done = size_t(written);
        while (count > 0 && done >= vectors->iov_len) {
            done -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<char*>(vectors->iov_base) + done;
            vectors->iov_len -= done;
        }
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

void removeWithoutWaiting(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Held open, a regular file outlives its name, and the last close, on a thread of its
    // own, frees its blocks. Anything else (a link, a folder, a pipe) goes or stays as
    // unlink decides, at once.
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    if (fd >= 0 && (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    ::unlink(name.constData());
    if (fd >= 0)
        std::thread([fd] { ::close(fd); }).detach();
}
