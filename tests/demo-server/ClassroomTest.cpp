// The classroom as the page sees it, fed reports as the server gives them, and the teacher's
// deliveries into the maildrops.
#include "classroom/Classroom.h"
#include "ComposedMail.h"
#include "ServerOptions.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

SessionReport report(int connection, const QByteArray& user, const QByteArray& command,
                     const QByteArray& reply, Pop3Session::State state, bool lock = false,
                     int failures = 0)
{
    return SessionReport{connection, user, state, lock, failures, command, reply};
}

} // namespace

class ClassroomTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void followsALearnersConnections();
    void keepsTheLinesBeforeTheName();
    void boundsTheDialogue();
    void countsFailedLoginsOfTheNamedLearner();
    void delivers_data();
    void delivers();
    void refusesWhatDoesNotFit();
    void encodesWords_data();
    void encodesWords();
    void ticksTheLessonAndMailsTheEnd();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();

private:
    std::unique_ptr<MailStore> store_;
    std::unique_ptr<Accounts> accounts_;
    std::unique_ptr<Classroom> classroom_;
    QList<QByteArray> changes_;
};

void ClassroomTest::init()
{
    store_ = std::make_unique<MailStore>(
        MailStore::fromMessages({{u"one.eml"_s, "Subject: one\r\n\r\nbody\r\n"}}));
    accounts_ =
        std::make_unique<Accounts>(store_.get(), QList<Credentials>{{"ann", "a"}, {"bob", "b"}});
    classroom_ = std::make_unique<Classroom>(accounts_.get(), nullptr);
    changes_.clear();
    classroom_->setListener(
        {[this](const Classroom::Learner& l) { changes_.append(l.name); }, nullptr});
}

void ClassroomTest::followsALearnersConnections()
{
    using S = Pop3Session::State;
    classroom_->opened(1, QHostAddress(QHostAddress::LocalHost));
    classroom_->encrypted(1, u"TLSv1.3"_s);
    classroom_->answered(report(1, "ann", "USER ann", "+OK", S::Authorization));
    classroom_->answered(report(1, "ann", "PASS ****", "+OK ann's maildrop", S::Transaction, true));
    const Classroom::Learner* ann = classroom_->find("ann");
    QCOMPARE(ann->connections, 1);
    QCOMPARE(ann->tls, u"TLSv1.3"_s);
    QCOMPARE(ann->commands, 2);
    QCOMPARE(ann->lastCommand, "PASS ****"_ba);
    QVERIFY(ann->holdsLock);
    QCOMPARE(classroom_->toJson(*ann).value(u"state"_s).toString(), u"処理"_s);
    QCOMPARE(changes_, (QList<QByteArray>{"ann", "ann"}));
    classroom_->closed(1);
    QCOMPARE(ann->connections, 0);
    QVERIFY(!ann->holdsLock);
    QCOMPARE(classroom_->find("bob")->commands, 0);
}

void ClassroomTest::keepsTheLinesBeforeTheName()
{
    // CAPA before USER: the line is the learner's once a name says whose connection it is.
    classroom_->opened(3, QHostAddress(QHostAddress::LocalHost));
    classroom_->answered(
        report(3, {}, "CAPA", "+OK capability list follows", Pop3Session::State::Authorization));
    classroom_->answered(
        report(3, "nobody", "USER nobody", "+OK", Pop3Session::State::Authorization));
    QCOMPARE(classroom_->find("ann")->dialogue.size(), size_t(0));
    classroom_->answered(report(3, "bob", "USER bob", "+OK", Pop3Session::State::Authorization));
    QStringList lines;
    for (const QByteArray& line : classroom_->find("bob")->dialogue)
        lines.append(QString::fromUtf8(line));
    QCOMPARE(lines.first(), u"-- 接続 3 (127.0.0.1) --"_s);
    QVERIFY(lines.contains(u"C: CAPA"_s));
    QVERIFY(lines.contains(u"C: USER nobody"_s));
    QCOMPARE(lines.last(), u"S: +OK"_s);
}

void ClassroomTest::boundsTheDialogue()
{
    classroom_->opened(1, QHostAddress(QHostAddress::LocalHost));
    for (int i = 0; i < Classroom::MaxDialogueLines; ++i)
        classroom_->answered(report(1, "ann", "NOOP " + QByteArray::number(i), "+OK",
                                    Pop3Session::State::Transaction));
    const Classroom::Learner* ann = classroom_->find("ann");
    QCOMPARE(qsizetype(ann->dialogue.size()), Classroom::MaxDialogueLines);
    QCOMPARE(ann->dialogue.back(), "S: +OK"_ba);
    QCOMPARE(ann->commands, Classroom::MaxDialogueLines);
}

void ClassroomTest::countsFailedLoginsOfTheNamedLearner()
{
    using S = Pop3Session::State;
    classroom_->opened(1, QHostAddress(QHostAddress::LocalHost));
    classroom_->opened(2, QHostAddress(QHostAddress::LocalHost));
    classroom_->answered(report(1, "ann", "USER ann", "+OK", S::Authorization));
    classroom_->answered(report(1, "ann", "PASS ****", "-ERR wrong", S::Authorization, false, 1));
    classroom_->answered(report(1, "ann", "USER ann", "+OK", S::Authorization, false, 1));
    classroom_->answered(report(1, "ann", "PASS ****", "-ERR wrong", S::Authorization, false, 2));
    classroom_->answered(report(2, "ann", "APOP ann ****", "-ERR", S::Authorization, false, 1));
    QCOMPARE(classroom_->find("ann")->failedLogins, 3);
    QCOMPARE(classroom_->find("ann")->connections, 2);
}

void ClassroomTest::delivers_data()
{
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("ann");
    QTest::addColumn<int>("bob");
    QTest::newRow("one") << "ann"_ba << 2 << 1;
    QTest::newRow("all") << QByteArray() << 2 << 2;
}

void ClassroomTest::delivers()
{
    QFETCH(QByteArray, to);
    QFETCH(int, ann);
    QFETCH(int, bob);
    QString why;
    QVERIFY2(classroom_->deliver(to, u"先生 <t@example.org>"_s, u"件名\r\nBcc: x"_s,
                                 u"一行目\n.二行目"_s, &why),
             qPrintable(why));
    QCOMPARE(accounts_->find("ann")->drop.count(), ann);
    QCOMPARE(accounts_->find("bob")->drop.count(), bob);
    const QByteArray octets = accounts_->find("ann")->drop.at(1).octets;
    QVERIFY(octets.startsWith("From: =?UTF-8?B?5YWI55Sf?= <t@example.org>\r\nTo: ann\r\n"));
    // The subject stays one field: a line end typed into it adds none.
    QVERIFY(octets.contains("\r\nSubject: " + encodedWords(u"件名 Bcc: x"_s) + "\r\n"));
    QVERIFY(octets.endsWith("\r\n\r\n" + u"一行目\r\n.二行目\r\n"_s.toUtf8()));
    QVERIFY(classroom_->reset("ann", &why));
    QCOMPARE(accounts_->find("ann")->drop.count(), 1);
}

void ClassroomTest::refusesWhatDoesNotFit()
{
    QString why;
    QVERIFY(!classroom_->deliver("carol", {}, u"s"_s, u"b"_s, &why));
    QCOMPARE(why, u"carol という受講者はいません。"_s);
    QVERIFY(!classroom_->deliverSample("ann", u"none.eml"_s, &why));
    QVERIFY(classroom_->deliverSample("ann", u"one.eml"_s, &why));
    QCOMPARE(accounts_->find("ann")->drop.at(1).octets, store_->at(0).octets);
    // A maildrop full in count, then one full in octets.
    for (qsizetype i = 1; i < Accounts::MaxDelivered; ++i)
        QVERIFY(classroom_->deliver("ann", {}, u"s"_s, u"b"_s, &why));
    QVERIFY(!classroom_->deliver("ann", {}, u"s"_s, u"b"_s, &why));
    QVERIFY(why.contains(u"ann"_s));
    const QString large(int(Accounts::MaxMessageOctets / 3) - 1000, u'あ');
    for (int i = 0; i < 4; ++i)
        QVERIFY(classroom_->deliver("bob", {}, u"s"_s, large, &why));
    QVERIFY(!classroom_->deliver("bob", {}, u"s"_s, large, &why));
    QVERIFY(!classroom_->deliver("bob", {}, u"s"_s, QString(int(Accounts::MaxMessageOctets), u'a'),
                                 &why));
    QVERIFY(classroom_->reset("bob", &why));
    QVERIFY(classroom_->deliver("bob", {}, u"s"_s, large, &why));
}

void ClassroomTest::encodesWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ascii") << u"Hello"_s << "Hello"_ba;
    QTest::newRow("japanese") << u"今日の連絡"_s << "=?UTF-8?B?5LuK5pel44Gu6YCj57Wh?="_ba;
    QTest::newRow("long, cut between characters")
        << QString(16, u'あ')
        << "=?UTF-8?B?" + QString(15, u'あ').toUtf8().toBase64() + "?=\r\n =?UTF-8?B?" +
               u"あ"_s.toUtf8().toBase64() + "?=";
}

void ClassroomTest::encodesWords()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(encodedWords(text), encoded);
    for (const QByteArray& word : encodedWords(text).split('\n'))
        QVERIFY(word.trimmed().size() <= 75);
}

void ClassroomTest::ticksTheLessonAndMailsTheEnd()
{
    QString error;
    const std::optional<Lesson> lesson =
        Lesson::parse("題名 t\n課題 a\n  STAT => +OK\n課題 b\n  NOOP => +OK\n", &error);
    Classroom classroom(accounts_.get(), nullptr, &*lesson);
    using S = Pop3Session::State;
    classroom.opened(1, QHostAddress(QHostAddress::LocalHost));
    classroom.answered(report(1, "ann", "USER ann", "+OK", S::Authorization));
    classroom.answered(report(1, "ann", "STAT", "+OK 1 20", S::Transaction));
    const auto ticks = [&] {
        QString out;
        for (const auto& task : classroom.toJson(*classroom.find("ann"))[u"tasks"_s].toArray())
            out += task[u"done"_s].toBool() ? u'x' : u'.';
        return out;
    };
    QCOMPARE(ticks(), u"x."_s);
    QCOMPARE(accounts_->find("ann")->drop.count(), 1);
    // A step before the learner's name (CAPA, STLS) counts once the name says whose it was.
    classroom.opened(2, QHostAddress(QHostAddress::LocalHost));
    classroom.answered(report(2, {}, "NOOP", "+OK", S::Authorization));
    QCOMPARE(ticks(), u"x."_s);
    classroom.answered(report(2, "ann", "USER ann", "+OK", S::Authorization));
    QCOMPARE(ticks(), u"xx"_s);
    QCOMPARE(accounts_->find("ann")->drop.count(), 2);
    QVERIFY(accounts_->find("ann")->drop.at(1).octets.contains(
        "Subject: =?UTF-8?B?" + u"課題完了"_s.toUtf8().toBase64() + "?="));
    QCOMPARE(accounts_->find("bob")->drop.count(), 1);
    const std::deque<QByteArray>& dialogue = classroom.find("ann")->dialogue;
    QVERIFY(std::find(dialogue.begin(), dialogue.end(), "-- 課題完了: メールを届けました --"_ba) !=
            dialogue.end());
}

void ClassroomTest::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("teacher"); // address:port, empty for none
    QTest::addColumn<bool>("teacherGiven");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<QString>("store");
    QTest::newRow("one learner: neither")
        << QStringList{} << QString() << false << QString() << QString();
    QTest::newRow("a classroom: both on loopback")
        << QStringList{u"--users=class.txt"_s} << u"127.0.0.1:11180"_s << false
        << u"127.0.0.1:11025"_s << QString();
    QTest::newRow("given elsewhere, kept")
        << QStringList{u"--users=c"_s, u"--teacher=0.0.0.0:8080"_s, u"--smtp-listen=[::1]:2525"_s,
                       u"--store=kept"_s}
        << u"0.0.0.0:8080"_s << true << u"::1:2525"_s << u"kept"_s;
    QTest::newRow("turned off") << QStringList{u"--users=c"_s, u"--teacher=none"_s,
                                               u"--smtp-listen=none"_s}
                                << QString() << true << QString() << QString();
    QTest::newRow("without a classroom, asked for")
        << QStringList{u"--teacher=127.0.0.1:1"_s} << u"127.0.0.1:1"_s << true << QString()
        << QString();
}

void ClassroomTest::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, teacher);
    QFETCH(bool, teacherGiven);
    QFETCH(QString, smtp);
    QFETCH(QString, store);
    const ParsedOptions parsed =
        parseServerOptions(QStringList{u"quillon-demo-server"_s} + arguments);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    const auto where = [](const ServerOptions::Service& s) {
        return s.on ? u"%1:%2"_s.arg(s.address.toString()).arg(s.port) : QString();
    };
    QCOMPARE(where(parsed.options.teacher), teacher);
    QCOMPARE(parsed.options.teacher.given, teacherGiven);
    QCOMPARE(where(parsed.options.smtp), smtp);
    QCOMPARE(parsed.options.storeDir, store);
}

void ClassroomTest::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("page on a name") << QStringList{u"--teacher=teacher.local:80"_s};
    QTest::newRow("page without port") << QStringList{u"--teacher=127.0.0.1:"_s};
    QTest::newRow("smtp on a word") << QStringList{u"--smtp-listen=off"_s};
}

void ClassroomTest::badOptions()
{
    QFETCH(QStringList, arguments);
    const ParsedOptions parsed =
        parseServerOptions(QStringList{u"quillon-demo-server"_s} + arguments);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
    QVERIFY(parsed.text.contains(arguments.first().section(u'=', 0, 0)));
}

QTEST_GUILESS_MAIN(ClassroomTest)
#include "ClassroomTest.moc"
