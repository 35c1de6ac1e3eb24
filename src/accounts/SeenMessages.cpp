#include "accounts/SeenMessages.h"

#include "accounts/RegularFile.h"
#include "common/FileReplacement.h"
#include "common/ProgramDirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QByteArray accountKey = "account=";

// A unique id as RFC 1939 allows it, at most 70 octets: a line and its end.
constexpr qsizetype LongestLine = 72;

QByteArray header(const QString& account)
{
    return accountKey + account.toUtf8() + '\n';
}

} // namespace

SeenMessageFiles::SeenMessageFiles(QString dataDir) : dataDir_(std::move(dataDir)) {}

QString SeenMessageFiles::folder() const
{
    return dataDir_ + u"/seen-messages"_s;
}

QString SeenMessageFiles::pathOf(const QString& account) const
{
    const QByteArray hash = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
    return folder() + u'/' + QString::fromLatin1(hash.toHex().first(32)) + u".txt"_s;
}

QByteArrayList SeenMessageFiles::load(const QString& account)
{
    const QByteArray head = header(account);
    const RegularFile file = RegularFile::read(pathOf(account), head.size() + MaxIds * LongestLine);
    // Another account's file under the same name, or none of ours, says nothing of this one.
    if (file.status != RegularFile::Read || !file.content.startsWith(head))
        return {};
    QByteArrayList ids;
    for (const QByteArray& line : file.content.sliced(head.size()).split('\n')) {
        if (!line.isEmpty() && ids.size() < MaxIds)
            ids.append(line);
    }
    return ids;
}

int SeenMessageFiles::save(const QString& account, const QByteArrayList& ids)
{
    makePrivateFolder(folder());
    QByteArray content = header(account);
    const qsizetype kept = std::min(ids.size(), MaxIds);
    content.reserve(content.size() + kept * LongestLine);
    for (qsizetype i = 0; i < kept; ++i)
        content += ids[i] + '\n';
    const QString path = pathOf(account);
    if (const int error = replaceFile(path, content, 0600))
        return error;
    removeOldest(path);
    return 0;
}

void SeenMessageFiles::removeOldest(const QString& kept) const
{
    QFileInfoList files =
        QDir(folder()).entryInfoList({u"*.txt"_s}, QDir::Files | QDir::NoSymLinks, QDir::Time);
    // Newest first: the accounts saved longest ago are at the end.
    for (qsizetype i = MaxAccounts; i < files.size(); ++i) {
        if (files[i].absoluteFilePath() != QFileInfo(kept).absoluteFilePath())
            QFile::remove(files[i].absoluteFilePath());
    }
}
