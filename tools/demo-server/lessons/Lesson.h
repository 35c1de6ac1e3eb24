#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A lesson: a title and tasks, each ticked when a learner's dialogue on one connection has
// its steps in order (other commands may come between). Read from a plain text file in
// UTF-8 (see the shipped lessons):
//
//   # a comment; empty lines are left out
//   題名 削除と取り消し
//   課題 2番のメールに削除フラグをたてて、RSETで取り消す
//     DELE 2 => +OK
//     RSET => +OK
//
// A step is a command, with the arguments it must have (none: any), then "=>" and the
// status its reply must begin with, "+OK" or "-ERR". Commands are matched as the teacher's
// page shows them, so PASS is "PASS" and its argument is never compared.
struct Lesson {
    static constexpr qsizetype MaxFile = 64 * 1024;
    static constexpr int MaxTasks = 20;
    static constexpr int MaxSteps = 10;

    struct Step {
        QList<QByteArray> words; // the verb in capitals, then the arguments
        QByteArray status;       // "+OK" or "-ERR"
    };
    struct Task {
        QString title;
        QList<Step> steps;
    };

    QString title;
    QList<Task> tasks;

    // nullopt with the line at fault (Japanese) in `error`.
    static std::optional<Lesson> parse(const QByteArray& text, QString* error);

    // The mail every maildrop starts with, 「今日の課題」, and the one a learner gets who has
    // done every task, 「課題完了」.
    QByteArray todaysMail() const;
    QByteArray doneMail(const QByteArray& learner) const;
};

// One learner's ticks, and how far each task is on the connection under way.
class LessonProgress {
public:
    explicit LessonProgress(const Lesson* lesson = nullptr);

    // A new connection: steps begin again; ticks stay.
    void restart();
    // One command and the first line of its reply; true when it finished the last task not
    // done (the moment for 「課題完了」).
    bool feed(const QByteArray& command, const QByteArray& reply);

    bool done(int task) const { return done_.value(task); }
    bool allDone() const { return !done_.isEmpty() && !done_.contains(false); }

private:
    const Lesson* lesson_;
    QList<bool> done_;
    QList<int> step_;
};
