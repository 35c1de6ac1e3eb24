#pragma once

#include "mailbox/FileSink.h"
#include "protocol/MultiLineReply.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <memory>

// Writes the reply to RETR (RFC 1939 section 7) to a file: the octets of the message,
// unstuffed, without the status line and the final line ".". The file is made once the
// status line has arrived and is positive, and is closed at the end of the reply or when
// the reply is no longer ours.
class RetrievalWriter {
public:
    using Step = MultiLineReply::Step;

    // A new reply to RETR, stored at path; a message beyond limit octets is not stored.
    void start(const QString& path, qint64 limit = std::numeric_limits<qint64>::max());
    Step feed(QByteArrayView chunk);

    bool isReceiving() const { return reply_.isReceiving(); }
    bool awaitsMore() const { return reply_.awaitsMore(); }
    bool isFinished() const { return reply_.isFinished(); }
    bool hasFailed() const { return reply_.hasFailed(); }
    // The message grew beyond its limit: the failure was no fault of the disk.
    bool overLimit() const { return overLimit_; }
    // At the end of the reply, the path still named the file written: what it names is the
    // mail, and can be handed on.
    bool fileIntact() const { return intact_; }
    // The reply is no longer wanted (RETR again, QUIT): the file is closed, and the rest of
    // the reply is read to find its end and dropped.
    void abandon();
    bool isAbandoned() const { return abandoned_; }
    // The reply will never come (a new connection): nothing more is read.
    void stop();
    // Where this reply is written: the file to open once it is complete.
    const QString& path() const { return path_; }
    // The status line as received (its first bytes), e.g. to show a cut "-ERR" reply.
    const QByteArray& replyLine() const { return reply_.statusLine(); }

private:
    QString path_;
    std::unique_ptr<FileSink> file_;
    MultiLineReply reply_;
    bool abandoned_ = false;
    bool overLimit_ = false;
    bool intact_ = false;
};
