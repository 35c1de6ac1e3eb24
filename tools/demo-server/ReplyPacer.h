#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

// Hands replies to a writer in pieces of `chunkSize` octets with `delayMs` between two
// pieces, so that a learner sees how a client copes with a reply that arrives in parts.
// The pause is a timer: the event loop, and every other connection, goes on meanwhile.
// A chunk size of 0 writes every reply whole, at once.
class ReplyPacer : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;

    ReplyPacer(Writer writer, qsizetype chunkSize, int delayMs, QObject* parent = nullptr);

    // Queues the bytes behind everything sent before. The first piece is written at once
    // when no pause is running.
    void send(const QByteArray& bytes);
    // Octets queued and not yet handed to the writer.
    qsizetype pending() const { return queue_.size() - offset_; }

signals:
    // A piece was written by the timer, outside any call of send().
    void progressed();

private:
    void writeNext();

    Writer writer_;
    qsizetype chunkSize_;
    QTimer pause_;
    QByteArray queue_;
    qsizetype offset_ = 0;
};
