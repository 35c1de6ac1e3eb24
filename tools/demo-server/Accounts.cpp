#include "Accounts.h"

#include "Pop3Session.h"

#include <QStringDecoder>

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
        account.removed = QList<bool>(store->count(), false);
    }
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
