#include "ui/FormMain.h"

#include "common/EventGate.h"
#include "record/RecordFormat.h"
#include "session/Pop3State.h"
#include "support/FakeWindow.h"
#include "support/RecordingTranscriptSaveDialog.h"
#include "ui/FlowDialog.h"
#include "ui/TranscriptFile.h"
#include "ui/TranscriptView.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct Window : FakeWindow {
    Window() { form->transcriptSaveDialog = &saveDialog; }

    // Start, greeting, USER and PASS, each answered.
    void login(const QByteArray& greeting = "+OK ready\r\n")
    {
        // The order is that of the protocol: PASS follows an answered USER. Afterwards the session
        // is in TRANSACTION, which flowPageFollowsTheSession checks.
        start(greeting);
        press(form->ComUser, "+OK\r\n");
        press(form->ComPass, "+OK\r\n");
    }

    QByteArray saved(const QString& name) const
    {
        // The marker text keeps a file that is missing or cannot be opened apart from one that was
        // saved empty, so a comparison with expected bytes fails readably.
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not saved)");
    }

    // Stands in for the real dialog: it counts in asked how often it was opened and gives back
    // answer. Left unset, answer acts as a cancelled dialog, as cancelledSaveWritesNothing relies
    // on.
    RecordingTranscriptSaveDialog saveDialog;
};

// Whether the diagram paints the state's box in the highlight colour: a point just inside
// its border, clear of the text.
bool paintedAsCurrent(FlowDiagram& diagram, Pop3State state)
{
    // grab() renders the widget anew, so the pixels show the state at the time of the call, not an
    // earlier paint.
    const QImage image = diagram.grab().toImage();
    const QPoint inside = diagram.stateRect(state).topLeft() + QPoint(8, 8);
    return image.pixelColor(inside) == diagram.palette().color(QPalette::Highlight);
}

// Joins the names of the highlighted states. Comparing the result with a single name therefore
// fails both when no box is lit and when a second one is lit as well.
QString highlightedStates(FlowDiagram& diagram)
{
    QStringList states;
    for (Pop3State state : allPop3States) {
        if (paintedAsCurrent(diagram, state))
            states.append(pop3StateName(state));
    }
    return states.join(u", "_s);
}

// A record's entries without their times, which the clock decides: "S +OK\r\n", "connect".
QList<QByteArray> withoutTimes(const SessionRecord& record)
{
    QList<QByteArray> lines;
    for (const RecordEntry& e : record.entries) {
        SessionRecord one;
        RecordEntry timeless = e;
        timeless.us = 0;
        one.entries = {timeless};
        lines.append(recordformat::write(one).split('\n').value(8));
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(Pop3State)
Q_DECLARE_METATYPE(TranscriptEncoding)
Q_DECLARE_METATYPE(TranscriptSaveDialog::Form)

class TeachingWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills a table, and the other then
    // runs once for each row. Renaming one without the other breaks the pair.
    void everyCommandHasItsHelp_data();
    void everyCommandHasItsHelp();

    void diagramHighlightsTheStateGiven_data();
    void diagramHighlightsTheStateGiven();
    void flowPageFollowsTheSession();

    void transcriptIsSavedAsShown_data();
    void transcriptIsSavedAsShown();
    void cp932TakesWhatItHolds_data();
    void cp932TakesWhatItHolds();
    void failedSaveNamesFileAndReason_data();
    void failedSaveNamesFileAndReason();
    void saveReplacesALinkNotItsTarget();
    void recordIsSaved_data();
    void recordIsSaved();
    void noRecordBeforeAConnection();
    void cancelledSaveWritesNothing();
};

// The name column holds object names. Those starting with Com are found as push buttons, those
// starting with Action as menu actions, and the test takes a different branch for each kind.
void TeachingWindowTest::everyCommandHasItsHelp_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");     // a state the tool tip names
    QTest::addColumn<QString>("reference"); // where the RFC explains it
    const QString authorization = u"認証 (AUTHORIZATION)"_s;
    const QString transaction = u"処理 (TRANSACTION)"_s;
    QTest::newRow("開始") << u"ComConnect"_s << u"未接続"_s << u"RFC 1939 3章"_s;
    QTest::newRow("USER") << u"ComUser"_s << authorization << u"RFC 1939 7章"_s;
    QTest::newRow("PASS") << u"ComPass"_s << authorization << u"RFC 1939 7章"_s;
    QTest::newRow("STAT") << u"ComStat"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("LIST") << u"ComList"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("RETR") << u"ComRetr"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("LIST n") << u"ComList2"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("UIDL") << u"ComUidl"_s << transaction << u"RFC 1939 7章"_s;
    QTest::newRow("TOP") << u"ComTop"_s << transaction << u"RFC 1939 7章"_s;
    QTest::newRow("DELE") << u"ComDele"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("RSET") << u"ComRset"_s << transaction << u"RFC 1939 5章"_s;
    QTest::newRow("NOOP") << u"ComNoop"_s << transaction << u"RFC 1939 5章"_s;
    // QUIT has two rows because its tip must name both states, while a row can check just one.
    QTest::newRow("QUIT (logged in)") << u"ComQuit"_s << transaction << u"RFC 1939 4章・6章"_s;
    QTest::newRow("QUIT (not yet)") << u"ComQuit"_s << authorization << u"RFC 1939 4章・6章"_s;
    QTest::newRow("CAPA") << u"ActionCapa"_s << transaction << u"RFC 2449 5章"_s;
    QTest::newRow("STLS") << u"ActionStls"_s << authorization << u"RFC 2595 4章"_s;
}

void TeachingWindowTest::everyCommandHasItsHelp()
{
    QFETCH(QString, name);
    QFETCH(QString, state);
    QFETCH(QString, reference);
    Window w;
    QString tip;
    QString caption;
    QString description;
    if (auto* button = w.form->findChild<QPushButton*>(name)) {
        tip = button->toolTip();
        caption = button->text();
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(button);
        QVERIFY(spoken);
        description = spoken->text(QAccessible::Description);
    } else {
        auto* action = w.form->findChild<QAction*>(name);
        QVERIFY2(action, qPrintable(name));
        tip = action->toolTip();
        caption = action->text().remove(u'&');
        QVERIFY(action->menu() == nullptr);
        auto* menu = qobject_cast<QMenu*>(action->parent());
        QVERIFY(menu && menu->toolTipsVisible());
        QAccessibleInterface* spokenMenu = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(spokenMenu);
        for (int i = 0; i < spokenMenu->childCount(); ++i) {
            if (spokenMenu->child(i)->text(QAccessible::Name) == caption)
                description = spokenMenu->child(i)->text(QAccessible::Description);
        }
    }
    // A command that cannot be used now says why first, then what it is for.
    const QStringList lines = tip.section(u"\n\n"_s, -1).split(u'\n');
    // What it asks, where it is taken, both replies and the section, one fact a line.
    QVERIFY2(lines.size() >= 6, qPrintable(tip));
    if (name != u"ComConnect")
        QVERIFY2(lines[0].startsWith(caption), qPrintable(lines[0]));
    QVERIFY2(tip.contains(u"使える状態："_s) && tip.contains(state), qPrintable(tip));
    QVERIFY2(tip.contains(u"成功の応答："_s) && tip.contains(u"失敗の応答："_s), qPrintable(tip));
    QVERIFY2(tip.contains(u"参照："_s + reference), qPrintable(tip));
    QCOMPARE(description, tip);
}

void TeachingWindowTest::diagramHighlightsTheStateGiven_data()
{
    QTest::addColumn<Pop3State>("state");
    QTest::newRow("未接続") << Pop3State::Disconnected;
    QTest::newRow("認証") << Pop3State::Authorization;
    QTest::newRow("処理") << Pop3State::Transaction;
    QTest::newRow("更新") << Pop3State::Update;
}

void TeachingWindowTest::diagramHighlightsTheStateGiven()
{
    QFETCH(Pop3State, state);
    FlowDialog page;
    // The state is set before the page is first shown, so the first paint must already use it.
    page.setState(state);
    page.show();
    FlowDiagram& diagram = *page.Diagram;
    QCOMPARE(highlightedStates(diagram), pop3StateName(state));

    // The same picture in words, for a screen reader and below the diagram.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&diagram);
    QVERIFY(spoken);
    QCOMPARE(spoken->role(), QAccessible::Graphic);
    QCOMPARE(spoken->text(QAccessible::Name), u"POP3の状態の図"_s);
    const QString description = spoken->text(QAccessible::Description);
    // The current state has to come last, after the general description that is the same for the
    // four rows.
    QVERIFY(description.endsWith(u"現在の状態："_s + pop3StateName(state)));
    for (const QString& said :
         {u"認証 (AUTHORIZATION)"_s, u"処理 (TRANSACTION)"_s, u"更新 (UPDATE)"_s, u"USER"_s,
          u"PASS"_s, u"APOP"_s, u"QUIT"_s, u"-ERR"_s})
        QVERIFY2(description.contains(said), qPrintable(said));
    QCOMPARE(page.Description->text(), description);
}

void TeachingWindowTest::flowPageFollowsTheSession()
{
    Window w;
    FormMain& f = *w.form;
    // The page is reached through its action, as a user would. FlowPage is tested for null before
    // anything is read through it.
    f.ActionFlow->trigger();
    QVERIFY(f.FlowPage && f.FlowPage->isVisible());
    QCOMPARE(f.FlowPage->windowTitle(), u"POP3の流れ"_s);
    FlowDiagram& diagram = *f.FlowPage->Diagram;
    // A lambda, so that each call grabs the diagram afresh after the step before it.
    const auto now = [&] { return highlightedStates(diagram); };
    QCOMPARE(now(), u"未接続"_s);

    f.ComConnect->click();
    w.socket.connected("+OK ready\r\n");
    QCOMPARE(now(), u"認証 (AUTHORIZATION)"_s);
    f.ComUser->click();
    w.socket.server("+OK\r\n");
    f.ComPass->click();
    w.socket.server("-ERR invalid password\r\n");
    QCOMPARE(now(), u"認証 (AUTHORIZATION)"_s); // -ERR leaves the state as it was
    QVERIFY(f.ComQuit->isEnabled());
    f.ComQuit->click();
    QCOMPARE(now(), u"認証 (AUTHORIZATION)"_s); // not logged in: no update
    w.socket.server("+OK bye\r\n");
    QCOMPARE(now(), u"未接続"_s);

    // The same window begins a second session here, which also shows that the first left nothing
    // behind that blocks a new login.
    w.login();
    QCOMPARE(now(), u"処理 (TRANSACTION)"_s);
    f.ComQuit->click();
    // After a login the click alone moves the diagram to UPDATE, before the server has answered.
    // In the first session the same click left it in AUTHORIZATION.
    QCOMPARE(now(), u"更新 (UPDATE)"_s);
    w.socket.server("+OK bye\r\n");
    QCOMPARE(now(), u"未接続"_s);

    // Opened again, the page shows the state of that moment.
    f.FlowPage->close();
    // The session moves on while the page is closed, so a page that merely reappeared with its old
    // picture would still show 未接続.
    f.ComConnect->click();
    w.socket.connected("+OK ready\r\n");
    // now() reads through the reference taken at the first opening, so closing must hide the page
    // and not delete it.
    f.ActionFlow->trigger();
    QVERIFY(f.FlowPage->isVisible());
    QCOMPARE(now(), u"認証 (AUTHORIZATION)"_s);
}

void TeachingWindowTest::transcriptIsSavedAsShown_data()
{
    QTest::addColumn<TranscriptEncoding>("encoding");
    QTest::addColumn<QByteArray>("greeting"); // in code page 932, as the server sends it
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("box"); // what a box after the save says, if any

    // "+OK ようこそ～" in code page 932 (0x8160 is U+FF5E).
    const QByteArray welcome = "+OK \x82\xE6\x82\xA4\x82\xB1\x82\xBB\x81\x60\r\n";
    // What follows the greeting is plain ASCII, so the same bytes are expected in both encodings.
    // The password appears as asterisks, as in the pane.
    const QByteArray dialogue = "USER alice\r\n+OK\r\nPASS *******\r\n+OK\r\n";
    QTest::newRow("UTF-8")
        << TranscriptEncoding::Utf8WithBom << welcome
        << "\xEF\xBB\xBF+OK \xE3\x82\x88\xE3\x81\x86\xE3\x81\x93\xE3\x81\x9D\xEF\xBD\x9E\r\n" +
               dialogue
        << QString();
    // The file equals what the server sent, byte for byte: decoding for the pane and encoding for
    // the file must cancel out, the last character of the greeting included.
    QTest::newRow("cp932") << TranscriptEncoding::Cp932 << welcome << welcome + dialogue
                           << QString();
    // A byte the server sent that is no character shows as U+FFFD, which cp932 lacks.
    QTest::newRow("cp932 without U+FFFD")
        << TranscriptEncoding::Cp932 << QByteArray("+OK \x82\xE6\xFD\r\n")
        << "+OK \x82\xE6?\r\n" + dialogue
        << u"シフトJIS（cp932）にない文字 1 文字は「?」に置き換えました"_s;
    // The pane ends a line at a bare LF too; the file ends it with CR LF all the same.
    QTest::newRow("bare LF, UTF-8")
        << TranscriptEncoding::Utf8WithBom << QByteArray("+OK \x82\xE6\n")
        << "\xEF\xBB\xBF+OK \xE3\x82\x88\r\n" + dialogue << QString();
    QTest::newRow("bare LF, cp932") << TranscriptEncoding::Cp932 << QByteArray("+OK \x82\xE6\n")
                                    << "+OK \x82\xE6\r\n" + dialogue << QString();
    // UTF-8 can hold U+FFFD, so here nothing is replaced and no box appears, unlike in the cp932
    // row above.
    QTest::newRow("UTF-8 keeps U+FFFD")
        << TranscriptEncoding::Utf8WithBom << QByteArray("+OK \xFD\r\n")
        << "\xEF\xBB\xBF+OK \xEF\xBF\xBD\r\n" + dialogue << QString();
}

void TeachingWindowTest::transcriptIsSavedAsShown()
{
    QFETCH(TranscriptEncoding, encoding);
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, file);
    QFETCH(QString, box);
    Window w;
    w.form->CheckHelp->setChecked(false); // the dialogue alone, without ★ lines
    w.login(greeting);
    QVERIFY(w.form->TextMain->text().contains(u"PASS *******\r\n"_s));
    // The answer must be in place before the action is triggered. The Japanese file name also
    // checks that such a path survives the save and the message.
    w.saveDialog.answer = TranscriptSaveDialog::Choice{w.dir.filePath(u"記録.txt"_s), encoding};

    QCOMPARE(w.form->ActionSaveTranscript->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.saveDialog.asked, 1);
    QCOMPARE(w.saved(u"記録.txt"_s), file);
    QCOMPARE(w.socket.sent().count("secret"), 1); // the server got it; the file did not
    if (box.isEmpty()) {
        QCOMPARE(w.boxes.texts(), QStringList());
    } else {
        // A replacement is reported in exactly one box, which names the file as well as the number
        // of characters.
        QCOMPARE(w.boxes.boxes.size(), 1);
        QVERIFY2(w.boxes.boxes[0].text.contains(box), qPrintable(w.boxes.boxes[0].text));
        QVERIFY(w.boxes.boxes[0].text.contains(w.dir.filePath(u"記録.txt"_s)));
    }
}

void TeachingWindowTest::recordIsSaved_data()
{
    using Form = TranscriptSaveDialog::Form;
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QList<QByteArray>>("absent");
    const QList<QByteArray> dialogue{
        "connect 0.000000",
        "S 0.000000 +OK mail.school.example ready\\r\\n",
        "C 0.000000 USER alice\\r\\n",
        "S 0.000000 +OK\\r\\n",
        "C 0.000000 PASS *******\\r\\n",
        "S 0.000000 +OK\\r\\n",
        "C 0.000000 STAT\\r\\n",
        "S 0.000000 +OK 1 \\x82\\xa0\\r\\n",
        "C 0.000000 QUIT\\r\\n",
        "S 0.000000 +OK bye, alice\\r\\n",
        "end 0.000000",
    };
    QList<QByteArray> hidden = dialogue;
    hidden[1] = "S 0.000000 +OK pop.example ready\\r\\n";
    hidden[2] = "C 0.000000 USER user\\r\\n";
    hidden[9] = "S 0.000000 +OK bye, user\\r\\n";
    QTest::newRow("record") << Form::Record << true << u"mail.school.example"_s << dialogue
                            << QList<QByteArray>{"secret"};
    // The pane shows the password; the record does not.
    QTest::newRow("password shown in the pane") << Form::Record << false << u"mail.school.example"_s
                                                << dialogue << QList<QByteArray>{"secret"};
    QTest::newRow("names hidden") << Form::RecordNamesHidden << true << u"pop.example"_s << hidden
                                  << QList<QByteArray>{"secret", "alice", "school"};
}

void TeachingWindowTest::recordIsSaved()
{
    QFETCH(TranscriptSaveDialog::Form, form);
    QFETCH(bool, masked);
    QFETCH(QString, server);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QList<QByteArray>, absent);
    Window w;
    w.app.PasswordMasked = masked;
    w.form->applyPasswordMask();
    w.form->TextServer->setText(u"mail.school.example"_s);
    w.login("+OK mail.school.example ready\r\n");
    w.press(w.form->ComStat, "+OK 1 \x82\xa0\r\n");
    w.press(w.form->ComQuit, "+OK bye, alice\r\n");
    const QString path = w.dir.filePath(u"授業.qrec"_s);
    w.saveDialog.answer = TranscriptSaveDialog::Choice{path, TranscriptEncoding::Utf8WithBom, form};
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.boxes.texts(), QStringList());
    const QByteArray file = w.saved(u"授業.qrec"_s);
    QCOMPARE(QFile(path).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    for (const QByteArray& word : absent)
        QVERIFY2(!file.contains(word), word.constData());
    const recordformat::Reading reading = recordformat::read(file);
    QVERIFY2(reading.record, qPrintable(reading.error));
    const SessionRecord& record = *reading.record;
    QCOMPARE(withoutTimes(record), entries);
    QCOMPARE(record.server, server);
    QCOMPARE(record.program, u"Quillon "_s + QString::fromLatin1(QUILLON_VERSION));
    QCOMPARE(record.security, u"none"_s);
    QCOMPARE(record.masked, masked);
    QVERIFY(record.comments);
    QVERIFY(!record.pieces);
    for (qsizetype i = 1; i < record.entries.size(); ++i)
        QVERIFY(record.entries[i].us >= record.entries[i - 1].us);
}

void TeachingWindowTest::noRecordBeforeAConnection()
{
    Window w;
    const QString path = w.dir.filePath(u"none.qrec"_s);
    w.saveDialog.answer = TranscriptSaveDialog::Choice{path, TranscriptEncoding::Utf8WithBom,
                                                       TranscriptSaveDialog::Form::Record};
    w.form->ActionSaveTranscript->trigger();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY2(w.boxes.boxes[0].text.contains(u"保存する記録がありません"_s),
             qPrintable(w.boxes.boxes[0].text));
}

void TeachingWindowTest::cp932TakesWhatItHolds_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("replaced");
    // The bare LF becomes CR LF in the bytes and does not count as a replacement.
    QTest::newRow("Japanese and U+FF5E")
        << u"件名：テスト～\n"_s
        << QByteArray("\x8C\x8F\x96\xBC\x81\x46\x83\x65\x83\x58\x83\x67\x81\x60\r\n") << 0;
    // The emoji is two UTF-16 units, but gives one question mark and a count of 1. An encoder
    // working unit by unit would give two.
    QTest::newRow("an emoji is one character") << u"a😀b"_s << QByteArray("a?b") << 1;
    // Each é counts, even though it is the same character twice: the result is 2.
    QTest::newRow("each lacking character counted") << u"café\né"_s << QByteArray("caf?\r\n?") << 2;
    // U+301C maps to 0x8160 one way only: it would come back as U+FF5E.
    QTest::newRow("WAVE DASH") << u"〜"_s << QByteArray("?") << 1;
    // The surrogate has no partner, as the x after it is none. It becomes one question mark, and
    // the x must not be swallowed with it.
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + u"x"_s << QByteArray("?x") << 1;
}

void TeachingWindowTest::cp932TakesWhatItHolds()
{
    QFETCH(QString, shown);
    QFETCH(QByteArray, bytes);
    QFETCH(int, replaced);
    const EncodedTranscript file = encodeTranscript(shown, TranscriptEncoding::Cp932);
    QCOMPARE(file.bytes, bytes);
    QCOMPARE(file.replaced, replaced);
}

void TeachingWindowTest::failedSaveNamesFileAndReason_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such folder") << u"ない/記録.txt"_s << u"保存先のフォルダがありません"_s;
    // This name is the folder the test creates before it saves.
    QTest::newRow("a folder of that name") << u"フォルダ"_s << u"同じ名前のフォルダがあります"_s;
}

void TeachingWindowTest::failedSaveNamesFileAndReason()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    Window w;
    // Made for both rows, so the listing at the end is the same for both: this folder and nothing
    // else.
    QVERIFY(QDir(w.dir.path()).mkdir(u"フォルダ"_s));
    w.login();
    const QString path = w.dir.filePath(name);
    w.saveDialog.answer = TranscriptSaveDialog::Choice{path, TranscriptEncoding::Utf8WithBom};
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    QCOMPARE(w.boxes.boxes[0].text,
             u"記録をファイル「"_s + path + u"」に保存できませんでした。\n"_s + reason);
    // Nothing is left behind: no temporary file beside it.
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({u"フォルダ"_s}));
}

void TeachingWindowTest::saveReplacesALinkNotItsTarget()
{
    Window w;
    w.login();
    const QString target = w.dir.filePath(u"大事なファイル"_s);
    {
        QFile important(target);
        QVERIFY(important.open(QIODevice::WriteOnly));
        important.write("keep me\n");
    }
    const QString path = w.dir.filePath(u"記録.txt"_s);
    QVERIFY(QFile::link(target, path)); // planted where the user chose to save
    w.saveDialog.answer = TranscriptSaveDialog::Choice{path, TranscriptEncoding::Cp932};
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.boxes.texts(), QStringList());
    QCOMPARE(w.saved(u"大事なファイル"_s), QByteArray("keep me\n"));
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(w.saved(u"記録.txt"_s).contains("+OK ready\r\n"));
    QVERIFY(w.saved(u"記録.txt"_s).contains("\r\nUSER alice\r\n"));
    // A new file is the owner's only: the transcript holds the user's mail.
    const auto modeOf = [](const QString& file) {
        return QFile::permissions(file) & QFile::Permissions(0xF0FF); // owner, group, others
    };
    QCOMPARE(modeOf(path), QFile::ReadOwner | QFile::WriteOwner);

    // A file the user chose to replace keeps the permissions they gave it.
    const auto shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(path, shared));
    w.form->ComCliarClick();
    w.form->transcript().append(u"二度目\r\n"_s);
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.saved(u"記録.txt"_s), QByteArray("\x93\xF1\x93\x78\x96\xDA\r\n"));
    QCOMPARE(modeOf(path), shared);
    QCOMPARE(w.boxes.texts(), QStringList());
}

void TeachingWindowTest::cancelledSaveWritesNothing()
{
    Window w;
    w.login();
    // No answer was set, so the dialog returns as cancelled. The count shows that it was really
    // opened, and no box may follow, as cancelling is not an error.
    w.form->ActionSaveTranscript->trigger();
    QCOMPARE(w.saveDialog.asked, 1);
    QCOMPARE(w.boxes.texts(), QStringList());
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Supplies main() with the application object that widgets need. The moc file included after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TeachingWindowTest)
#include "TeachingWindowTest.moc"
