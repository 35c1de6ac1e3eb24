#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Reads a file that must be a plain file. It is opened without blocking, since a FIFO or a
// device put in its place would otherwise hang open() or read(), and it is judged by the
// descriptor it was opened as, so that nothing swapped in between a check and the open counts.
struct RegularFile {
    enum Status {
        Read,       // content holds the file's bytes (at most the bytes asked for)
        Missing,    // no file of that name
        Directory,  // a directory stands there
        NotRegular, // a FIFO, a socket, a device
        Unreadable, // no permission, or reading failed
    };
    Status status = Missing;
    QByteArray content;
    struct stat info {}; // what fstat() said of the open file; valid unless Missing or Unreadable

    // maxBytes < 0 reads the whole file.
    static RegularFile read(const QString& path, qsizetype maxBytes = -1);
};

// The path as one word of a shell command the user may copy (for a command in a message
// that says how to mend a file).
QString shellWord(const QString& path);
// The user's login name, or the number when it has none.
QString userName(uid_t uid);
