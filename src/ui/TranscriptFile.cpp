#include "ui/TranscriptFile.h"

#include "common/Cp932.h"
#include "mailbox/FileSink.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The text with each character code page 932 lacks as "?". Checked one character at a
// time only when the whole does not convert, and each distinct character once.
QString withinCp932(const QString& text, qsizetype& replaced)
{
    if (cp932::canEncode(text))
        return text;
    QString out;
    out.reserve(text.size());
    QHash<char16_t, bool> known;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool fits = c.unicode() < 0x80;
        if (c.isSurrogate()) {
            // Nothing beyond the BMP is in the table: a pair is one character, one "?".
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        } else if (!fits) {
            auto found = known.constFind(c.unicode());
            if (found == known.cend())
                found = known.insert(c.unicode(), cp932::canEncode(QStringView(&c, 1)));
            fits = *found;
        }
        if (fits) {
            out += c;
        } else {
            out += u'?';
            ++replaced;
        }
    }
    return out;
}

} // namespace

EncodedTranscript encodeTranscript(const QString& shown, TranscriptEncoding encoding)
{
    QString text = shown;
    text.replace(u'\n', u"\r\n"_s);
    EncodedTranscript out;
    switch (encoding) {
    case TranscriptEncoding::Utf8WithBom:
        out.bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
        break;
    case TranscriptEncoding::Cp932:
        out.bytes = cp932::encode(withinCp932(text, out.replaced));
        break;
    }
    return out;
}

QString replaceFile(const QString& path, QByteArrayView bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    QByteArray temp =
        QFile::encodeName(info.absolutePath() + u"/."_s + info.fileName() + u"-XXXXXX"_s);
    // mkstemp makes the file itself (O_EXCL, mode 0600): nothing planted is opened.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fileErrorText(errno);
    int error = 0;
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno != EINTR)
            error = errno;
        if (written > 0) {
            data += written;
            left -= written;
        }
    }
    struct stat old {};
    if (error == 0 && ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces the directory entry itself: a link there is not followed.
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error == 0)
        return QString();
    ::unlink(temp.constData());
    return fileErrorText(error);
}
