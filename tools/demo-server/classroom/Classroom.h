#pragma once

#include "Accounts.h"
#include "SessionObserver.h"
#include "lessons/Lesson.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <utility>

class DemoServer;

// The learners of a classroom as the teacher sees them: one per account, with what their
// connections do, fed by the server as a SessionObserver. It also carries out the teacher's
// actions on a learner's maildrop and session. Everything it shows is safe to show: the
// commands come masked, and no password is ever part of it.
class Classroom : public SessionObserver {
public:
    // Lines of a learner's dialogue kept for the page: the last ones, so that a learner who
    // sends without end costs no more than this.
    static constexpr qsizetype MaxDialogueLines = 500;

    struct Learner {
        QByteArray name;
        int connections = 0; // open now
        int connection = 0;  // the latest, 0 before any
        QString peer;        // its address
        Pop3Session::State state = Pop3Session::State::Authorization;
        QString tls;      // "TLSv1.3", empty in the clear
        int commands = 0; // answered, over all its connections
        QByteArray lastCommand;
        QByteArray lastReply;
        bool holdsLock = false;
        int failedLogins = 0; // over all its connections
        std::deque<QByteArray> dialogue;
        LessonProgress progress;
    };

    // A learner changed (its summary), or one more line of its dialogue was said.
    struct Listener {
        std::function<void(const Learner&)> changed;
        std::function<void(const Learner&, const QByteArray& line)> said;
    };

    // `lesson` (kept by the caller) is the one whose tasks are ticked; nullptr for none.
    Classroom(Accounts* accounts, DemoServer* server, const Lesson* lesson = nullptr);

    void setListener(Listener listener) { listener_ = std::move(listener); }

    const std::map<QByteArray, Learner>& learners() const { return learners_; }
    const Learner* find(const QByteArray& name) const;

    // The messages the server started with, by name: what the page offers as samples.
    QStringList sampleNames() const;

    // A message written on the page, made into one (UTF-8, its subject and sender's name as
    // RFC 2047 words), for `to` (a learner's name, or empty for all). False with the reason
    // (Japanese, for the page) when no learner has that name or a maildrop is full.
    bool deliver(const QByteArray& to, const QString& from, const QString& subject,
                 const QString& body, QString* why);
    bool deliverSample(const QByteArray& to, const QString& sample, QString* why);
    // A maildrop back to how the server started; a session that holds it is ended first.
    bool reset(const QByteArray& name, QString* why);
    bool endSession(const QByteArray& name, QString* why);

    // The page's view of one learner and of all of them.
    QJsonObject toJson(const Learner& learner) const;
    QJsonArray toJson() const;
    static QJsonArray dialogueJson(const Learner& learner);
    static QString stateName(Pop3Session::State state);

    // SessionObserver
    void opened(int connection, const QHostAddress& peer) override;
    void encrypted(int connection, const QString& protocol) override;
    void answered(const SessionReport& report) override;
    void closed(int connection) override;

private:
    struct Connection {
        QString peer;
        QString tls;
        QByteArray learner; // empty until it names one
        int failedLogins = 0;
        std::deque<std::pair<QByteArray, QByteArray>> early; // commands and replies before
    };
    Learner* learnerOf(int connection);
    void say(Learner* learner, const QByteArray& line);
    // One command of the learner's and its reply: the dialogue, the count, the lesson.
    void record(Learner* learner, const QByteArray& command, const QByteArray& reply);
    void changed(const Learner& learner) const;
    bool deliverOctets(const QByteArray& to, const QString& origin,
                       const std::function<QByteArray(const QByteArray&)>& message, QString* why);

    Accounts* accounts_;
    DemoServer* server_;
    const Lesson* lesson_;
    std::map<QByteArray, Learner> learners_;
    QHash<int, Connection> connections_;
    Listener listener_;
    int delivered_ = 0;
};
