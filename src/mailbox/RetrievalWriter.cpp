#include "mailbox/RetrievalWriter.h"

void RetrievalWriter::start(const QString& path, qint64 limit)
{
    path_ = path;
    file_ = std::make_unique<FileSink>(path, limit);
    abandoned_ = false;
    overLimit_ = false;
    intact_ = false;
    reply_.start(file_.get());
}

RetrievalWriter::Step RetrievalWriter::feed(QByteArrayView chunk)
{
    Step step = reply_.feed(chunk);
    if (!step.errorText.isEmpty())
        overLimit_ = file_ && file_->overLimit();
    if (step.finished) {
        intact_ = file_ && file_->stillAtPath();
        file_.reset(); // the whole message is on disk before the file is handed on
    }
    return step;
}

void RetrievalWriter::abandon()
{
    reply_.dropBody();
    file_.reset();
    abandoned_ = true;
}

void RetrievalWriter::stop()
{
    reply_.stop();
    file_.reset();
}
