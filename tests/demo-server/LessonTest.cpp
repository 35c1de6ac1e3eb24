// Lessons: the file format with its errors, the shipped lessons, the ticks as a dialogue
// goes, and the two mails.
#include "lessons/Lesson.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Sample = "# a comment\n"
                          "題名 削除と取り消し\n"
                          "\n"
                          "課題 2番に印をつけて、RSETで取り消す\r\n"
                          "  DELE 2 => +OK\n"
                          "\tRSET => +OK\n"
                          "課題 APOPでログインする\n"
                          "  apop => +OK\n";

} // namespace

class LessonTest : public QObject {
    Q_OBJECT

private slots:
    void parses();
    void refuses_data();
    void refuses();
    void shippedLessonsParse();
    void ticks_data();
    void ticks();
    void mails();
};

void LessonTest::parses()
{
    QString error;
    const std::optional<Lesson> lesson = Lesson::parse(Sample, &error);
    QVERIFY2(lesson, qPrintable(error));
    QCOMPARE(lesson->title, u"削除と取り消し"_s);
    QCOMPARE(lesson->tasks.size(), 2);
    QCOMPARE(lesson->tasks[0].title, u"2番に印をつけて、RSETで取り消す"_s);
    QCOMPARE(lesson->tasks[0].steps.size(), 2);
    QCOMPARE(lesson->tasks[0].steps[0].words, (QList<QByteArray>{"DELE", "2"}));
    QCOMPARE(lesson->tasks[0].steps[1].status, "+OK"_ba);
    QCOMPARE(lesson->tasks[1].steps[0].words, QList<QByteArray>{"APOP"});
}

void LessonTest::refuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("no title") << "課題 a\n  NOOP => +OK\n"_ba << u"「題名」の行がありません"_s;
    QTest::newRow("no task") << "題名 t\n"_ba << u"「課題」が一つもありません"_s;
    QTest::newRow("step before a task")
        << "題名 t\n  NOOP => +OK\n"_ba << u"2 行目: 手順の前に「課題」の行が要ります"_s;
    QTest::newRow("task without steps")
        << "題名 t\n課題 a\n"_ba << u"課題「a」に手順がありません"_s;
    QTest::newRow("unknown key")
        << "題名 t\nやること a\n"_ba
        << u"2 行目: 行は「題名」か「課題」で始めるか、字下げして手順を書いてください"_s;
    QTest::newRow("empty title") << "題名\n"_ba
                                 << u"1 行目: 「題名」のあとに空白と中身を書いてください"_s;
    QTest::newRow("step without arrow")
        << "題名 t\n課題 a\n  NOOP +OK\n"_ba
        << u"3 行目: 手順は「DELE 2 => +OK」のように、コマンドと => と +OK か -ERR で書いてください"_s;
    QTest::newRow("step with another status")
        << "題名 t\n課題 a\n  NOOP => OK\n"_ba
        << u"3 行目: 手順は「DELE 2 => +OK」のように、コマンドと => と +OK か -ERR で書いてください"_s;
    QTest::newRow("not UTF-8") << "題名 \xff\n"_ba << u"UTF-8 ではありません"_s;
    QTest::newRow("too large") << QByteArray(Lesson::MaxFile + 1, '#')
                               << u"課題のファイルが大きすぎます(65536 バイトまで)"_s;
    QByteArray many = "題名 t\n";
    for (int i = 0; i <= Lesson::MaxTasks; ++i)
        many += "課題 a\n  NOOP => +OK\n";
    QTest::newRow("too many tasks") << many << u"42 行目: 課題は 20 個までです"_s;
}

void LessonTest::refuses()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QString why;
    QVERIFY(!Lesson::parse(text, &why));
    QCOMPARE(why, error);
}

void LessonTest::shippedLessonsParse()
{
    const QDir dir(QStringLiteral(QUILLON_LESSONS_DIR));
    const QStringList names = dir.entryList({u"*.lesson"_s}, QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 3);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString error;
        const std::optional<Lesson> lesson = Lesson::parse(file.readAll(), &error);
        QVERIFY2(lesson, qPrintable(name + u": "_s + error));
        QVERIFY(lesson->tasks.size() >= 2);
    }
}

void LessonTest::ticks_data()
{
    QTest::addColumn<QList<QByteArrayList>>("connections"); // command, reply, ...
    QTest::addColumn<QList<bool>>("done");
    QTest::addColumn<bool>("finished");

    QTest::newRow("in order, others between")
        << QList<QByteArrayList>{{"USER ann", "+OK", "DELE 2", "+OK", "STAT", "+OK 5 10", "RSET",
                                  "+OK maildrop has"}}
        << QList<bool>{true, false} << false;
    QTest::newRow("wrong argument") << QList<QByteArrayList>{{"DELE 3", "+OK", "RSET", "+OK"}}
                                    << QList<bool>{false, false} << false;
    QTest::newRow("wrong reply") << QList<QByteArrayList>{{"DELE 2", "-ERR no such", "RSET", "+OK"}}
                                 << QList<bool>{false, false} << false;
    QTest::newRow("out of order") << QList<QByteArrayList>{{"RSET", "+OK", "DELE 2", "+OK"}}
                                  << QList<bool>{false, false} << false;
    QTest::newRow("split over two connections")
        << QList<QByteArrayList>{{"DELE 2", "+OK"}, {"RSET", "+OK"}} << QList<bool>{false, false}
        << false;
    QTest::newRow("all, over two connections")
        << QList<QByteArrayList>{{"APOP ann ****", "+OK ann's maildrop"},
                                 {"DELE 2", "+OK", "RSET", "+OK"}}
        << QList<bool>{true, true} << true;
}

void LessonTest::ticks()
{
    QFETCH(QList<QByteArrayList>, connections);
    QFETCH(QList<bool>, done);
    QFETCH(bool, finished);
    QString error;
    const std::optional<Lesson> lesson = Lesson::parse(Sample, &error);
    LessonProgress progress(&*lesson);
    int finishings = 0;
    for (const QByteArrayList& said : connections) {
        progress.restart();
        for (qsizetype i = 0; i + 1 < said.size(); i += 2)
            finishings += progress.feed(said[i], said[i + 1]) ? 1 : 0;
    }
    for (int t = 0; t < done.size(); ++t)
        QCOMPARE(progress.done(t), done[t]);
    QCOMPARE(progress.allDone(), finished);
    QCOMPARE(finishings, finished ? 1 : 0);
    // Once done, nothing finishes it again.
    if (finished)
        QVERIFY(!progress.feed("APOP ann ****", "+OK"));
}

void LessonTest::mails()
{
    QString error;
    const std::optional<Lesson> lesson = Lesson::parse(Sample, &error);
    const QByteArray today = lesson->todaysMail();
    QVERIFY(
        today.contains("\r\nSubject: =?UTF-8?B?" + u"今日の課題"_s.toUtf8().toBase64() + "?=\r\n"));
    QVERIFY(today.contains(
        u"  1. 2番に印をつけて、RSETで取り消す\n  2. APOPでログインする\n"_s.toUtf8()));
    const QByteArray done = lesson->doneMail("ann");
    QVERIFY(done.contains("\r\nTo: ann\r\n"));
    QVERIFY(
        done.contains("\r\nSubject: =?UTF-8?B?" + u"課題完了"_s.toUtf8().toBase64() + "?=\r\n"));
    QVERIFY(
        done.contains(u"ann さん、今日の課題「削除と取り消し」をすべて終えました。"_s.toUtf8()));
}

QTEST_APPLESS_MAIN(LessonTest)
#include "LessonTest.moc"
