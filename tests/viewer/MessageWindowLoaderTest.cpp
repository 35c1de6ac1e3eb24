// The message window's module as the program loads it: found beside the executable (the build
// tree) and where it is installed, relative to the executable; missing, a message box in
// Japanese and no window; and the main window wired with it as main() does.
#include "viewer/MessageWindowLoader.h"

#include "support/FakeWindow.h"
#include "support/RecordingMessageBoxes.h"
#include "ui/FormMain.h"

#include <QAction>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

QString sample(const QString& name)
{
    return QStringLiteral(QUILLON_SAMPLE_MAILBOX) + u'/' + name;
}

// The windows the module made: the test knows them by name, not by their class.
QList<QWidget*> messageWindows(const QWidget& main)
{
    return main.findChildren<QWidget*>(u"MessageWindow"_s, Qt::FindDirectChildrenOnly);
}

} // namespace

class MessageWindowLoaderTest : public QObject {
    Q_OBJECT

private slots:
    void opensTheWindowFromTheModule_data();
    void opensTheWindowFromTheModule();
    void missingModuleIsTold();
    void retrievedMailOpensInTheModulesWindow();
};

void MessageWindowLoaderTest::opensTheWindowFromTheModule_data()
{
    QTest::addColumn<QString>("executableDir"); // under the temporary root
    QTest::addColumn<int>("modulePath");        // which of modulePaths() holds the module
    QTest::newRow("build tree: beside the executable") << u"build/src/app"_s << 0;
    QTest::newRow("installed: bin and its lib") << u"usr/bin"_s << 1;
}

// A copy of the module built with the program, where a layout puts it: the window it opens
// for a message is the real one.
void MessageWindowLoaderTest::opensTheWindowFromTheModule()
{
    QFETCH(QString, executableDir);
    QFETCH(int, modulePath);
    QTemporaryDir root;
    const QString exe = root.filePath(executableDir);
    QVERIFY(QDir().mkpath(exe));
    const QString module = MessageWindowLoader::modulePaths(exe).value(modulePath);
    QVERIFY(module.startsWith(root.path() + u'/'));
    QVERIFY(QDir().mkpath(QFileInfo(module).path()));
    QVERIFY(QFile::copy(QStringLiteral(QUILLON_MESSAGE_MODULE_PATH), module));

    QWidget main;
    RecordingMessageBoxes boxes;
    MessageWindowLoader loader(boxes, &main, exe);
    MessageViewer& asSessionSeesIt = loader;
    asSessionSeesIt.show(sample(u"02-shift-jis.eml"_s));
    QCOMPARE(boxes.texts(), QStringList());
    const QList<QWidget*> windows = messageWindows(main);
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows[0]->isVisible());
    QCOMPARE(windows[0]->windowTitle(), u"メールの中身 - 02-shift-jis.eml"_s);
    auto* text = windows[0]->findChild<QPlainTextEdit*>(u"PartText"_s);
    QVERIFY(text);
    QVERIFY(text->toPlainText().startsWith(u"こんにちは。Quillon のデモサーバです。"_s));

    // The same path again brings the same window to the front.
    loader.show(sample(u"02-shift-jis.eml"_s));
    QCOMPARE(messageWindows(main), windows);
}

void MessageWindowLoaderTest::missingModuleIsTold()
{
    QTemporaryDir root;
    QWidget main;
    RecordingMessageBoxes boxes;
    MessageWindowLoader loader(boxes, &main, root.path());
    loader.show(sample(u"02-shift-jis.eml"_s));
    loader.chooseAndOpen(root.path()); // no file dialog either
    QCOMPARE(boxes.boxes.size(), 2);
    for (const RecordingMessageBoxes::Box& box : boxes.boxes) {
        QCOMPARE(box.icon, MessageBoxes::Icon::Error);
        QVERIFY2(box.text.startsWith(u"メールを表示する部品（quillon-message-window.so）を"
                                     u"読み込めないため、メールを開けません。"_s),
                 qPrintable(box.text));
        for (const QString& path : MessageWindowLoader::modulePaths(root.path()))
            QVERIFY2(box.text.contains(path), qPrintable(path));
    }
    QVERIFY(messageWindows(main).isEmpty());
}

// The main window as main() wires it, beside the program in the build tree: after RETR the
// mail is in the module's window.
void MessageWindowLoaderTest::retrievedMailOpensInTheModulesWindow()
{
    FakeWindow w;
    FormMain& form = *w.form;
    MessageWindowLoader viewer(w.boxes, &form,
                               QFileInfo(QStringLiteral(QUILLON_MESSAGE_MODULE_PATH)).path());
    form.session().setMessageViewer(&viewer);
    form.ActionOpenInWindow->trigger();

    w.retrieveTheOnlyMessage("+OK\r\nSubject: hello\r\n\r\nhello, learner\r\n.\r\n");

    QCOMPARE(w.boxes.texts(), QStringList());
    QCOMPARE(w.opener.opened, QStringList());
    const QList<QWidget*> windows = messageWindows(form);
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows[0]->isVisible());
    QCOMPARE(windows[0]->windowTitle(), u"メールの中身 - tmp.txt"_s);
    auto* raw = windows[0]->findChild<QPlainTextEdit*>(u"RawView"_s);
    QVERIFY(raw);
    QVERIFY(raw->toPlainText().contains(u"hello, learner"_s));
}

QTEST_MAIN(MessageWindowLoaderTest)
#include "MessageWindowLoaderTest.moc"
