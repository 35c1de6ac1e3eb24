#include "MailStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

MailStore MailStore::fromMessages(const QList<QPair<QString, QByteArray>>& messages)
{
    MailStore store;
    QSet<QByteArray> uids;
    for (const auto& [origin, bytes] : messages) {
        Message m;
        m.octets = withCrLfLineEnds(bytes);
        m.origin = origin;
        // The content decides the id, so it stays the same from one run to the next; two
        // equal files still need two different ids.
        const QByteArray base =
            QCryptographicHash::hash(m.octets, QCryptographicHash::Sha1).toHex().left(24);
        m.uid = base;
        for (int n = 2; uids.contains(m.uid); ++n)
            m.uid = base + '-' + QByteArray::number(n);
        uids.insert(m.uid);
        store.messages_.append(std::move(m));
    }
    return store;
}

MailStore MailStore::builtIn()
{
    QString error;
    auto store = fromDirectory(QStringLiteral(":/mailbox"), &error);
    Q_ASSERT(store);
    return store ? *store : MailStore();
}

std::optional<MailStore> MailStore::fromDirectory(const QString& path, QString* error)
{
    const QDir dir(path);
    if (!dir.exists()) {
        *error = QStringLiteral("the folder %1 does not exist").arg(path);
        return std::nullopt;
    }
    QList<QPair<QString, QByteArray>> messages;
    const QStringList names =
        dir.entryList({QStringLiteral("*.eml")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return std::nullopt;
        }
        messages.append({name, file.readAll()});
    }
    return fromMessages(messages);
}

QByteArray MailStore::withCrLfLineEnds(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    char previous = 0;
    for (const char c : bytes) {
        if (c == '\n' && previous != '\r')
            out += '\r';
        out += c;
        previous = c;
    }
    if (!out.isEmpty() && !out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}
