#pragma once

#include <QByteArray>
#include <QString>

// Held while one process reads, changes and replaces a file, so that two writers at once
// never both start from the same old content and one of them loses what the other wrote.
// The lock is an flock() on a file beside it ("NAME.lock") that exists only while it is
// held: the holder removes it before letting go, and whoever then gets the lock on a
// removed file tries again with the name's new file. Nothing is left behind after a save.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    QByteArray path_;
    int fd_ = -1;
};
