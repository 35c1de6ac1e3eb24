// The message window over the demo server's sample 6 and a few fixtures: its tabs and what
// each shows, a part chosen and saved, the keyboard, the names a screen reader reads, and
// the entry points that open it.
#include "viewer/MessageWindow.h"

#include "message/HeaderField.h"

#include "support/FakeWindow.h"
#include "support/RecordingMessageBoxes.h"
#include "support/TestFiles.h"
#include "ui/FormMain.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString sample(const QString& name)
{
    return QStringLiteral(QUILLON_SAMPLE_MAILBOX) + u'/' + name;
}

QString number(qint64 n)
{
    return QLocale(QLocale::Japanese, QLocale::Japan).toString(n);
}

QString fixture(const QString& name)
{
    return QStringLiteral(QUILLON_MESSAGE_FIXTURES) + u'/' + name;
}

const QString sampleSix = u"06-large-attachment.eml"_s;

QByteArray samplePicture()
{
    const QByteArray file = testfiles::readFile(sample(sampleSix));
    const qsizetype begin = file.indexOf("base64\r\n\r\n") + 10;
    return QByteArray::fromBase64(
        file.mid(begin, file.indexOf("\r\n--=_quillon-demo-boundary_6--") - begin));
}

// The row of the tree that shows the part with this index.
QTreeWidgetItem* rowOf(QTreeWidget* tree, int index)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() == index)
            return *it;
    }
    return nullptr;
}

void closeAllWindows()
{
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class MessageWindowTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { closeAllWindows(); }

    void threeTabsInAWindowOfItsOwn();
    void everyControlHasAName();
    void rawTabShowsLineEndsOnDemand();
    void headerTabShowsFieldsDecoded();
    void structureTabShowsTheTree();
    void choosingAPartShowsItDecoded();
    void otherPartsOfferSaving();
    void savePartWritesTheDecodedOctets();
    void failedSaveIsToldAndLeavesNoFile();
    void saveFailingMidwayKeepsTheOldFileAndLeavesNothing();
    void malformedMailShowsItsNotes();
    void everyViewIsBounded();
    void keyboardReachesEveryTab();
    void openingAPathAgainReusesItsWindow();
    void viewerInterfaceOpensTheWindow();
    void retrievedMailOpensHere_data();
    void retrievedMailOpensHere();
};

void MessageWindowTest::threeTabsInAWindowOfItsOwn()
{
    QWidget main;
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes, &main);
    window.load(sample(sampleSix));
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowTitle(), u"メールの中身 - 06-large-attachment.eml"_s);
    QCOMPARE(window.Tabs->count(), 3);
    QCOMPARE(window.Tabs->tabText(0), u"原文"_s);
    QCOMPARE(window.Tabs->tabText(1), u"ヘッダ"_s);
    QCOMPARE(window.Tabs->tabText(2), u"構造"_s);
    QCOMPARE(window.Tabs->widget(0), window.RawPage);
    QCOMPARE(window.Tabs->widget(1), window.HeaderPage);
    QCOMPARE(window.Tabs->widget(2), window.StructurePage);
    // Resizable: no fixed size, and what is shown follows the window.
    QVERIFY(window.minimumSize() != window.maximumSize());
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int wide = window.RawView->width();
    window.resize(700, 500);
    QVERIFY(window.RawView->width() < wide);
    QVERIFY(!window.Notes->isVisible()); // the sample has nothing wrong
}

void MessageWindowTest::everyControlHasAName()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    const QList<QWidget*> controls{
        window.Notes,      window.Tabs,          window.RawPage,       window.ShowLineEnds,
        window.RawSummary, window.RawView,       window.HeaderPage,    window.HeaderLegend,
        window.HeaderView, window.StructurePage, window.PartTree,      window.PartSummary,
        window.PartView,   window.PartText,      window.PartImageArea, window.PartImage,
        window.PartInfo,   window.SavePart,      window.Status,        window.CloseButton,
    };
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY2(accessible, qPrintable(control->objectName()));
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
    QCOMPARE(window.ShowLineEnds->accessibleName(), u"改行（CR LF）を記号で表示する"_s);
    QCOMPARE(window.SavePart->accessibleName(), u"保存..."_s);
    QCOMPARE(window.PartTree->accessibleName(), u"MIMEの構造"_s);
    // Every control the keyboard reaches is one of the named ones, or a part of Qt's own
    // controls (the tab bar, the tree's viewport) that Qt names itself.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->focusPolicy() == Qt::NoFocus || controls.contains(widget))
            continue;
        QWidget* up = widget->parentWidget();
        while (up && !controls.contains(up))
            up = up->parentWidget();
        QVERIFY2(up, widget->metaObject()->className());
    }
}

void MessageWindowTest::rawTabShowsLineEndsOnDemand()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(u"03-iso-2022-jp.eml"_s));
    const QString plain = window.RawView->toPlainText();
    QVERIFY(plain.startsWith(u" 1  From: =?ISO-2022-JP?B?"_s));
    QVERIFY(plain.contains(u"11  〈ESC〉$B$3$s$K$A$O!#〈ESC〉(B3"_s));
    QVERIFY(!plain.contains(u"↵"_s));
    QCOMPARE(window.RawSummary->text(), u"34行・1,619オクテット。"_s);

    window.ShowLineEnds->click();
    const QString withEnds = window.RawView->toPlainText();
    QCOMPARE(withEnds.count(u"↵"_s), 34);
    QVERIFY(window.RawSummary->text().endsWith(u"↵ は CR LF、↓ は LF だけの改行です。"_s));
    QVERIFY(withEnds.startsWith(u" 1  From: "_s));

    window.load(fixture(u"long-line.eml"_s)); // the switch stays on
    QVERIFY(window.ShowLineEnds->isChecked());
    QVERIFY(window.RawView->toPlainText().contains(u"4! xxx"_s));
    QVERIFY(window.RawSummary->text().contains(
        u"998オクテットを超える行（RFC 5322 の上限）が1行あります（「!」の印：4行目）"_s));
}

void MessageWindowTest::headerTabShowsFieldsDecoded()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(u"03-iso-2022-jp.eml"_s));
    const QString text = window.HeaderView->toPlainText();
    QVERIFY(text.contains(
        u"Subject: =?ISO-2022-JP?B?REVMRSAbJEIkSBsoQiBSU0VUGyRCIUobKEJJU08tMjAyMi1KUCA=?=↵ =?ISO-2022-JP?B?GyRCJE4lYSE8JWshSxsoQg==?="_s));
    QVERIFY(text.contains(u"DELE と RSET（ISO-2022-JP のメール）"_s));
    QVERIFY(text.contains(u"ISO-2022-JP・B（base64）"_s));
    QVERIFY(text.contains(u"Content-Transfer-Encoding: 7bit"_s));
    QVERIFY(window.HeaderLegend->text().contains(u"↵（CR LF）と ↓（LF だけ）は折り返し"_s));
}

void MessageWindowTest::structureTabShowsTheTree()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    QTreeWidget* tree = window.PartTree;
    QCOMPARE(tree->topLevelItemCount(), 1);
    const QTreeWidgetItem* top = tree->topLevelItem(0);
    QCOMPARE(top->text(0), u"全体"_s);
    QCOMPARE(top->text(1), u"multipart/mixed"_s);
    QCOMPARE(top->text(4), u"2個のパート・計119,236バイト"_s);
    QCOMPARE(top->childCount(), 2);
    const QTreeWidgetItem* text = top->child(0);
    QCOMPARE(
        (QStringList{text->text(0), text->text(1), text->text(2), text->text(3), text->text(4)}),
        (QStringList{u"1"_s, u"text/plain"_s, u"Shift_JIS"_s, u"8bit"_s, u"930バイト"_s}));
    const QTreeWidgetItem* picture = top->child(1);
    QCOMPARE((QStringList{picture->text(0), picture->text(1), picture->text(2), picture->text(3),
                          picture->text(4)}),
             (QStringList{u"2　quillon-demo.bmp"_s, u"image/bmp"_s, QString(), u"base64"_s,
                          u"118,306バイト"_s}));
    // Opened on the first text part, decoded from Shift_JIS.
    QCOMPARE(window.chosenPart(), 1);
    QCOMPARE(window.PartView->currentWidget(), window.PartText);
    QVERIFY(
        window.PartText->toPlainText().startsWith(u"このメールは 100000 オクテットより大きく"_s));
    QVERIFY(window.PartSummary->text().contains(u"文字コードは Shift_JIS です。"_s));
}

void MessageWindowTest::choosingAPartShowsItDecoded()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    window.PartTree->setCurrentItem(rowOf(window.PartTree, 2));
    QCOMPARE(window.chosenPart(), 2);
    QCOMPARE(window.PartView->currentWidget(), window.PartImageArea);
    const QImage shown = window.PartImage->pixmap().toImage();
    QCOMPARE(shown.size(), QImage::fromData(samplePicture()).size());
    QVERIFY(!shown.isNull());
    QVERIFY(window.PartImage->accessibleName().startsWith(u"画像：2　quillon-demo.bmp（"_s));
    QVERIFY(window.PartSummary->text().contains(
        u"転送エンコーディング base64 で118,306バイト、復号すると86,454バイトです。"_s));
    QVERIFY(window.PartSummary->text().contains(
        u"Content-Disposition: attachment; filename=\"quillon-demo.bmp\""_s));
    QVERIFY(window.SavePart->isEnabled());

    window.PartTree->setCurrentItem(rowOf(window.PartTree, 0));
    QCOMPARE(window.PartView->currentWidget(), window.PartText);
    QVERIFY(window.PartText->toPlainText().contains(
        u"境界線（boundary）：=_quillon-demo-boundary_6"_s));
    QVERIFY(!window.SavePart->isEnabled()); // a container has nothing of its own to save

    // ISO-2022-JP inside a forwarded message, two levels down.
    window.load(fixture(u"nested.eml"_s));
    window.PartTree->setCurrentItem(rowOf(window.PartTree, 7));
    QCOMPARE(window.PartText->toPlainText(), u"ひとつ"_s);
}

void MessageWindowTest::otherPartsOfferSaving()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(fixture(u"nested.eml"_s));
    window.choosePart(8);
    QCOMPARE(window.PartView->currentWidget(), window.PartInfo);
    QVERIFY(window.PartInfo->text().contains(u"application/octet-stream"_s));
    QVERIFY(window.PartInfo->text().contains(u"復号すると6バイトです。"_s));
    QVERIFY(window.SavePart->isEnabled());
}

void MessageWindowTest::savePartWritesTheDecodedOctets()
{
    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    window.choosePart(2);
    QString suggested;
    QString path = dir.filePath(u"picture.bmp"_s);
    window.askSavePath = [&](const QString& offered) {
        suggested = offered;
        return path;
    };
    window.SavePart->click();
    QCOMPARE(QFileInfo(suggested).fileName(), u"quillon-demo.bmp"_s);
    QCOMPARE(testfiles::readFile(path), samplePicture());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600)); // owner-only: it is private mail
    QCOMPARE(window.Status->text(),
             u"パート 2　quillon-demo.bmp を「"_s + path + u"」に保存しました。"_s);
    QVERIFY(boxes.boxes.isEmpty());

    // A part without a name is named by its number; the user may still cancel.
    window.load(fixture(u"nested.eml"_s));
    window.choosePart(2);
    window.askSavePath = [&](const QString& offered) {
        suggested = offered;
        return QString();
    };
    window.SavePart->click();
    QCOMPARE(suggested, QDir::home().filePath(u"part-1.1.txt"_s));
    QVERIFY(window.Status->text().isEmpty());

    // A name from the message offers no other folder, and no hidden file.
    const QString hostile = dir.filePath(u"hostile.eml"_s);
    testfiles::writeFile(hostile, "Content-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; filename=\"../../.profile\"\r\n"
                                  "\r\nexport PATH=.\r\n");
    window.load(hostile);
    window.choosePart(0);
    window.SavePart->click();
    QCOMPARE(suggested, QDir::home().filePath(u"profile"_s));
    // Every leading dot goes, not only the first.
    testfiles::writeFile(hostile, "Content-Type: application/octet-stream\r\n"
                                  "Content-Disposition: attachment; filename=\"..profile\"\r\n"
                                  "\r\nexport PATH=.\r\n");
    window.load(hostile);
    window.choosePart(0);
    window.SavePart->click();
    QCOMPARE(suggested, QDir::home().filePath(u"profile"_s));
}

void MessageWindowTest::failedSaveIsToldAndLeavesNoFile()
{
    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    window.choosePart(2);
    QString path = dir.filePath(u"no-such-folder/picture.bmp"_s);
    window.askSavePath = [&](const QString&) { return path; };
    window.SavePart->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    QCOMPARE(boxes.boxes[0].text,
             u"パートをファイル「"_s + path +
                 u"」に保存できませんでした。\n保存先のフォルダがありません"_s);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(window.Status->text().isEmpty());
}

// A part that stops being written after its file was made, by a file size limit here as by
// a full disk: the box says why, the file saved there before is as it was, and a new name
// is left with nothing, no part of a file and no temporary one.
void MessageWindowTest::saveFailingMidwayKeepsTheOldFileAndLeavesNothing()
{
    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(sample(sampleSix));
    window.choosePart(2);
    QVERIFY(samplePicture().size() > 8192);
    const QString old = dir.filePath(u"picture.bmp"_s);
    testfiles::writeFile(old, "the picture saved last week");
    const QString fresh = dir.filePath(u"new.bmp"_s);
    for (const QString& path : {old, fresh}) {
        window.askSavePath = [&](const QString&) { return path; };
        {
            const testfiles::FileSizeLimit limit(8192);
            window.SavePart->click();
        }
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text,
                 u"パートをファイル「"_s + path +
                     u"」に保存できませんでした。\nファイルの大きさの上限を超えました"_s);
        boxes.boxes.clear();
    }
    QCOMPARE(testfiles::readFile(old), QByteArray("the picture saved last week"));
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"picture.bmp"_s});
    QVERIFY(window.Status->text().isEmpty());
}

// A mail made to fill the views: 30,000 header fields, a Subject folded into a megabyte and
// a part whose name and type are that long. Each view holds a bounded text and says what
// it left out; the 原文 view counts every line.
void MessageWindowTest::everyViewIsBounded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"heavy.eml"_s);
    QByteArray folded;
    while (folded.size() < 1024 * 1024)
        folded += "\r\n folded folded folded";
    QByteArray mail = "Subject: start" + folded + "\r\n";
    for (int i = 0; i < 30000; ++i)
        mail += "X-Field: v\r\n";
    mail += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: application/" +
            QByteArray(5000, 'x') +
            "\r\n"
            "Content-Disposition: attachment; filename=\"" +
            QByteArray(5000, 'n') +
            "\"\r\n"
            "\r\npart\r\n--b--\r\n";
    testfiles::writeFile(path, mail);
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.load(path);

    const HeaderLimits limits;
    const QString headers = window.HeaderView->toPlainText();
    QVERIFY2(headers.size() < limits.shown + 4 * limits.fieldOctets,
             qPrintable(QString::number(headers.size())));
    QVERIFY(headers.contains(u"  ※長いため、最初の65536バイトだけ読みました"_s));
    QVERIFY(window.Notes->toPlainText().contains(u"ヘッダのフィールドが多すぎるため、"_s));

    window.choosePart(1);
    QVERIFY2(window.PartSummary->text().size() < 3000,
             qPrintable(QString::number(window.PartSummary->text().size())));
    QVERIFY(window.PartSummary->text().contains(u'…'));
    QTreeWidgetItem* row = rowOf(window.PartTree, 1);
    QVERIFY(row);
    for (int column = 0; column < window.PartTree->columnCount(); ++column)
        QVERIFY(row->text(column).size() < 400);
    QVERIFY(window.RawSummary->text().startsWith(number(mail.count('\n'))));
}

void MessageWindowTest::malformedMailShowsItsNotes()
{
    RecordingMessageBoxes boxes;
    MessageWindow window(boxes);
    window.show();
    window.load(fixture(u"missing-boundary.eml"_s));
    QVERIFY(window.Notes->isVisible());
    QVERIFY(window.Notes->toPlainText().startsWith(
        u"このメールには、次の問題があります。\n・multipart/mixed なのに"_s));

    window.load(fixture(u"bad-base64.eml"_s));
    QVERIFY(!window.Notes->isVisible()); // the message is sound; its part is not
    QVERIFY(window.PartSummary->text().contains(u"※base64 に使えない文字が3個あり"_s));
    QCOMPARE(window.PartText->toPlainText(), u"あいうえお"_s);

    window.load(u"/nonexistent/quillon/tmp.txt"_s);
    QVERIFY(window.Notes->toPlainText().contains(
        u"ファイル「/nonexistent/quillon/tmp.txt」を読めませんでした：ファイルがありません"_s));
    QCOMPARE(window.PartTree->topLevelItemCount(), 0);
    QCOMPARE(window.RawView->toPlainText(), QString());
    QVERIFY(!window.SavePart->isEnabled());
}

void MessageWindowTest::keyboardReachesEveryTab()
{
    RecordingMessageBoxes boxes;
    auto* window = new MessageWindow(boxes);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<MessageWindow> alive(window);
    window->load(sample(sampleSix));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window));

    QTest::keyClick(window, Qt::Key_3, Qt::AltModifier);
    QCOMPARE(window->Tabs->currentIndex(), 2);
    QCOMPARE(QApplication::focusWidget(), window->PartTree);
    QTest::keyClick(window->PartTree, Qt::Key_Down);
    QCOMPARE(window->chosenPart(), 2);
    QCOMPARE(window->PartView->currentWidget(), window->PartImageArea);
    QTest::keyClick(window, Qt::Key_2, Qt::AltModifier);
    QCOMPARE(window->Tabs->currentIndex(), 1);
    QCOMPARE(QApplication::focusWidget(), window->HeaderView);
    QTest::keyClick(window, Qt::Key_1, Qt::AltModifier);
    QCOMPARE(window->Tabs->currentIndex(), 0);
    QCOMPARE(QApplication::focusWidget(), window->RawView);
    QTest::keyClick(window, Qt::Key_L, Qt::AltModifier); // the switch's mnemonic
    QCOMPARE(QApplication::focusWidget(), window->ShowLineEnds);
    QTest::keyClick(window->ShowLineEnds, Qt::Key_Space);
    QVERIFY(window->ShowLineEnds->isChecked());
    QVERIFY(window->RawView->toPlainText().contains(u"↵"_s));

    QTest::keyClick(window, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
}

void MessageWindowTest::openingAPathAgainReusesItsWindow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tmp.txt"_s);
    testfiles::writeFile(path, testfiles::readFile(sample(u"01-hello.eml"_s)));
    QWidget main;
    RecordingMessageBoxes boxes;
    QPointer<MessageWindow> first = openMessageWindow(path, boxes, &main);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->parentWidget(), &main);
    QVERIFY(first->PartText->toPlainText().startsWith(u"Hello!"_s));

    // The next RETR writes the file anew: the same window shows the new message.
    QFile::remove(path);
    testfiles::writeFile(path, testfiles::readFile(sample(u"04-utf-8.eml"_s)));
    QCOMPARE(openMessageWindow(path, boxes, &main), first.data());
    QVERIFY(first->PartText->toPlainText().startsWith(u"こんにちは。4番目のメールは UTF-8"_s));

    QPointer<MessageWindow> other = openMessageWindow(sample(sampleSix), boxes, &main);
    QVERIFY(other.data() != first.data());
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    QVERIFY(other);
}

void MessageWindowTest::viewerInterfaceOpensTheWindow()
{
    QWidget main;
    RecordingMessageBoxes boxes;
    WindowMessageViewer viewer(boxes, &main);
    MessageViewer& asSessionSeesIt = viewer;
    asSessionSeesIt.show(sample(u"02-shift-jis.eml"_s));
    const QList<MessageWindow*> windows = main.findChildren<MessageWindow*>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows[0]->path(), sample(u"02-shift-jis.eml"_s));
    QVERIFY(windows[0]->isVisible());
    QVERIFY(windows[0]->PartText->toPlainText().startsWith(
        u"こんにちは。Quillon のデモサーバです。"_s));
}

void MessageWindowTest::retrievedMailOpensHere_data()
{
    QTest::addColumn<bool>("optionOn");
    QTest::addColumn<bool>("openerWorks");
    QTest::newRow("ファイル › 受信したメールをこの画面で開く") << true << true;
    QTest::newRow("the desktop cannot open it, OK to the offer") << false << false;
}

// The main window as main() wires it: after RETR the mail is in a message window of its own.
void MessageWindowTest::retrievedMailOpensHere()
{
    QFETCH(bool, optionOn);
    QFETCH(bool, openerWorks);
    FakeWindow w;
    FormMain& form = *w.form;
    w.opener.succeeds = openerWorks;
    WindowMessageViewer viewer(w.boxes, &form);
    form.session().setMessageViewer(&viewer);
    if (optionOn)
        form.ActionOpenInWindow->trigger();

    w.retrieveTheOnlyMessage("+OK\r\nSubject: hello\r\n\r\nhello, learner\r\n.\r\n");

    const QString saved = w.dir.filePath(u"tmp.txt"_s);
    QCOMPARE(w.opener.opened, optionOn ? QStringList() : QStringList{saved});
    const QList<MessageWindow*> windows = form.findChildren<MessageWindow*>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows[0]->path(), saved);
    QVERIFY(windows[0]->isVisible());
    QVERIFY(windows[0]->RawView->toPlainText().contains(u"hello, learner"_s));
}

QTEST_MAIN(MessageWindowTest)
#include "MessageWindowTest.moc"
