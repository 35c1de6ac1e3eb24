// A session with Dovecot over STLS, recorded by the window, played back by the demo server's
// --script on the same address with the same certificate, and the window run against that:
// the same transcript, byte for byte, at every step; stepped through, the record shows each.
#include "demo-server/DemoServerProcess.h"
#include "record/RecordFormat.h"
#include "support/DovecotServer.h"
#include "support/DovecotTls.h"
#include "support/LiveWindow.h"
#include "support/RecordedReply.h"
#include "support/RecordingTranscriptSaveDialog.h"
#include "support/TestCertificates.h"
#include "ui/StepWindow.h"
#include "ui/TranscriptView.h"

#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QList<QByteArray> Messages{
    "From: teacher@example.org\r\nSubject: First\r\n\r\nHello.\r\n",
    "From: teacher@example.org\r\nSubject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\r\n\r\n"
    "..a stuffed line\r\nand the end.\r\n",
};

struct Step {
    QPushButton* FormMain::*button;
    bool multiLine;
};

// What the session does: each button, answered before the next.
const QList<Step> Steps{
    {&FormMain::ComUser, false}, {&FormMain::ComPass, false}, {&FormMain::ComStat, false},
    {&FormMain::ComList, true},  {&FormMain::ComRetr, true},  {&FormMain::ComDele, false},
    {&FormMain::ComRset, false}, {&FormMain::ComQuit, false},
};

} // namespace

class RecordReplayDovecotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void replayedSessionShowsTheSameTranscript();

private:
    // 開始 over STLS and every step; the transcript after each, and how many entries the
    // record had by then.
    QStringList runSession(LiveWindow& w, const QString& server, QList<qsizetype>* entries);

    TestCertificates certificates_;
    std::optional<TestCertificates::Issued> identity_;
};

void RecordReplayDovecotTest::initTestCase()
{
    if (const QString why = dovecotTlsUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QString error;
    identity_ = trustedDovecotIdentity(certificates_, &error);
    QVERIFY2(identity_, qPrintable(error));
}

QStringList RecordReplayDovecotTest::runSession(LiveWindow& w, const QString& server,
                                                QList<qsizetype>* entries)
{
    QStringList shown;
    auto capture = [&] {
        shown.append(w.transcript());
        entries->append(w.form->recorder().record()->entries.size());
    };
    [&] {
        w.fill(u"learner"_s, u"secret"_s, server);
        w.form->setSecurityChoice(Security::Stls);
        // The greeting, STLS and its handshake, then USER may go.
        QVERIFY2(w.pressAndWaitFor(w.form->ComConnect, w.form->ComUser), qPrintable(w.failure));
        capture();
        for (const Step& step : Steps) {
            const qsizetype before = w.form->recorder().record()->entries.size();
            QVERIFY2(w.press(w.form.get()->*step.button),
                     qPrintable((w.form.get()->*step.button)->objectName()));
            QTRY_VERIFY2_WITH_TIMEOUT(replyRecorded(*w.form, before, step.multiLine),
                                      qPrintable(w.transcript().right(2000)), ReplyWaitMs);
            capture();
        }
    }();
    return shown;
}

void RecordReplayDovecotTest::replayedSessionShowsTheSameTranscript()
{
    QTemporaryDir dir;
    const QString recordPath = dir.filePath(u"dovecot.qrec"_s);
    QString address;
    QString folder; // where the first window saved mail
    QStringList recorded;
    QList<qsizetype> entries;
    {
        DovecotServer dovecot(Messages);
        dovecot.setTls(identity_->certificateFile, identity_->keyFile);
        QString error;
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        address = dovecot.address();
        LiveWindow w;
        folder = w.dir.path();
        recorded = runSession(w, address, &entries);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(recorded.size(), Steps.size() + 1);
        QVERIFY(w.transcript().contains(u"STLS\r\n+OK"_s));
        QVERIFY(w.transcript().contains(u"★TLSで暗号化しました"_s));
        // The message went to its file: between RETR and DELE only the ★ line that says so.
        QVERIFY(w.transcript().contains(
            QRegularExpression(u"RETR 1\r\n★RETRの応答「[^\r\n]*」[^\r\n]*\r\nDELE 1\r\n"_s)));
        QVERIFY(w.transcript().contains(u"RSET\r\n+OK"_s));
        RecordingTranscriptSaveDialog save;
        save.answer = TranscriptSaveDialog::Choice{recordPath, TranscriptEncoding::Utf8WithBom,
                                                   TranscriptSaveDialog::Form::Record};
        w.form->transcriptSaveDialog = &save;
        w.form->ActionSaveTranscript->trigger();
        QCOMPARE(w.boxes.texts(), QStringList());

        // Stepped through, the record shows what the window showed at each step.
        w.form->openRecord(recordPath);
        StepWindow* step = w.form->StepPage;
        QVERIFY(step);
        QCOMPARE(step->replay().notes.join(u"\n"_s), QString());
        for (qsizetype i = 0; i < recorded.size(); ++i) {
            step->showPoint(entries[i]);
            QCOMPARE(step->StepTranscript->text(), recorded[i]);
        }
        QVERIFY2(step->StatusProtection->text().startsWith(u"TLS 1.3 · "_s),
                 qPrintable(step->StatusProtection->text()));
    } // Dovecot stops: the demo server takes its address

    QFile file(recordPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.contains("secret"));
    const recordformat::Reading reading = recordformat::read(text);
    QVERIFY2(reading.record, qPrintable(reading.error));
    QVERIFY(text.contains("\ntls "));
    QVERIFY(text.contains("C ") && text.contains("RETR 1\\r\\n"));

    // The port Dovecot had is free again once its connections have gone; a moment may pass.
    std::unique_ptr<DemoServerProcess> demo;
    for (int attempt = 0; attempt < 50 && !(demo && demo->ready()); ++attempt) {
        if (attempt > 0)
            QTest::qWait(100);
        demo = std::make_unique<DemoServerProcess>(QStringList{
            u"--listen"_s, address, u"--tls-listen"_s, u"none"_s, u"--cert"_s,
            identity_->certificateFile, u"--key"_s, identity_->keyFile, u"--script"_s, recordPath});
    }
    QVERIFY2(demo->ready(), demo->log().constData());
    LiveWindow again;
    QList<qsizetype> entriesAgain;
    const QStringList replayed = runSession(again, address, &entriesAgain);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(replayed.size(), recorded.size());
    // Each window saves mail in a folder of its own, which the ★ line after RETR names.
    for (qsizetype i = 0; i < recorded.size(); ++i)
        QCOMPARE(QString(replayed[i]).replace(again.dir.path(), u"(folder)"_s),
                 QString(recorded[i]).replace(folder, u"(folder)"_s));
    QVERIFY2(!demo->log().contains("expects"), demo->log().constData());
}

QTEST_MAIN(RecordReplayDovecotTest)
#include "RecordReplayDovecotTest.moc"
