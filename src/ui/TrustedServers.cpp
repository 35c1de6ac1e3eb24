#include "ui/TrustedServers.h"

#include "accounts/RegularFile.h"
#include "common/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The lines of the file when it may be believed and rewritten: it is missing (no line yet),
// or a plain file of the user's own that nobody else may write.
std::optional<QList<QByteArray>> believedLines(const QString& path)
{
    const RegularFile file = RegularFile::read(path);
    if (file.status == RegularFile::Missing)
        return QList<QByteArray>();
    if (file.status != RegularFile::Read || file.info.st_uid != ::geteuid() ||
        (file.info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    QList<QByteArray> lines = file.content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line break
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// The server a line is for, and its fingerprint.
QList<QByteArray> fieldsOf(const QByteArray& line)
{
    return line.simplified().split(' ');
}

} // namespace

TrustedServers::TrustedServers(QString path) : path_(std::move(path)) {}

QString TrustedServers::besideKeyFile(const QString& keyPath)
{
    return QFileInfo(keyPath).path() + u"/trusted-servers"_s;
}

QString TrustedServers::serverName(const QString& host, quint16 port)
{
    const QString name = host.toLower();
    return (name.contains(u':') ? u'[' + name + u']' : name) + u':' + QString::number(port);
}

std::optional<QString> TrustedServers::fingerprint(const QString& server) const
{
    const std::optional<QList<QByteArray>> lines = believedLines(path_);
    if (!lines)
        return std::nullopt;
    const QByteArray name = server.toUtf8();
    for (const QByteArray& line : *lines) {
        const QList<QByteArray> fields = fieldsOf(line);
        if (fields.size() >= 2 && fields[0] == name)
            return QString::fromUtf8(fields[1]);
    }
    return std::nullopt;
}

bool TrustedServers::trust(const QString& server, const QString& fingerprint)
{
    const std::optional<QList<QByteArray>> lines = believedLines(path_);
    if (!lines)
        return false; // never rewrite what someone else may have put there
    const QByteArray name = server.toUtf8();
    QByteArray content;
    for (const QByteArray& line : *lines) {
        if (fieldsOf(line).value(0) != name)
            content += line + '\n';
    }
    content += name + ' ' + fingerprint.toUtf8() + '\n';

    const QString dir = QFileInfo(path_).absolutePath();
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            return false;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Written whole and renamed over the old one (mode 0600 from the start), so that a crash
    // never leaves half a file and the file is never open to others, not for a moment.
    return replaceFile(path_, content, 0600) == 0;
}
