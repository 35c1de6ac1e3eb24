#include "Classroom.h"

#include "DemoServer.h"

#include <QDateTime>
#include <QJsonValue>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Lines said by a connection before it names its learner (CAPA, STLS, USER of no account),
// kept until it does.
constexpr qsizetype MaxUnnamedLines = 50;

QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// A header field's value on one line.
QString oneLine(QString value)
{
    value.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    return value.trimmed();
}

} // namespace

QByteArray encodedWords(const QString& text)
{
    bool plain = true;
    for (const QChar c : text)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (plain)
        return text.toLatin1();
    // RFC 2047 section 2: an encoded word is at most 75 characters; 45 octets of UTF-8 make
    // 60 of base64. A character is never cut between two words.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray one = text.mid(i, width).toUtf8();
        i += width - 1;
        if (chunk.size() + one.size() > 45)
            flush();
        chunk += one;
    }
    flush();
    return out;
}

Classroom::Classroom(Accounts* accounts, DemoServer* server) : accounts_(accounts), server_(server)
{
    for (const QByteArray& name : accounts->names())
        learners_[name].name = name;
}

const Classroom::Learner* Classroom::find(const QByteArray& name) const
{
    const auto found = learners_.find(name);
    return found == learners_.end() ? nullptr : &found->second;
}

QString Classroom::stateName(Pop3Session::State state)
{
    switch (state) {
    case Pop3Session::State::Authorization:
        return u"認証"_s;
    case Pop3Session::State::Transaction:
        return u"処理"_s;
    case Pop3Session::State::Update:
        return u"更新"_s;
    }
    return {};
}

QJsonObject Classroom::toJson(const Learner& learner)
{
    return QJsonObject{
        {u"name"_s, text(learner.name)},
        {u"connected"_s, learner.connections > 0},
        {u"connection"_s, learner.connection},
        {u"peer"_s, learner.peer},
        {u"state"_s, learner.connection == 0 ? QString() : stateName(learner.state)},
        {u"tls"_s, learner.tls},
        {u"commands"_s, learner.commands},
        {u"lastCommand"_s, text(learner.lastCommand)},
        {u"lastReply"_s, text(learner.lastReply)},
        {u"lock"_s, learner.holdsLock},
        {u"failedLogins"_s, learner.failedLogins},
    };
}

QJsonArray Classroom::toJson() const
{
    QJsonArray out;
    for (const auto& entry : learners_)
        out.append(toJson(entry.second));
    return out;
}

QJsonArray Classroom::dialogueJson(const Learner& learner)
{
    QJsonArray out;
    for (const QByteArray& line : learner.dialogue)
        out.append(text(line));
    return out;
}

Classroom::Learner* Classroom::learnerOf(int connection)
{
    const auto found = connections_.constFind(connection);
    if (found == connections_.cend() || found->learner.isEmpty())
        return nullptr;
    const auto learner = learners_.find(found->learner);
    return learner == learners_.end() ? nullptr : &learner->second;
}

void Classroom::changed(const Learner& learner) const
{
    if (listener_.changed)
        listener_.changed(learner);
}

void Classroom::say(Learner* learner, const QByteArray& line)
{
    learner->dialogue.push_back(line);
    while (qsizetype(learner->dialogue.size()) > MaxDialogueLines)
        learner->dialogue.pop_front();
    if (listener_.said)
        listener_.said(*learner, line);
}

void Classroom::opened(int connection, const QHostAddress& peer)
{
    Connection added;
    added.peer = peer.toString();
    connections_.insert(connection, added);
}

void Classroom::encrypted(int connection, const QString& protocol)
{
    const auto found = connections_.find(connection);
    if (found == connections_.end())
        return;
    found->tls = protocol;
    if (Learner* learner = learnerOf(connection)) {
        learner->tls = protocol;
        say(learner, "-- " + protocol.toUtf8() + " --");
        changed(*learner);
    }
}

void Classroom::answered(const SessionReport& report)
{
    const auto found = connections_.find(report.connection);
    if (found == connections_.end())
        return;
    Connection& connection = *found;
    const QByteArray lines[] = {"C: " + report.command, "S: " + report.reply};
    // A connection belongs to the learner it last named; lines said before that go to them.
    if (connection.learner != report.user && learners_.count(report.user) != 0) {
        if (Learner* before = learnerOf(report.connection)) {
            --before->connections;
            changed(*before);
        }
        connection.learner = report.user;
        Learner& learner = learners_[report.user];
        ++learner.connections;
        learner.connection = report.connection;
        learner.peer = connection.peer;
        learner.tls = connection.tls;
        say(&learner,
            "-- 接続 " + QByteArray::number(report.connection) + " (" + connection.peer.toUtf8() +
                (connection.tls.isEmpty() ? QByteArray() : ", " + connection.tls.toUtf8()) +
                ") --");
        for (const QByteArray& line : std::exchange(connection.early, {}))
            say(&learner, line);
    }
    Learner* learner = learnerOf(report.connection);
    if (!learner) {
        for (const QByteArray& line : lines)
            connection.early.push_back(line);
        while (qsizetype(connection.early.size()) > MaxUnnamedLines)
            connection.early.pop_front();
        return;
    }
    learner->connection = report.connection;
    learner->state = report.state;
    learner->tls = connection.tls;
    learner->holdsLock = report.holdsLock;
    learner->lastCommand = report.command;
    learner->lastReply = report.reply;
    ++learner->commands;
    learner->failedLogins += std::max(0, report.failedLogins - connection.failedLogins);
    connection.failedLogins = report.failedLogins;
    for (const QByteArray& line : lines)
        say(learner, line);
    changed(*learner);
}

void Classroom::closed(int connection)
{
    Learner* learner = learnerOf(connection);
    connections_.remove(connection);
    if (!learner)
        return;
    --learner->connections;
    if (learner->connection == connection)
        learner->holdsLock = false;
    say(learner, "-- 切断 " + QByteArray::number(connection) + " --");
    changed(*learner);
}

QStringList Classroom::sampleNames() const
{
    QStringList out;
    for (qsizetype i = 0; i < accounts_->store().count(); ++i)
        out.append(accounts_->store().at(i).origin);
    return out;
}

bool Classroom::deliverOctets(const QByteArray& to, const QString& origin,
                              const std::function<QByteArray(const QByteArray&)>& message,
                              QString* why)
{
    QList<QByteArray> names;
    if (to.isEmpty()) {
        for (const auto& entry : learners_)
            names.append(entry.first);
    } else if (learners_.count(to) != 0) {
        names.append(to);
    } else {
        *why = u"%1 という受講者はいません。"_s.arg(text(to));
        return false;
    }
    QStringList full;
    for (const QByteArray& name : names) {
        QString reason;
        if (!accounts_->deliver(accounts_->find(name), origin, message(name), &reason))
            full.append(text(name));
    }
    if (!full.isEmpty()) {
        *why = u"%1 のメールボックスがいっぱいか、メールが大きすぎて届けられませんでした。"_s.arg(
            full.join(u"、"_s));
        return false;
    }
    return true;
}

bool Classroom::deliver(const QByteArray& to, const QString& from, const QString& subject,
                        const QString& body, QString* why)
{
    const int number = ++delivered_;
    const QByteArray date = QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1();
    const QByteArray id = "<classroom-" + QByteArray::number(number) + '.' +
                          QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                          "@demo.quillon.invalid>";
    QString sender = oneLine(from);
    if (sender.isEmpty())
        sender = u"先生 <teacher@demo.quillon.invalid>"_s;
    const qsizetype angle = sender.indexOf(u'<');
    const QByteArray fromField =
        angle > 0 ? encodedWords(sender.left(angle).trimmed()) + ' ' + sender.mid(angle).toUtf8()
                  : encodedWords(sender);
    const QByteArray subjectField = encodedWords(oneLine(subject));
    const QByteArray bodyOctets = body.toUtf8();
    return deliverOctets(
        to, u"page-%1"_s.arg(number),
        [&](const QByteArray& name) {
            return "From: " + fromField + "\r\nTo: " + encodedWords(text(name)) +
                   "\r\nSubject: " + subjectField + "\r\nDate: " + date + "\r\nMessage-ID: " + id +
                   "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                   bodyOctets;
        },
        why);
}

bool Classroom::deliverSample(const QByteArray& to, const QString& sample, QString* why)
{
    const MailStore& store = accounts_->store();
    for (qsizetype i = 0; i < store.count(); ++i) {
        if (store.at(i).origin != sample)
            continue;
        QString reason;
        std::unique_ptr<MessageReader> reader = store.open(i, &reason);
        QByteArray octets;
        while (reader && octets.size() <= Accounts::MaxMessageOctets) {
            const QByteArray piece = reader->read(64 * 1024);
            if (piece.isEmpty())
                break;
            octets += piece;
        }
        if (!reader || octets.size() > Accounts::MaxMessageOctets) {
            *why = u"見本 %1 は読めないか、大きすぎて届けられません。"_s.arg(sample);
            return false;
        }
        return deliverOctets(
            to, sample, [&](const QByteArray&) { return octets; }, why);
    }
    *why = u"見本 %1 はありません。"_s.arg(sample);
    return false;
}

bool Classroom::reset(const QByteArray& name, QString* why)
{
    Accounts::Account* account = accounts_->find(name);
    if (!account || learners_.count(name) == 0) {
        *why = u"%1 という受講者はいません。"_s.arg(text(name));
        return false;
    }
    if (account->locked)
        endSession(name, why);
    // Ending a session unlocks its maildrop at once, before its socket closes.
    if (!accounts_->reset(account)) {
        *why = u"%1 のセッションがメールボックスを使っているため、リセットできませんでした。"_s.arg(
            text(name));
        return false;
    }
    Learner& learner = learners_[name];
    say(&learner, "-- メールボックスをリセットしました --");
    changed(learner);
    return true;
}

bool Classroom::endSession(const QByteArray& name, QString* why)
{
    // Collected first: an ending connection may close, and leave connections_, at once.
    QList<int> ids;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (it->learner == name)
            ids.append(it.key());
    }
    bool ended = false;
    for (const int id : std::as_const(ids))
        ended = server_->endSession(id, "the teacher ended this session") || ended;
    if (!ended)
        *why = u"%1 は接続していません。"_s.arg(text(name));
    return ended;
}
