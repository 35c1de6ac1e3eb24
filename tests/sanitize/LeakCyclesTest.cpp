// A thousand connect–login–QUIT cycles of the real session and socket against the demo
// server. Built only with the sanitizers: LeakSanitizer, at the end of this process and of
// the server's, is what finds anything a connection leaves behind.
#include "support/FakeSessionView.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"

#include "common/EventGate.h"
#include "session/Session.h"
#include "session/TcpWinsock.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

constexpr int Cycles = 1000;
constexpr int StepWaitMs = 10000;

// Counts the appends, so that a test can wait for the next reply to be shown.
class CountingView : public FakeSessionView {
public:
    void appendTranscript(const QString& piece) override
    {
        FakeSessionView::appendTranscript(piece);
        ++appends;
    }
    int appends = 0;
};

// Runs the event loop until the condition holds, without the fixed sleeps of qWaitFor:
// a thousand cycles of four steps each would spend most of their time asleep.
bool runUntil(const std::function<bool()>& done, int timeoutMs = StepWaitMs)
{
    QTimer wake; // the loop blocks for events; this one ends the wait at the deadline
    wake.setSingleShot(true);
    wake.start(timeoutMs);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Sockets the session has finished with go away with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace

class LeakCyclesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void connectLoginQuitCycles();

private:
    QProcess server_;
    QString address_;
};

void LeakCyclesTest::initTestCase()
{
    // Port 0: the system picks a free one, and the server names it on its first line.
    server_.start(QStringLiteral(QUILLON_DEMO_SERVER),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--user"), QStringLiteral("learner"),
                   QStringLiteral("--password"), QStringLiteral("secret")});
    QVERIFY2(server_.waitForStarted(5000), qPrintable(server_.errorString()));
    QByteArray banner;
    const QDeadlineTimer deadline(StepWaitMs);
    while (!banner.contains('\n') && !deadline.hasExpired() &&
           server_.waitForReadyRead(int(deadline.remainingTime())))
        banner += server_.readAllStandardOutput();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral(R"(listening on (127\.0\.0\.1:\d+))"))
            .match(QString::fromUtf8(banner));
    QVERIFY2(match.hasMatch(), banner.constData());
    address_ = match.captured(1);
}

void LeakCyclesTest::cleanupTestCase()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the server stop cleanly, so that its own LeakSanitizer report runs.
    server_.terminate();
    QVERIFY(server_.waitForFinished(StepWaitMs));
    const QByteArray log = server_.readAllStandardError();
    for (const char* report : {"LeakSanitizer", "AddressSanitizer", "runtime error"})
        QVERIFY2(!log.contains(report), log.right(4000).constData());
    QCOMPARE(server_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server_.exitCode(), 0);
}

void LeakCyclesTest::connectLoginQuitCycles()
{
    QTemporaryDir dir;
    EventGate gate;
    TcpWinsock socket(gate);
    CountingView view;
    view.user = QStringLiteral("learner");
    view.password = QStringLiteral("secret");
    view.serverBox = address_;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    Session session(socket, view, boxes, opener, gate, dir.path());

    for (int cycle = 0; cycle < Cycles; ++cycle) {
        const QByteArray where = "cycle " + QByteArray::number(cycle);
        session.ComConnectClick();
        QVERIFY2(runUntil([&] { return view.isButtonEnabled(CommandButton::ComUser); }),
                 where + " greeting");
        session.ComUserClick();
        QVERIFY2(runUntil([&] { return view.isButtonEnabled(CommandButton::ComPass); }),
                 where + " USER");
        session.ComPassClick();
        QVERIFY2(runUntil([&] { return session.variables().LoggedIn; }), where + " PASS");
        session.ComQuitClick();
        const int shown = view.appends;
        QVERIFY2(runUntil([&] { return view.appends > shown; }), where + " QUIT");
        QVERIFY2(view.transcript.contains(QStringLiteral("QUIT\r\n+OK")),
                 qPrintable(view.transcript));
        QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.texts().join(u'\n')));
    }

    // What LeakSanitizer cannot see: memory still reachable but growing per connection.
    // Every finished socket must have been deleted, not kept as a child of the layer.
    runUntil([&] { return socket.findChildren<QTcpSocket*>().isEmpty(); }, 1000);
    QVERIFY(socket.findChildren<QTcpSocket*>().size() <= 1);
}

QTEST_GUILESS_MAIN(LeakCyclesTest)
#include "LeakCyclesTest.moc"
