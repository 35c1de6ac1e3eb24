#include "Accounts.h"

#include "Pop3Session.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace {

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    Q_UNUSED(text)
    return !utf8.hasError();
}

} // namespace

Accounts::Accounts(const MailStore* store, const QList<Credentials>& credentials) : store_(store)
{
    for (const Credentials& c : credentials) {
        Account& account = accounts_[c.user];
        account.password = c.password;
        account.drop = *store;
        account.removed = QList<bool>(store->count(), false);
    }
}

QList<QByteArray> Accounts::names() const
{
    QList<QByteArray> out;
    for (const auto& entry : accounts_)
        out.append(entry.first);
    return out;
}

void Accounts::compact(Account* account)
{
    if (account->locked)
        return;
    for (qsizetype i = account->removed.size() - 1; i >= 0; --i) {
        if (account->removed[i]) {
            if (const QString file = account->drop.at(i).storedAt; !file.isEmpty())
                QFile::remove(file);
            account->drop.removeAt(i);
            account->removed.removeAt(i);
        }
    }
}

bool Accounts::deliver(Account* account, const QString& origin, const QByteArray& message,
                       QString* why)
{
    compact(account);
    const QByteArray octets = MailStore::withCrLfLineEnds(message);
    if (octets.size() > MaxMessageOctets) {
        *why = QStringLiteral("the message is larger than %1 octets").arg(MaxMessageOctets);
        return false;
    }
    qsizetype count = 0;
    qint64 held = octets.size();
    for (qsizetype i = 0; i < account->drop.count(); ++i) {
        const MailStore::Message& m = account->drop.at(i);
        if (m.delivered && !account->removed[i]) {
            ++count;
            held += m.size;
        }
    }
    if (count >= MaxDelivered || held > MaxDeliveredOctets) {
        *why = QStringLiteral("the maildrop is full (at most %1 delivered messages, %2 octets)")
                   .arg(MaxDelivered)
                   .arg(MaxDeliveredOctets);
        return false;
    }
    QString storedAt;
    if (!account->folder.isEmpty()) {
        // Written whole under another name and renamed: a crash leaves no half message.
        storedAt =
            QDir(account->folder)
                .filePath(QStringLiteral("%1.eml").arg(account->nextFile, 6, 10, QLatin1Char('0')));
        QSaveFile file(storedAt);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(octets) != octets.size() || !file.commit()) {
            *why = QStringLiteral("cannot write %1: %2").arg(storedAt, file.errorString());
            return false;
        }
        ++account->nextFile;
    }
    account->drop.append(origin, octets, storedAt);
    account->removed.append(false);
    return true;
}

void Accounts::unlock(Account* account)
{
    account->locked = false;
    compact(account);
}

QString Accounts::folderName(const QByteArray& name)
{
    return QString::fromLatin1(name.toPercentEncoding(QByteArray(), "."));
}

bool Accounts::useStore(const QString& dir, QString* error)
{
    constexpr QFileDevice::Permissions OwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto makeFolder = [&](const QString& path) {
        if (!QDir().mkpath(path) || !QFile::setPermissions(path, OwnerOnly)) {
            *error = QStringLiteral("cannot make the folder %1").arg(path);
            return false;
        }
        return true;
    };
    if (!makeFolder(dir))
        return false;
    for (auto& [name, account] : accounts_) {
        const QString folder = QDir(dir).filePath(folderName(name));
        if (!makeFolder(folder))
            return false;
        std::optional<MailStore> kept = MailStore::fromDirectory(folder, error);
        if (!kept)
            return false;
        for (qsizetype i = 0; i < kept->count(); ++i)
            account.nextFile =
                std::max(account.nextFile, kept->at(i).origin.section(u'.', 0, 0).toInt() + 1);
        account.drop.adopt(*kept);
        account.removed.resize(account.drop.count(), false);
        account.folder = folder;
    }
    return true;
}

bool Accounts::reset(Account* account)
{
    if (account->locked)
        return false;
    for (qsizetype i = 0; i < account->drop.count(); ++i) {
        if (const QString file = account->drop.at(i).storedAt; !file.isEmpty())
            QFile::remove(file);
    }
    account->drop = *store_;
    account->removed = QList<bool>(store_->count(), false);
    return true;
}

Accounts::Account* Accounts::find(const QByteArray& name)
{
    const auto found = accounts_.find(name);
    return found == accounts_.end() ? nullptr : &found->second;
}

std::optional<QList<Credentials>> Accounts::parseUsers(const QByteArray& text, QString* error)
{
    // "USER " or "PASS " and CR LF around it must fit a command line.
    constexpr qsizetype MaxField = Pop3Session::MaxCommandLine - 7;
    QList<Credentials> out;
    const QList<QByteArray> lines =
        (text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        auto fail = [&](const QString& why) {
            *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return std::nullopt;
        };
        if (!isUtf8(line))
            return fail(QStringLiteral("not UTF-8"));
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0 || blank + 1 == line.size())
            return fail(
                QStringLiteral("wants a name, a blank and a password, like \"ann secret\""));
        Credentials c{line.left(blank), line.mid(blank + 1)};
        if (c.user.size() > MaxField || c.password.size() > MaxField)
            return fail(QStringLiteral("a name or password longer than %1 octets does not fit "
                                       "a command line")
                            .arg(MaxField));
        for (qsizetype j = 0; j < out.size(); ++j) {
            if (out[j].user == c.user)
                return fail(QStringLiteral("%1 is there already").arg(QString::fromUtf8(c.user)));
        }
        out.append(std::move(c));
    }
    return out;
}
