#pragma once

#include "common/FileReplacement.h"
#include "protocol/MessageSink.h"

#include <QString>

#include <limits>
#include <sys/uio.h>
#include <vector>

// A retrieved message's file: made fresh on the first append and written through that one
// descriptor until the sink is destroyed, so nothing put in its place meanwhile (a symlink
// to another file of the user, say) receives the mail. Owner-only: it is private mail.
class FileSink : public MessageSink {
public:
    // Refuses to grow beyond limit octets: a server cannot fill the disk.
    explicit FileSink(QString path, qint64 limit = std::numeric_limits<qint64>::max());
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool append(QByteArrayView octets) override;
    bool appendPieces(const std::vector<QByteArrayView>& pieces) override; // one writev
    QString error() const override { return error_; }
    const QString& path() const { return path_; }
    bool overLimit() const { return overLimit_; } // why the last append failed, if it did
    // The path still names the file written: nothing was put in its place meanwhile.
    bool stillAtPath() const;

private:
    bool create();
    bool write(iovec* vectors, qsizetype count, qint64 octets);
    bool fail(int error);

    QString path_;
    qint64 limit_;
    qint64 written_ = 0;
    bool overLimit_ = false;
    int fd_ = -1;
    std::vector<iovec> vectors_; // appendPieces' pieces; kept for its capacity
    QString error_;
};

// A file that takes octets, as FileSink does, but replaces the one at its path only when
// commit() is called after the last of them: until then, and on any failure, the old file
// stays as it was and nothing new is left behind (FileReplacement). Owner-only.
class ReplacingFileSink : public MessageSink {
public:
    explicit ReplacingFileSink(const QString& path) : file_(path, 0600) {}

    bool append(QByteArrayView octets) override { return file_.write(octets); }
    QString error() const override { return fileErrorText(file_.error()); }
    bool commit() { return file_.commit(); }

private:
    FileReplacement file_;
};

// Removes the file at path, as unlink does, without waiting for its blocks to be freed: the
// file of a gigabyte retrieved before takes a good part of a second to go, which pressing
// RETR again should not wait for. The name is gone on return.
void removeWithoutWaiting(const QString& path);
