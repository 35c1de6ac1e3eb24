#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

// A file replaced whole or not at all: the new content goes to a temporary file beside it
// (made by us, mode 0600 until it is placed, its name within NAME_MAX however long the
// file's own is), which is written, flushed to the disk and then renamed over the path.
// Whatever stands at the path is replaced, never written through: a link planted there
// leads nowhere. On any failure, before commit() or in it, the temporary file goes and the
// old file stays as it was.
class FileReplacement {
public:
    // What becomes of a file already at the path.
    enum class Existing {
        Replace,  // replaced; the new file has `mode`
        KeepMode, // replaced; a regular file's permissions stay, `mode` is for a new file
        Keep,     // left alone: commit() fails with EEXIST (a file made once, like a key)
    };

    FileReplacement(const QString& path, mode_t mode, Existing existing = Existing::Replace);
    ~FileReplacement(); // without a commit(), nothing has changed at the path
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool write(QByteArrayView bytes);
    // Puts the new content in place.
    bool commit();
    // The errno of the first failure; 0 when there was none.
    int error() const { return error_; }

private:
    bool fail(int error);

    QByteArray target_;
    QByteArray temp_;
    mode_t mode_;
    Existing existing_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// The file at path replaced by the bytes, as FileReplacement does it: 0, or the errno of
// what failed.
int replaceFile(const QString& path, QByteArrayView bytes, mode_t mode,
                FileReplacement::Existing existing = FileReplacement::Existing::Replace);

// Why a file could not be written, in the words a learner can act on: the common causes in
// Japanese, anything else as the system says it.
QString fileErrorText(int error);
