#pragma once

#include "protocol/MessageSink.h"

#include <QString>

// A retrieved message's file: made fresh on the first append and written through that one
// descriptor until the sink is destroyed, so nothing put in its place meanwhile (a symlink
// to another file of the user, say) receives the mail. Owner-only: it is private mail.
class FileSink : public MessageSink {
public:
    explicit FileSink(QString path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool append(QByteArrayView octets) override;
    QString error() const override { return error_; }
    const QString& path() const { return path_; }

private:
    bool create();
    bool fail(int error);

    QString path_;
    int fd_ = -1;
    QString error_;
};
