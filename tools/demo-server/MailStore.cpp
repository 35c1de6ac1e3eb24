#include "MailStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// Pieces read from a file at a time: while counting at start, and for the readers.
constexpr qsizetype FilePiece = 64 * 1024;

qint64 lineEndsIn(QByteArrayView octets)
{
    return std::count(octets.begin(), octets.end(), '\n');
}

class MemoryReader : public MessageReader {
public:
    explicit MemoryReader(QByteArray octets) : octets_(std::move(octets)) {}
    QByteArray read(qsizetype max) override
    {
        QByteArray piece = octets_.mid(pos_, max);
        pos_ += piece.size();
        return piece;
    }

private:
    QByteArray octets_;
    qsizetype pos_ = 0;
};

// Reads no further than the size counted at start, so that a file that grew since is
// still sent as it was counted.
class FileReader : public MessageReader {
public:
    FileReader(std::unique_ptr<QFile> file, qint64 size) : file_(std::move(file)), left_(size) {}
    QByteArray read(qsizetype max) override
    {
        QByteArray out;
        while (out.isEmpty() && !done_) {
            qint64 got = 0;
            if (left_ > 0) {
                buffer_.resize(qMin<qint64>(qMax<qsizetype>(max, 1), left_));
                got = file_->read(buffer_.data(), buffer_.size());
            }
            if (got <= 0) {
                // The end, or a file cut short since: the message ends with its line.
                lineEnds_.finish(&out);
                done_ = true;
                break;
            }
            left_ -= got;
            lineEnds_.append(QByteArrayView(buffer_.constData(), got), &out);
        }
        return out;
    }

private:
    std::unique_ptr<QFile> file_;
    qint64 left_;
    QByteArray buffer_;
    LineEnds lineEnds_;
    bool done_ = false;
};

} // namespace

void LineEnds::append(QByteArrayView in, QByteArray* out)
{
    if (in.isEmpty())
        return;
    const char* begin = in.data();
    const char* end = begin + in.size();
    const char* copied = begin;
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr; ++at) {
        const bool crBefore = at > begin ? at[-1] == '\r' : afterCr_;
        if (!crBefore) {
            out->append(copied, at - copied);
            out->append('\r');
            copied = at;
        }
    }
    out->append(copied, end - copied);
    afterCr_ = end[-1] == '\r';
    lineOpen_ = end[-1] != '\n';
}

void LineEnds::finish(QByteArray* out) const
{
    if (lineOpen_)
        out->append("\r\n");
}

QByteArray MailStore::withCrLfLineEnds(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    LineEnds lineEnds;
    lineEnds.append(bytes, &out);
    lineEnds.finish(&out);
    return out;
}

void MailStore::add(Message m, const QByteArray& hash)
{
    addWithUid(std::move(m), hash.toHex().left(24));
}

void MailStore::addWithUid(Message m, const QByteArray& base)
{
    m.uid = base;
    for (int n = 2; uids_.contains(m.uid); ++n)
        m.uid = base + '-' + QByteArray::number(n);
    uids_.insert(m.uid);
    messages_.append(std::move(m));
}

void MailStore::adopt(const MailStore& other)
{
    for (Message m : other.messages_) {
        m.delivered = true;
        m.storedAt = m.path;
        const QByteArray base = m.uid;
        addWithUid(std::move(m), base);
    }
}

void MailStore::append(const QString& origin, const QByteArray& bytes, const QString& storedAt)
{
    Message m;
    m.storedAt = storedAt;
    m.octets = withCrLfLineEnds(bytes);
    m.size = m.octets.size();
    m.lines = lineEndsIn(m.octets);
    m.origin = origin;
    m.delivered = true;
    const QByteArray hash = QCryptographicHash::hash(m.octets, QCryptographicHash::Sha1);
    add(std::move(m), hash);
}

void MailStore::prepend(const QString& origin, const QByteArray& bytes)
{
    append(origin, bytes);
    messages_.last().delivered = false;
    messages_.move(messages_.size() - 1, 0);
}

void MailStore::removeAt(qsizetype index)
{
    uids_.remove(messages_.at(index).uid);
    messages_.removeAt(index);
}

MailStore MailStore::fromMessages(const QList<QPair<QString, QByteArray>>& messages)
{
    MailStore store;
    for (const auto& [origin, bytes] : messages) {
        Message m;
        m.octets = withCrLfLineEnds(bytes);
        m.size = m.octets.size();
        m.lines = lineEndsIn(m.octets);
        m.origin = origin;
        const QByteArray hash = QCryptographicHash::hash(m.octets, QCryptographicHash::Sha1);
        store.add(std::move(m), hash);
    }
    return store;
}

MailStore MailStore::builtIn()
{
    const QDir dir(QStringLiteral(":/mailbox"));
    QList<QPair<QString, QByteArray>> messages;
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        const bool opened = file.open(QIODevice::ReadOnly);
        Q_ASSERT(opened);
        messages.append({name, opened ? file.readAll() : QByteArray()});
    }
    return fromMessages(messages);
}

std::optional<MailStore> MailStore::fromDirectory(const QString& path, QString* error)
{
    const QDir dir(path);
    if (!dir.exists()) {
        *error = QStringLiteral("the folder %1 does not exist").arg(path);
        return std::nullopt;
    }
    MailStore store;
    const QStringList names =
        dir.entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Readable, QDir::Name);
    QByteArray raw(FilePiece, Qt::Uninitialized);
    QByteArray piece;
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return std::nullopt;
        }
        Message m;
        m.path = file.fileName();
        m.origin = name;
        m.modified = QFileInfo(file).lastModified();
        // The octets as they will be sent, counted and hashed without keeping them.
        QCryptographicHash hash(QCryptographicHash::Sha1);
        LineEnds lineEnds;
        for (;;) {
            const qint64 got = file.read(raw.data(), raw.size());
            if (got < 0) {
                *error =
                    QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
                return std::nullopt;
            }
            piece.clear();
            if (got == 0)
                lineEnds.finish(&piece);
            else
                lineEnds.append(QByteArrayView(raw.constData(), got), &piece);
            m.fileSize += got;
            m.size += piece.size();
            m.lines += lineEndsIn(piece);
            hash.addData(piece);
            if (got == 0)
                break;
        }
        store.add(std::move(m), hash.result());
    }
    return store;
}

std::unique_ptr<MessageReader> MailStore::open(qsizetype index, QString* error) const
{
    const Message& m = messages_.at(index);
    if (m.path.isEmpty())
        return std::make_unique<MemoryReader>(m.octets);
    auto file = std::make_unique<QFile>(m.path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot read %1: %2").arg(m.origin, file->errorString());
        return nullptr;
    }
    const QFileInfo now(*file);
    if (now.size() != m.fileSize || now.lastModified() != m.modified) {
        *error = QStringLiteral("%1 has changed since the server started; restart it to serve "
                                "the file as it is now")
                     .arg(m.origin);
        return nullptr;
    }
    return std::make_unique<FileReader>(std::move(file), m.fileSize);
}
