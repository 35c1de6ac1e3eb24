#include "ui/TrustedServers.h"

#include "accounts/RegularFile.h"
#include "common/FileLock.h"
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
    const QString dir = QFileInfo(path_).absolutePath();
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            return false;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Two windows trusting at once: each reads what the other wrote, and no line is lost.
    const FileLock lock(path_);
    if (!lock.held())
        return false;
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
    // Written whole and renamed over the old one (mode 0600 from the start), so that a crash
    // never leaves half a file and the file is never open to others, not for a moment.
    return replaceFile(path_, content, 0600) == 0;
}

QString TrustedServers::whyNotBelieved() const
{
    const RegularFile file = RegularFile::read(path_, 0);
    const QString list = u"信頼した証明書の一覧「%1」"_s.arg(path_);
    const QString word = shellWord(path_);
    QString why;
    QString mend;
    switch (file.status) {
    case RegularFile::Missing:
        return QString();
    case RegularFile::Directory:
        why = list + u"はフォルダになっているため使いません。"_s;
        mend = u"「%1」を取り除いてから"_s.arg(path_);
        break;
    case RegularFile::NotRegular:
        why = list + u"は通常のファイルではないため使いません。"_s;
        mend = u"「%1」を取り除いてから"_s.arg(path_);
        break;
    case RegularFile::Unreadable:
        why = list + u"を読み込めません。"_s;
        mend = u"読み取りの権限を確かめてから"_s;
        break;
    case RegularFile::Read:
        if (file.info.st_uid != ::geteuid()) {
            why = list + u"は、ほかのユーザ（%1）の持ち物になっているため使いません。"_s.arg(
                             userName(file.info.st_uid));
            mend =
                u"「sudo chown %1 %2」で直してから"_s.arg(shellWord(userName(::geteuid())), word);
        } else if ((file.info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = list +
                  u"は、ほかのユーザにも書き込みを許す設定（%1）になっているため使いません。"_s.arg(
                      QString::number(file.info.st_mode & 07777, 8).rightJustified(4, u'0'));
            mend = u"「chmod 600 %1」で直してから"_s.arg(word);
        } else {
            return QString();
        }
        break;
    }
    return why +
           u"この一覧がなければ、前に信頼したサーバの証明書が変わったことに気づけないため、接続し"
           u"ません。"_s +
           mend + u"、接続し直してください。"_s;
}
