#include "ReplyPacer.h"

ReplyPacer::ReplyPacer(Writer writer, qsizetype chunkSize, int delayMs, QObject* parent)
    : QObject(parent), writer_(std::move(writer)), chunkSize_(chunkSize)
{
    pause_.setSingleShot(true);
    pause_.setInterval(delayMs);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (pending() > 0) {
            writeNext();
            emit progressed();
        }
    });
}

void ReplyPacer::send(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (chunkSize_ <= 0) {
        writer_(bytes);
        return;
    }
    queue_ += bytes;
    if (!pause_.isActive())
        writeNext();
}

void ReplyPacer::writeNext()
{
    const qsizetype n = qMin(chunkSize_, pending());
    const QByteArray piece = queue_.mid(offset_, n);
    offset_ += n;
    if (offset_ == queue_.size()) {
        queue_.clear();
        offset_ = 0;
    } else if (offset_ > 1024 * 1024) {
        // Keep the queue from holding everything already written of a long reply.
        queue_.remove(0, offset_);
        offset_ = 0;
    }
    // The pause also follows the last piece, so that the next reply waits its turn too.
    pause_.start();
    writer_(piece);
}
