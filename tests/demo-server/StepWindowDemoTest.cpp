// ファイル › 記録を開く...: a session with the demo server, its pieces cut small, recorded
// by the window; the step window, stepping forward and back by piece and by line, shows
// exactly the transcript the main window showed at each point.
#include "DemoServerProcess.h"
#include "session/Pop3State.h"
#include "support/LiveWindow.h"
#include "support/RecordedReply.h"
#include "support/RecordingTranscriptSaveDialog.h"
#include "ui/FlowDialog.h"
#include "ui/StepWindow.h"
#include "ui/TranscriptView.h"

#include <QAction>
#include <QLabel>
#include <QtTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct Action {
    const char* name;
    std::function<void(FormMain&)> run;
    bool multiLine;
};

std::function<void(FormMain&)> click(QPushButton* FormMain::*button)
{
    return [button](FormMain& f) { QTest::mouseClick(f.*button, Qt::LeftButton); };
}

// What the main window showed once a command's reply had come, and how much of the record
// there was by then.
struct Shown {
    qsizetype entries;
    QString transcript;
    QString state;
    Pop3State pop3;
};

} // namespace

class StepWindowDemoTest : public QObject {
    Q_OBJECT
private slots:
    void stepsRebuildTheMainWindow();
    void unreadableRecordIsRefused();
};

void StepWindowDemoTest::stepsRebuildTheMainWindow()
{
    // Small pieces: replies cut inside their lines, and pieces of two lines.
    DemoServerProcess server(
        {u"--chunk-size"_s, u"37"_s, u"--chunk-delay"_s, u"2"_s, u"--tls-listen"_s, u"none"_s});
    QVERIFY2(server.ready(), server.log().constData());
    LiveWindow w;
    w.fill(u"demo"_s, u"demo"_s, u"127.0.0.1:"_s + QString::number(server.port()));
    w.form->ActionShowPieces->setChecked(true); // the pieces' notes are in the transcript
    QList<Shown> shown;
    auto capture = [&] {
        shown.append({w.form->recorder().record()->entries.size(), w.transcript(),
                      w.form->StatusState->text(), w.form->session().pop3State()});
    };
    QVERIFY2(w.pressAndWaitFor(w.form->ComConnect, w.form->ComUser), qPrintable(w.failure));
    capture();
    const QList<Action> actions{
        {"USER", click(&FormMain::ComUser), false},
        {"PASS", click(&FormMain::ComPass), false},
        {"STAT", click(&FormMain::ComStat), false},
        {"LIST", click(&FormMain::ComList), true},
        {"LIST n", click(&FormMain::ComList2), false},
        {"UIDL n", click(&FormMain::ComUidl), false},
        {"TOP", click(&FormMain::ComTop), true},
        {"CAPA", [](FormMain& f) { f.ActionCapa->trigger(); }, true},
        {"RETR", click(&FormMain::ComRetr), true},
        {"DELE", click(&FormMain::ComDele), false},
        {"NOOP", click(&FormMain::ComNoop), false},
        {"QUIT", click(&FormMain::ComQuit), false},
    };
    for (const Action& action : actions) {
        const qsizetype before = w.form->recorder().record()->entries.size();
        action.run(*w.form);
        QTRY_VERIFY2_WITH_TIMEOUT(replyRecorded(*w.form, before, action.multiLine), action.name,
                                  ReplyWaitMs);
        capture();
    }
    QVERIFY(w.transcript().contains(u"受信"_s)); // the pieces' notes

    QTemporaryDir dir;
    const QString path = dir.filePath(u"demo.qrec"_s);
    RecordingTranscriptSaveDialog save;
    save.answer = TranscriptSaveDialog::Choice{path, TranscriptEncoding::Utf8WithBom,
                                               TranscriptSaveDialog::Form::Record};
    w.form->transcriptSaveDialog = &save;
    w.form->ActionSaveTranscript->trigger();
    w.form->askRecordFile = [&path] { return QString(path); };
    w.form->ActionOpenRecord->trigger();
    QCOMPARE(w.boxes.texts(), QStringList());
    StepWindow* step = w.form->StepPage;
    QVERIFY(step);
    QVERIFY(step->isVisible());
    QVERIFY(step->ActionShowPieces->isChecked()); // as the main window shows it
    QCOMPARE(step->replay().notes.join(u"\n"_s), QString());
    const qsizetype points = step->replay().points.size();
    QCOMPARE(points, shown.last().entries + 1);
    auto text = [step] { return step->StepTranscript->text(); };
    QCOMPARE(text(), QString());
    QVERIFY(!step->StepPreviousLine->isEnabled());

    // By piece: after each command's reply, what the main window showed then.
    for (const Shown& s : shown) {
        step->showPoint(s.entries);
        QCOMPARE(text(), s.transcript);
        QCOMPARE(step->StatusState->text(), s.state);
        QCOMPARE(step->StepFlow->current(), s.pop3);
    }
    // Forward by piece visits every point, and back again.
    step->first();
    QStringList forward{text()};
    while (step->StepNextPiece->isEnabled()) {
        QTest::mouseClick(step->StepNextPiece, Qt::LeftButton);
        forward.append(text());
    }
    QCOMPARE(forward.size(), points);
    QCOMPARE(forward.last(), shown.last().transcript);
    for (qsizetype i = points - 1; i > 0; --i) {
        QCOMPARE(text(), forward[i]);
        QTest::mouseClick(step->StepPreviousPiece, Qt::LeftButton);
    }
    QCOMPARE(text(), QString());

    // Forward by line, by the keyboard: one more line each time, each the start of what the
    // main window showed once that line had come.
    step->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), step);
    QStringList lines{text()};
    while (step->StepNextLine->isEnabled()) {
        QTest::keyClick(step, Qt::Key_Right, Qt::ControlModifier);
        const QString now = text();
        const StepWindow::Position at = step->position();
        // After the last line, the last entry: the connection's end, which adds nothing.
        if (at.point == points - 1 && now == lines.last())
            break;
        QVERIFY2(now.size() > lines.last().size(), qPrintable(now.right(200)));
        QVERIFY(now.startsWith(lines.last()));
        QVERIFY(now.endsWith(u'\n') || now.endsWith(u'\r'));
        const auto later = std::find_if(shown.begin(), shown.end(),
                                        [&](const Shown& s) { return s.entries >= at.point; });
        QVERIFY(later != shown.end());
        QCOMPARE(now, later->transcript.left(now.size()));
        lines.append(now);
    }
    QCOMPARE(lines.last(), shown.last().transcript);
    QVERIFY(lines.size() > shown.last().transcript.count(u'\n'));
    // And back by line, the same texts in reverse.
    for (qsizetype i = lines.size() - 1; i > 0; --i) {
        QCOMPARE(text(), lines[i]);
        QTest::keyClick(step, Qt::Key_Left, Qt::ControlModifier);
    }
    QCOMPARE(text(), QString());
    QTest::keyClick(step, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(text(), shown.last().transcript);
    QVERIFY(step->StepPlace->text().contains(u" / "_s));
}

void StepWindowDemoTest::unreadableRecordIsRefused()
{
    LiveWindow w;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"notes.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("+OK this is a transcript, not a record\r\n");
    file.close();
    w.form->openRecord(path);
    QVERIFY(!w.form->StepPage);
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY2(w.boxes.boxes[0].text.contains(u"記録を開けませんでした"_s),
             qPrintable(w.boxes.boxes[0].text));
}

QTEST_MAIN(StepWindowDemoTest)
#include "StepWindowDemoTest.moc"
