#include "Classroom.h"

#include "ComposedMail.h"
#include "DemoServer.h"

#include <QJsonValue>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Commands of a connection before it names its learner (CAPA, STLS, USER of no account),
// kept until it does: they are that learner's, for the dialogue and the lesson alike.
constexpr qsizetype MaxUnnamedCommands = 25;

QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

Classroom::Classroom(Accounts* accounts, DemoServer* server, const Lesson* lesson)
    : accounts_(accounts), server_(server), lesson_(lesson)
{
    for (const QByteArray& name : accounts->names()) {
        Learner& learner = learners_[name];
        learner.name = name;
        learner.progress = LessonProgress(lesson);
    }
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

QJsonObject Classroom::toJson(const Learner& learner) const
{
    QJsonArray tasks;
    for (int i = 0; lesson_ && i < lesson_->tasks.size(); ++i)
        tasks.append(QJsonObject{{u"number"_s, i + 1},
                                 {u"title"_s, lesson_->tasks[i].title},
                                 {u"done"_s, learner.progress.done(i)}});
    return QJsonObject{
        {u"tasks"_s, tasks},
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
        learner.progress.restart();
        for (const auto& [command, reply] : std::exchange(connection.early, {}))
            record(&learner, command, reply);
    }
    Learner* learner = learnerOf(report.connection);
    if (!learner) {
        connection.early.emplace_back(report.command, report.reply);
        while (qsizetype(connection.early.size()) > MaxUnnamedCommands)
            connection.early.pop_front();
        return;
    }
    learner->connection = report.connection;
    learner->state = report.state;
    learner->tls = connection.tls;
    learner->holdsLock = report.holdsLock;
    learner->lastCommand = report.command;
    learner->lastReply = report.reply;
    learner->failedLogins += std::max(0, report.failedLogins - connection.failedLogins);
    connection.failedLogins = report.failedLogins;
    record(learner, report.command, report.reply);
    changed(*learner);
}

void Classroom::record(Learner* learner, const QByteArray& command, const QByteArray& reply)
{
    ++learner->commands;
    say(learner, "C: " + command);
    say(learner, "S: " + reply);
    if (learner->progress.feed(command, reply)) {
        QString why;
        say(learner, accounts_->deliver(accounts_->find(learner->name), u"done"_s,
                                        lesson_->doneMail(learner->name), &why)
                         ? QByteArrayLiteral("-- 課題完了: メールを届けました --")
                         : "-- 課題完了: メールを届けられませんでした: " + why.toUtf8() + " --");
    }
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
    const QString sender =
        from.trimmed().isEmpty() ? u"先生 <teacher@demo.quillon.invalid>"_s : from;
    return deliverOctets(
        to, u"page-%1"_s.arg(++delivered_),
        [&](const QByteArray& name) { return composedMail(sender, text(name), subject, body); },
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
