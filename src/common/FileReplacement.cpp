#include "common/FileReplacement.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// ".NAME.XXXXXX" beside the target, NAME cut short (at a character's start) so that the
// whole stays within NAME_MAX: a valid name of 255 octets must not fail for its temporary.
QByteArray temporaryBeside(const QByteArray& target)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray() : target.first(slash + 1);
    QByteArray name = target.mid(slash + 1);
    constexpr qsizetype Room = NAME_MAX - qsizetype(sizeof(".") - 1 + sizeof(".XXXXXX") - 1);
    if (name.size() > Room) {
        qsizetype end = Room;
        while (end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80)
            --end; // not inside a UTF-8 sequence
        name.truncate(end);
    }
    return folder + '.' + name + ".XXXXXX";
}

} // namespace

FileReplacement::FileReplacement(const QString& path, mode_t mode, Existing existing)
    : target_(QFile::encodeName(path)), temp_(temporaryBeside(target_)), mode_(mode),
      existing_(existing)
{
    // mkostemp makes the file itself (O_EXCL, mode 0600): nothing planted is opened.
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0)
        fail(errno);
}

FileReplacement::~FileReplacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !temp_.isEmpty())
        ::unlink(temp_.constData());
}

bool FileReplacement::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    return false;
}

bool FileReplacement::write(QByteArrayView bytes)
{
    if (error_ != 0)
        return false;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : EIO);
        data += written;
        left -= written;
    }
    return true;
}

bool FileReplacement::commit()
{
    if (error_ != 0 || committed_)
        return error_ == 0;
    mode_t mode = mode_;
    struct stat old {};
    if (existing_ == Existing::KeepMode && ::lstat(target_.constData(), &old) == 0 &&
        S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
        return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail(errno);
    if (existing_ == Existing::Keep) {
        // Placed only where nothing is: a file made at the same moment by another instance
        // wins, and is never replaced.
        if (::renameat2(AT_FDCWD, temp_.constData(), AT_FDCWD, target_.constData(),
                        RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return fail(errno);
            // A file system without it: a hard link is placed only where nothing is, too.
            if (::link(temp_.constData(), target_.constData()) != 0)
                return fail(errno);
            ::unlink(temp_.constData());
        }
    } else if (::rename(temp_.constData(), target_.constData()) != 0) {
        // rename replaces the directory entry itself: a link there is not followed.
        return fail(errno);
    }
    committed_ = true;
    // The new name itself reaches the disk too (best effort: some file systems refuse).
    const qsizetype slash = target_.lastIndexOf('/');
    const QByteArray folder =
        slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : target_.first(slash);
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int replaceFile(const QString& path, QByteArrayView bytes, mode_t mode,
                FileReplacement::Existing existing)
{
    FileReplacement file(path, mode, existing);
    file.write(bytes);
    file.commit();
    return file.error();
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
