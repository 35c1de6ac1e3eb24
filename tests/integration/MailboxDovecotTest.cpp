// The message list and retrieval of the real window, with the real socket, against a real
// Dovecot: the list holds Dovecot's sizes, every retrieved file holds exactly the octets
// put into the maildir, and TOP and UIDL replies reach the transcript unchanged.
#include "common/Cp932.h"
#include "session/Comments.h"
#include "support/CommentTexts.h"
#include "support/DovecotServer.h"
#include "support/LiveWindow.h"
#include "support/RawPop3.h"

#include <QFile>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Lines that begin with "." travel stuffed (RFC 1939 section 3); the line "." alone and a
// line ending in "." must not end the message early, nor a line that reads like a refusal.
const QByteArray DottedMessage = "From: teacher@example.org\r\n"
                                 "To: learner@example.org\r\n"
                                 "Subject: Dots\r\n"
                                 "\r\n"
                                 ".A line that begins with a dot\r\n"
                                 "..Two dots\r\n"
                                 ".\r\n"
                                 "end.\r\n"
                                 "-ERR is only text here\r\n"
                                 "Sixth line\r\n"
                                 ".\r\n";

QByteArray shiftJisMessage()
{
    // 表 and ソ end in 0x5C, ～ is 0x8160, ① and 髙 exist only in code page 932.
    return "From: teacher@example.org\r\n"
           "Subject: Shift_JIS\r\n"
           "Content-Type: text/plain; charset=Shift_JIS\r\n"
           "\r\n" +
           cp932::encode(u"表示のテスト：ソフトウェア～波ダッシュ\r\n①髙橋さんへ\r\n"_s);
}

QByteArray utf8Message()
{
    return "From: teacher@example.org\r\n"
           "Subject: UTF-8\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n"
           "\r\n" +
           u"日本語のメール、寿司🍣、～。\r\n"_s.toUtf8();
}

// Above 100000 octets, so RETR asks first, and large enough to come in several chunks;
// dot lines all through, so that some may meet the edges of the chunks.
QByteArray largeMessage()
{
    QByteArray message = "From: teacher@example.org\r\nSubject: Large\r\n\r\n";
    for (int i = 0; message.size() <= 1200000; ++i) {
        if (i % 37 == 0)
            message += '.';
        message += "Line " + QByteArray::number(i).rightJustified(6, '0') + " of a long message, " +
                   cp932::encode(u"長いメール"_s) + "\r\n";
    }
    return message + ".\r\n";
}

QString entryOf(int number, const QByteArray& message)
{
    return QString::number(number) + u' ' + QString::number(message.size());
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

} // namespace

class MailboxDovecotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listFillsTheMessageList();
    void everyMessageIsRetrievedByteForByte();
    void cancelledLargeRetrievalSendsNothing();
    void emlChoiceWritesTmpEml();
    void topUidlAndListNShownUnchanged_data();
    void topUidlAndListNShownUnchanged();

private:
    // Start, log in and list, by hand; false (after a failed check) if any step fails.
    bool logInAndList(LiveWindow& c);

    QList<QByteArray> messages_;
    std::unique_ptr<DovecotServer> dovecot_; // only read from: no test marks a message
};

void MailboxDovecotTest::initTestCase()
{
    if (!DovecotServer::available())
        QSKIP("Dovecot cannot run here: needs root and the package dovecot-pop3d");
    messages_ = {DottedMessage, shiftJisMessage(), utf8Message(), largeMessage()};
    QVERIFY(messages_.last().size() > 100000);
    dovecot_ = std::make_unique<DovecotServer>(messages_);
    QString error;
    QVERIFY2(dovecot_->start(&error), qPrintable(error));
}

bool MailboxDovecotTest::logInAndList(LiveWindow& c)
{
    [&] {
        QVERIFY2(c.logIn(dovecot_->user(), dovecot_->password(), dovecot_->address()),
                 qPrintable(c.failure));
        QVERIFY2(c.pressAndWaitFor(c.form->ComStat, c.form->ComList), qPrintable(c.failure));
        QVERIFY2(c.pressAndWaitFor(c.form->ComList, c.form->ComRetr), qPrintable(c.failure));
        QTRY_VERIFY_WITH_TIMEOUT(c.transcript().endsWith(u"\r\n.\r\n"_s + expected::listing),
                                 ReplyWaitMs);
    }();
    return !QTest::currentTestFailed();
}

void MailboxDovecotTest::listFillsTheMessageList()
{
    LiveWindow c;
    QVERIFY(logInAndList(c));

    QString listing = u"LIST\r\n+OK 4 messages:\r\n"_s;
    QStringList entries;
    for (int i = 0; i < messages_.size(); ++i) {
        entries.append(entryOf(i + 1, messages_[i]));
        listing += entries.last() + u"\r\n"_s;
    }
    QVERIFY2(c.transcript().endsWith(listing + u".\r\n"_s + expected::listing),
             qPrintable(c.transcript()));
    QCOMPARE(c.messageList(), entries);
    QCOMPARE(c.form->ComboML->currentIndex(), 0);
    QCOMPARE(c.enabledButtons(),
             (QStringList{u"ComStat"_s, u"ComList"_s, u"ComRetr"_s, u"ComList2"_s, u"ComUidl"_s,
                          u"ComTop"_s, u"ComDele"_s, u"ComRset"_s, u"ComNoop"_s, u"ComQuit"_s}));
}

void MailboxDovecotTest::everyMessageIsRetrievedByteForByte()
{
    LiveWindow c;
    QVERIFY(logInAndList(c));
    const QString file = c.path("tmp.txt");
    const QString title = c.form->windowTitle();

    for (int i = 0; i < messages_.size(); ++i) {
        const int number = i + 1;
        const QByteArray& message = messages_[i];
        c.form->ComboML->setCurrentIndex(i);
        const QString before = c.transcript();
        const qsizetype boxesBefore = c.boxes.boxes.size();

        QSignalSpy titles(c.form.get(), &QWidget::windowTitleChanged);
        QVERIFY(c.press(c.form->ComRetr));
        QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), number, ReplyWaitMs);

        QCOMPARE(c.opener.opened.last(), file);
        QVERIFY2(fileBytes(file) == message, qPrintable(u"message %1"_s.arg(number)));
        // The message goes to the file only: the transcript shows the command and the one
        // line that says where it went.
        const QString added = c.transcript().mid(before.size());
        const QString command = u"RETR "_s + QString::number(number) + u"\r\n"_s;
        QVERIFY2(added.startsWith(command + u"★RETRの応答「+OK "_s) &&
                     added.indexOf(u"\r\n"_s, command.size()) == added.size() - 2 &&
                     added.contains(u"ファイル「"_s + file + u"」に保存しました"_s),
                 qPrintable(added));
        // While a message arrives in several chunks the title counts its octets.
        const QRegularExpression progress(u"^(\\d+) / "_s + QString::number(message.size()) +
                                          u" 受信完了$"_s);
        for (const QList<QVariant>& change : titles) {
            const QString shown = change.at(0).toString();
            const QRegularExpressionMatch match = progress.match(shown);
            QVERIFY2(shown == title ||
                         (match.hasMatch() && match.captured(1).toLongLong() < message.size()),
                     qPrintable(shown));
        }
        QCOMPARE(c.form->windowTitle(), title);
        if (message.size() > 100000) {
            QCOMPARE(c.boxes.boxes.size(), boxesBefore + 1);
            const RecordingMessageBoxes::Box& box = c.boxes.boxes.last();
            QVERIFY(box.question);
            QCOMPARE(box.text,
                     QString::number(message.size() / 1000) +
                         u"キロバイトのメールを閲覧しようとしています。よろしいですか？"_s);
        } else {
            QCOMPARE(c.boxes.boxes.size(), boxesBefore);
        }
    }
    // Once per retrieval, and nothing was left over to open again: a round trip later the
    // list of opened files is the same.
    const QString before = c.transcript();
    QVERIFY(c.press(c.form->ComNoop));
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), before + u"NOOP\r\n+OK\r\n"_s, ReplyWaitMs);
    QCOMPARE(c.opener.opened, QStringList(messages_.size(), file));

    // Private mail: only its owner may read the file.
    QCOMPARE(QFile::permissions(file) &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY(!QFile::exists(c.path("tmp.eml")));
}

void MailboxDovecotTest::cancelledLargeRetrievalSendsNothing()
{
    LiveWindow c;
    QVERIFY(logInAndList(c));
    const int large = int(messages_.size()) - 1;
    c.form->ComboML->setCurrentIndex(large);
    {
        QFile old(c.path("tmp.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier message\r\n");
    }
    c.boxes.answerOk = false;
    const QString before = c.transcript();

    QVERIFY(c.press(c.form->ComRetr));
    QCOMPARE(c.boxes.boxes.size(), 1);
    QVERIFY(c.boxes.boxes[0].question);
    QCOMPARE(c.transcript(), before);
    QVERIFY(!QFile::exists(c.path("tmp.txt"))); // deleted before the question

    // Nothing went to the server: the next reply is NOOP's own.
    QVERIFY(c.press(c.form->ComNoop));
    QTRY_COMPARE_WITH_TIMEOUT(c.transcript(), before + u"NOOP\r\n+OK\r\n"_s, ReplyWaitMs);
    QCOMPARE(c.opener.opened, QStringList());
    QVERIFY(!QFile::exists(c.path("tmp.txt")));
}

void MailboxDovecotTest::emlChoiceWritesTmpEml()
{
    LiveWindow c;
    QVERIFY(logInAndList(c));
    QVERIFY(c.press(c.form->ComRetr));
    QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), 1, ReplyWaitMs);
    QCOMPARE(fileBytes(c.path("tmp.txt")), messages_[0]);

    QVERIFY(c.press(c.form->OptEml));
    QVERIFY(c.form->OptEml->isChecked());
    c.form->ComboML->setCurrentIndex(1);
    QVERIFY(c.press(c.form->ComRetr));
    QTRY_COMPARE_WITH_TIMEOUT(c.opener.opened.size(), 2, ReplyWaitMs);
    QCOMPARE(c.opener.opened, (QStringList{c.path("tmp.txt"), c.path("tmp.eml")}));
    QCOMPARE(fileBytes(c.path("tmp.eml")), messages_[1]);
    QCOMPARE(fileBytes(c.path("tmp.txt")), messages_[0]); // the other choice is untouched
}

void MailboxDovecotTest::topUidlAndListNShownUnchanged_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("command"); // what the button sends, without CR LF
    QTest::addColumn<bool>("multiline");

    QTest::newRow("TOP of the dotted message") << 1 << QByteArray("TOP 1 5") << true;
    QTest::newRow("TOP of the Shift_JIS message") << 2 << QByteArray("TOP 2 5") << true;
    QTest::newRow("TOP of the large message") << 4 << QByteArray("TOP 4 5") << true;
    QTest::newRow("UIDL") << 3 << QByteArray("UIDL 3") << false;
    QTest::newRow("LIST n") << 2 << QByteArray("LIST 2") << false;
}

void MailboxDovecotTest::topUidlAndListNShownUnchanged()
{
    QFETCH(int, number);
    QFETCH(QByteArray, command);
    QFETCH(bool, multiline);

    // Dovecot's own reply, read by a bare client.
    RawPop3 pop;
    QVERIFY(pop.open(dovecot_->port()));
    QVERIFY(pop.line().startsWith("+OK"));
    QVERIFY(pop.command("USER " + dovecot_->user().toUtf8()).startsWith("+OK"));
    QVERIFY(pop.command("PASS " + dovecot_->password().toUtf8()).startsWith("+OK"));
    const QByteArray reply = multiline ? pop.multilineCommand(command) : pop.command(command);
    QVERIFY2(reply.startsWith("+OK"), reply.constData());
    pop.command("QUIT");

    LiveWindow c;
    QVERIFY(logInAndList(c));
    c.form->ComboML->setCurrentIndex(number - 1);
    QPushButton* button = command.startsWith("TOP")    ? c.form->ComTop
                          : command.startsWith("UIDL") ? c.form->ComUidl
                                                       : c.form->ComList2;
    const QString before = c.transcript();
    QVERIFY(c.press(button));
    // UIDL n is followed by the line on whether an earlier connection saw the message: this
    // window's data folder is new, so none did.
    const QList<QByteArray> words = reply.trimmed().split(' ');
    const QString seen =
        command.startsWith("UIDL")
            ? comment::seenOne(number, QString::fromLatin1(words.value(2)), false) + u"\r\n"_s
            : QString();
    QTRY_COMPARE_WITH_TIMEOUT(
        c.transcript(),
        before + QString::fromLatin1(command + "\r\n") + cp932::decode(reply) + seen, ReplyWaitMs);
    if (number == 1 && multiline) // still stuffed, as sent
        QVERIFY(c.transcript().contains(u"\r\n..A line that begins with a dot\r\n...Two dots\r\n"));
}

QTEST_MAIN(MailboxDovecotTest)
#include "MailboxDovecotTest.moc"
