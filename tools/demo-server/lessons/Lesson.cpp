#include "Lesson.h"

#include "ComposedMail.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

const QString TitleKey = u"題名"_s;
const QString TaskKey = u"課題"_s;
const QString Teacher = u"先生 <teacher@demo.quillon.invalid>"_s;

} // namespace

std::optional<Lesson> Lesson::parse(const QByteArray& text, QString* error)
{
    const auto fail = [&](int line, const QString& why) {
        *error = line > 0 ? u"%1 行目: %2"_s.arg(line).arg(why) : why;
        return std::nullopt;
    };
    if (text.size() > MaxFile)
        return fail(0, u"課題のファイルが大きすぎます(%1 バイトまで)"_s.arg(MaxFile));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString all = utf8(text);
    if (utf8.hasError())
        return fail(0, u"UTF-8 ではありません"_s);
    Lesson lesson;
    const QStringList lines = all.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const int number = i + 1;
        const bool indented = line.front().isSpace();
        if (!indented) {
            const QString key = trimmed.section(u' ', 0, 0, QString::SectionSkipEmpty);
            const QString value = trimmed.mid(key.size()).trimmed();
            if (value.isEmpty())
                return fail(number, u"「%1」のあとに空白と中身を書いてください"_s.arg(key));
            if (key == TitleKey) {
                lesson.title = value;
            } else if (key == TaskKey) {
                if (lesson.tasks.size() >= MaxTasks)
                    return fail(number, u"課題は %1 個までです"_s.arg(MaxTasks));
                lesson.tasks.append({value, {}});
            } else {
                return fail(number,
                            u"行は「題名」か「課題」で始めるか、字下げして手順を書いてください"_s);
            }
            continue;
        }
        if (lesson.tasks.isEmpty())
            return fail(number, u"手順の前に「課題」の行が要ります"_s);
        const qsizetype arrow = trimmed.indexOf(u"=>"_s);
        const QString status = arrow < 0 ? QString() : trimmed.mid(arrow + 2).trimmed();
        const QStringList words = trimmed.left(arrow).split(u' ', Qt::SkipEmptyParts);
        if (arrow < 0 || words.isEmpty() || (status != u"+OK"_s && status != u"-ERR"_s))
            return fail(
                number,
                u"手順は「DELE 2 => +OK」のように、コマンドと => と +OK か -ERR で書いてください"_s);
        Task& task = lesson.tasks.last();
        if (task.steps.size() >= MaxSteps)
            return fail(number, u"手順は一つの課題に %1 個までです"_s.arg(MaxSteps));
        Step step;
        for (const QString& word : words)
            step.words.append(word.toUtf8());
        step.words[0] = step.words[0].toUpper();
        step.status = status.toLatin1();
        task.steps.append(step);
    }
    if (lesson.title.isEmpty())
        return fail(0, u"「題名」の行がありません"_s);
    if (lesson.tasks.isEmpty())
        return fail(0, u"「課題」が一つもありません"_s);
    for (const Task& task : std::as_const(lesson.tasks)) {
        if (task.steps.isEmpty())
            return fail(0, u"課題「%1」に手順がありません"_s.arg(task.title));
    }
    return lesson;
}

QByteArray Lesson::todaysMail() const
{
    QString body =
        u"今日の課題: %1\n\n次の課題をやってみましょう。できた課題には、先生のページで印がつきます。\n\n"_s
            .arg(title);
    for (int i = 0; i < tasks.size(); ++i)
        body += u"  %1. %2\n"_s.arg(i + 1).arg(tasks[i].title);
    body += u"\nすべてできたら「課題完了」のメールが届きます。次にログインしたときに見えます。\n"_s;
    return composedMail(Teacher, u"learners"_s, u"今日の課題"_s, body);
}

QByteArray Lesson::doneMail(const QByteArray& learner) const
{
    QString body = u"%1 さん、今日の課題「%2」をすべて終えました。おつかれさまでした。\n\n"_s.arg(
        QString::fromUtf8(learner), title);
    for (int i = 0; i < tasks.size(); ++i)
        body += u"  ✔ %1. %2\n"_s.arg(i + 1).arg(tasks[i].title);
    return composedMail(Teacher, QString::fromUtf8(learner), u"課題完了"_s, body);
}

LessonProgress::LessonProgress(const Lesson* lesson) : lesson_(lesson)
{
    const qsizetype count = lesson ? lesson->tasks.size() : 0;
    done_ = QList<bool>(count, false);
    step_ = QList<int>(count, 0);
}

void LessonProgress::restart()
{
    step_.fill(0);
}

bool LessonProgress::feed(const QByteArray& command, const QByteArray& reply)
{
    if (!lesson_)
        return false;
    const QList<QByteArray> words = command.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    bool finished = false;
    for (int t = 0; t < lesson_->tasks.size(); ++t) {
        if (done_[t])
            continue;
        const Lesson::Step& step = lesson_->tasks[t].steps[step_[t]];
        bool matches = verb == step.words[0] && reply.startsWith(step.status);
        for (qsizetype w = 1; matches && w < step.words.size(); ++w)
            matches = words.value(w) == step.words[w];
        if (!matches)
            continue;
        if (++step_[t] == lesson_->tasks[t].steps.size()) {
            done_[t] = true;
            finished = allDone();
        }
    }
    return finished;
}
