#include "ui/FormMain.h"

#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/Cp932.h"
#include "common/EventGate.h"
#include "session/CertificateText.h"
#include "support/RecordingCertificateBoxes.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "support/TestCertificates.h"
#include "ui/TranscriptView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A socket that never connects; it only notes what the window asked of it.
class QuietWinsock : public Winsock {
public:
    void Connect() override { ++connects; }
    // Reports failure as an unconnected socket would, which makes the session tell the user in a
    // box. The bytes are noted first, so a test can see what would have gone out.
    bool SendData(const QByteArray& bytes) override
    {
        sent += bytes;
        return false;
    }
    QByteArray GetData() override { return {}; }
    void Close() override { ++closes; }
    void StartTls() override {}
    QString Protection() const override { return {}; }

    int connects = 0;
    int closes = 0;
    // Grows over the whole life of the window and is not emptied between commands: after CAPA and
    // STLS it holds both lines.
    QByteArray sent;
};

// Name, server, user, password is the order here. The records of the table have no name, and
// boxTexts() lists user, password, server, so the three orders must not be mixed.
struct Account {
    QString name, server, user, password;
    QString security{}; // as POP3.INI says it
};

AccountTable tableOf(const QList<Account>& accounts)
{
    AccountTable table;
    // The index of the last account, not their number: three accounts give 2, and an empty list
    // gives -1.
    table.AccountLast = qint16(accounts.size() - 1);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        // Names and records are kept apart and joined by index alone, so both must be filled in
        // the same order.
        table.AccountNames[i] = accounts[i].name;
        table.Accounts.append(
            {accounts[i].server, accounts[i].user, accounts[i].password, accounts[i].security});
    }
    return table;
}

// The first one is the account the window shows when it opens, hence taro, w0rk and
// pop.work.example in several tests.
const QList<Account> threeAccounts{
    {u"仕事"_s, u"pop.work.example"_s, u"taro"_s, u"w0rk"_s},
    {u"自宅"_s, u"pop.home.example"_s, u"hanako"_s, u"h0me"_s},
    {u"学校"_s, u"pop.school.example"_s, u"jiro"_s, u"sch00l"_s},
};

// The main window offscreen, with a socket that never connects.
struct Window {
    explicit Window(const AccountTable& table = {})
    {
        app.table = table;
        // Only the path is set. The file does not exist until something is saved, so a test can
        // put an obstacle there first.
        app.IniPath = dir.filePath(u"POP3.INI"_s);
        form = std::make_unique<FormMain>(app, winsock, boxes, opener, gate, dir.path());
    }
    // Started from a POP3.INI of these bytes (null: none), as the program starts.
    explicit Window(const QByteArray& iniFile)
    {
        QFile file(dir.filePath(u"POP3.INI"_s));
        // A null array leaves the file out altogether, whereas an empty but non-null one would
        // create a file of no bytes.
        if (!iniFile.isNull() && file.open(QIODevice::WriteOnly))
            file.write(iniFile);
        // Closed before loading, so that the bytes have left QFile's buffer when LoadAccounts
        // opens the same path.
        file.close();
        // Fills app as at a real start, IniPath included, which this constructor does not set
        // itself and iniBytes() relies on. The key file is in the temporary folder too, away from
        // the user's own.
        LoadAccounts(app, dir.path(), PasswordProtector(dir.filePath(u"key"_s)));
        form = std::make_unique<FormMain>(app, winsock, boxes, opener, gate, dir.path());
    }

    QByteArray iniBytes() const
    {
        QFile file(app.IniPath);
        // The marker keeps a missing file apart from an empty one, and lets "still missing" be
        // tested by comparing the result before and after.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void showActive()
    {
        form->show();
        form->activateWindow();
        // Tests of focus and of keys need the active window. A failure here is recorded, but it
        // returns from this helper only, and the calling test goes on.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    QStringList boxTexts() const
    {
        return {form->TextUser->text(), form->TextPassword->text(), form->TextServer->text()};
    }

    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < form->ComboAcount->count(); ++i)
            out.append(form->ComboAcount->itemText(i));
        return out;
    }

    // Members are destroyed from the last to the first, so the form goes before the gate, the
    // recorders, the socket and app that it was given, and the folder goes last.
    QTemporaryDir dir;
    Application app;
    QuietWinsock winsock;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    EventGate gate;
    std::unique_ptr<FormMain> form;
};

// The buttons for POP3 commands, which start disabled; the four helper buttons of the window are
// not among them.
QList<QWidget*> twelveCommandButtons(const FormMain& f)
{
    return {f.ComUser, f.ComPass, f.ComStat, f.ComList, f.ComRetr, f.ComList2,
            f.ComUidl, f.ComTop,  f.ComDele, f.ComRset, f.ComNoop, f.ComQuit};
}

} // namespace

// Lets Security be a column type, for addColumn and QFETCH in accountChoiceSetsSecurity.
Q_DECLARE_METATYPE(Security)

class FormMainTest : public QObject {
    Q_OBJECT
private slots:
    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void emlOptionMayWidenWithinItsFrame();
    void fontsAndColours();
    void startsWithTheDesignedState();
    void everyControlHasAnAccessibleName();
    void tabOrderFollowsTheTabPositions();
    void focusStartsInUserBoxAndTabMovesOn();

    void transcriptFollowsWindowSize_data();
    void transcriptFollowsWindowSize();

    void maskButtonTogglesEchoTwice();
    void clearEmptiesTranscriptOnly();
    void focusSelectsWholeText_data();
    void focusSelectsWholeText();
    void focusReturningKeepsCaret_data();
    void focusReturningKeepsCaret();
    void firstActivationSelectsTheUserBox();

    void loadFillsSelectorAndBoxes_data();
    void loadFillsSelectorAndBoxes();
    void userChoiceFillsBoxes();
    void saveButtonRunsEditorThenRefills();

    void sessionViewReachesTheControls();
    void messageListBehavesAsAList();
    void autoSwitchAndUnloadReachTheSession();

    void barsLieOutsideTheClientArea();
    void menusHoldTheirCommands_data();
    void menusHoldTheirCommands();
    void openMessageRunsItsHook();
    void accessKeysOpenTheMenus();
    void securityChoiceIsOneOfThree();
    void accountChoiceSetsSecurity_data();
    void accountChoiceSetsSecurity();
    void securityChoiceIsKeptWithTheAccount();
    void securityChoiceWithoutAnAccountWritesNothing_data();
    void securityChoiceWithoutAnAccountWritesNothing();
    void openInWindowIsKeptInTheFile();
    void failedOptionWritesAreTold();
    void menuCommandsGoThroughTheGate();
    void quitClosesTheWindow();
    void statusBarShowsStateAndProtection();
    void aboutBoxNamesProgramAndVersion();
    void certificateWindowShowsTheChain();
};

void FormMainTest::controlsSitWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("name");
    // Empty stands for the client area; otherwise it is the frame that holds the control.
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("place");
    // Twips of the layout divided by 15.
    QTest::newRow("TextUser") << u"TextUser"_s << u""_s << QRect(72, 8, 121, 20);
    // Each QRect is x, y, width and height within the parent. By the rule above, the x of 72
    // pixels was 1080 twips and the width of 105 was 1575.
    QTest::newRow("TextPassword") << u"TextPassword"_s << u""_s << QRect(72, 40, 105, 20);
    QTest::newRow("ComHatena") << u"ComHatena"_s << u""_s << QRect(176, 40, 20, 20);
    QTest::newRow("ComboAcount") << u"ComboAcount"_s << u""_s << QRect(280, 8, 129, 20);
    QTest::newRow("TextServer") << u"TextServer"_s << u""_s << QRect(280, 40, 113, 20);
    QTest::newRow("ComSave") << u"ComSave"_s << u""_s << QRect(392, 40, 20, 20);
    QTest::newRow("Frame1") << u"Frame1"_s << u""_s << QRect(424, 8, 97, 35);
    // Measured from the frame's corner, not the window's: (8, 16) inside Frame1 at (424, 8) is
    // (432, 24) in the client area.
    QTest::newRow("OptTxt") << u"OptTxt"_s << u"Frame1"_s << QRect(8, 16, 41, 15);
    QTest::newRow("ComCliar") << u"ComCliar"_s << u""_s << QRect(424, 48, 97, 19);
    QTest::newRow("ComConnect") << u"ComConnect"_s << u""_s << QRect(8, 88, 40, 19);
    QTest::newRow("ComboML") << u"ComboML"_s << u""_s << QRect(176, 88, 89, 19);
    QTest::newRow("CheckHelp") << u"CheckHelp"_s << u""_s << QRect(8, 144, 57, 17);
    // The size before the first resize. Once the window is shown the transcript fills the client
    // area and is 532 by 350, as transcriptFollowsWindowSize expects.
    QTest::newRow("TextMain before showing") << u"TextMain"_s << u""_s << QRect(0, 176, 521, 345);
    QTest::newRow("Frame2(3)") << u"Frame2_3"_s << u""_s << QRect(272, 72, 153, 45);
    QTest::newRow("ComTop in Frame2(3)") << u"ComTop"_s << u"Frame2_3"_s << QRect(96, 16, 41, 20);
    QTest::newRow("ComPass in Frame2(0)") << u"ComPass"_s << u"Frame2_0"_s << QRect(48, 16, 41, 20);
    QTest::newRow("Frame2(7)") << u"Frame2_7"_s << u""_s << QRect(440, 120, 81, 45);
    QTest::newRow("ComQuit in Frame2(7)") << u"ComQuit"_s << u"Frame2_7"_s << QRect(16, 16, 41, 20);
}

void FormMainTest::controlsSitWhereTheLayoutPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, place);
    Window w;
    auto* widget = w.form->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(),
             parentName.isEmpty() ? w.form->ClientArea->objectName() : parentName);
    // Equal names do not prove it is the same widget, so for direct children the parent is
    // compared by address as well.
    if (parentName.isEmpty())
        QCOMPARE(widget->parentWidget(), w.form->ClientArea);
    QCOMPARE(widget->geometry(), place);
}

void FormMainTest::emlOptionMayWidenWithinItsFrame()
{
    Window w;
    // Left out of the table above because its width is not fixed: the text may need more than 41
    // pixels in some fonts.
    const QRect place = w.form->OptEml->geometry();
    QCOMPARE(place.topLeft(), QPoint(48, 16));
    QCOMPARE(place.height(), 17);
    QVERIFY(place.width() >= 41);
    // right() is x + width - 1. With the frame 97 wide it must stay below 96, so starting at 48
    // the option may be 48 wide at most: 48 + 48 - 1 = 95.
    QVERIFY(place.right() < w.form->Frame1->width() - 1);
}

void FormMainTest::fontsAndColours()
{
    Window w;
    const FormMain& f = *w.form;
    QCOMPARE(f.ClientArea->size(), QSize(532, 526));
    QCOMPARE(f.font().family(), u"ＭＳ Ｐゴシック"_s);
    QCOMPARE(f.font().pointSizeF(), 12.0);
    QCOMPARE(f.ComHatena->font().pointSizeF(), 12.0);
    // The form itself is set to 12 points, so the smaller sizes show that these controls carry
    // fonts of their own instead of inheriting.
    QCOMPARE(f.TextUser->font().pointSizeF(), 9.0);
    QCOMPARE(f.ComConnect->font().pointSizeF(), 8.25);
    QCOMPARE(f.Frame2[0]->font().pointSizeF(), 9.0);
    // Not an oversight beside the line above: the frames do not all share one size.
    QCOMPARE(f.Frame2[2]->font().pointSizeF(), 8.25);
    QCOMPARE(f.TextMain->font().family(), u"ＭＳ Ｐ明朝"_s);
    QCOMPARE(f.TextMain->font().pointSizeF(), 11.25);

    // The text boxes take the colour of a button as their background, while the selector below is
    // white. Comparing with the palette keeps this independent of the desktop's theme.
    for (QLineEdit* box : {f.TextUser, f.TextPassword, f.TextServer})
        QCOMPARE(box->palette().color(QPalette::Base), box->palette().color(QPalette::Button));
    QCOMPARE(f.ComboAcount->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(f.TextMain->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(f.TextMain->palette().color(QPalette::Text), QColor(Qt::white));
    QVERIFY(!f.windowIcon().isNull());
    // value(0) gives an invalid size when the icon has no picture, so a missing image fails the
    // comparison instead of reading past the list.
    QCOMPARE(f.ComSave->icon().availableSizes().value(0), QSize(16, 15));
}

void FormMainTest::startsWithTheDesignedState()
{
    Window w;
    const FormMain& f = *w.form;
    QCOMPARE(f.windowTitle(), u"Quillon ～Orvanta～"_s);
    // The casts give the list one element type; the buttons need not share a class for the loop to
    // work.
    for (QWidget* b : {static_cast<QWidget*>(f.ComConnect), static_cast<QWidget*>(f.ComHatena),
                       static_cast<QWidget*>(f.ComSave), static_cast<QWidget*>(f.ComCliar)})
        QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
    for (QWidget* b : twelveCommandButtons(f))
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(f.CheckHelp->isChecked());
    QVERIFY(!f.CheckAuto->isChecked());
    QVERIFY(f.OptTxt->isChecked());
    QVERIFY(!f.OptEml->isChecked());
    // No message is listed before the session fills the box, and -1 is Qt's index for no
    // selection.
    QCOMPARE(f.ComboML->count(), 0);
    QCOMPARE(f.ComboML->currentIndex(), -1);
    QVERIFY(!f.ComboML->isEditable());
    QVERIFY(!f.ComboAcount->isEditable());
    QCOMPARE(f.TextPassword->echoMode(), QLineEdit::Password);
    // The mask character comes from the style and not from the line edit, so it is asked for as
    // the style would be asked when painting this very box.
    QCOMPARE(f.TextPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                f.TextPassword),
             int(u'*'));
    // The opening text starts with an empty line, and its line ends are CRLF in the transcript's
    // own copy.
    QCOMPARE(w.form->transcript().text(),
             u"\r\nOrvantaシリーズ第１弾「Post Office Protocol Version3」\r\n"_s);
    QVERIFY(f.TextMain->isReadOnly());
    QCOMPARE(f.ComSave->toolTip(), u"編集・保存"_s);
    QCOMPARE(f.ComCliar->toolTip(), u"表示をクリア"_s);
    QCOMPARE(f.Frame2[5]->title(), u"フラグ除去"_s);
    QCOMPARE(f.ComTop->text(), u"TOP"_s);
}

void FormMainTest::everyControlHasAnAccessibleName()
{
    Window w;
    const FormMain& f = *w.form;
    QCOMPARE(f.TextUser->accessibleName(), u"ユーザ名："_s);
    QCOMPARE(f.TextServer->accessibleName(), u"POP3サーバ："_s);
    QCOMPARE(f.ComboAcount->accessibleName(), u"アカウント名："_s);
    // A button with a picture has no text to read out, so its name is the same as its tool tip.
    QCOMPARE(f.ComSave->accessibleName(), u"編集・保存"_s);
    QCOMPARE(f.ComConnect->accessibleName(), u"開始"_s);
    QList<QWidget*> all{f.Label1,  f.TextUser,    f.Label2,    f.TextPassword, f.ComHatena,
                        f.Label4,  f.ComboAcount, f.Label3,    f.TextServer,   f.ComSave,
                        f.Frame1,  f.OptTxt,      f.OptEml,    f.ComCliar,     f.ComConnect,
                        f.ComboML, f.CheckAuto,   f.CheckHelp, f.TextMain};
    for (QGroupBox* frame : f.Frame2)
        all.append(frame);
    all.append(twelveCommandButtons(f));
    all.append({f.MenuBar, f.StatusBar, f.StatusState, f.StatusProtection, f.StatusDeletion});
    for (const char16_t* menu :
         {u"MenuFile", u"MenuConnection", u"MenuSecurity", u"MenuCommands", u"MenuHelp"})
        all.append(f.MenuBar->findChild<QMenu*>(QString::fromUtf16(menu)));
    for (QWidget* widget : all) {
        // A label without a name of its own is read out by its text, so that counts. For other
        // widgets the accessible name must have been set.
        const QString name = widget->accessibleName().isEmpty() && qobject_cast<QLabel*>(widget)
                                 ? static_cast<QLabel*>(widget)->text()
                                 : widget->accessibleName();
        QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
    }
}

void FormMainTest::tabOrderFollowsTheTabPositions()
{
    Window w;
    const FormMain& f = *w.form;
    // This is not the order on the screen: ComboML and the transcript come before the server box,
    // and ComPass before ComUser. A rearranged layout must not quietly change it.
    const QList<QWidget*> expected{
        f.TextUser,  f.TextPassword, f.ComboML,    f.TextMain, f.TextServer, f.ComboAcount,
        f.ComHatena, f.CheckAuto,    f.ComSave,    f.ComCliar, f.OptEml,     f.OptTxt,
        f.ComPass,   f.ComUser,      f.ComConnect, f.ComList,  f.ComStat,    f.ComRetr,
        f.ComTop,    f.ComUidl,      f.ComList2,   f.ComDele,  f.ComRset,    f.ComQuit,
        f.ComNoop,   f.CheckHelp,
    };
    QList<QWidget*> chain;
    QWidget* widget = f.TextUser;
    // The focus chain is a ring that also holds widgets Tab does not stop at, so those not
    // expected are passed over. The test comes after the step because the walk starts at the
    // widget it ends on.
    do {
        if (expected.contains(widget))
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != f.TextUser);
    QCOMPARE(chain, expected);
}

void FormMainTest::focusStartsInUserBoxAndTabMovesOn()
{
    Window w(tableOf(threeAccounts));
    w.showActive();
    QCOMPARE(QApplication::focusWidget(), w.form->TextUser);
    QTest::keyClick(w.form->TextUser, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.form->TextPassword);
    // Lets whatever the change of focus has queued run before the selection is read.
    QCoreApplication::processEvents();
    QCOMPARE(w.form->TextPassword->selectedText(), u"w0rk"_s);
}

void FormMainTest::transcriptFollowsWindowSize_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QRect>("transcript");
    // The client area as designed. The transcript begins at y 176, so its height is what is left
    // below: 526 - 176 = 350.
    const QSize start(532, 526);
    QTest::newRow("as opened") << QList<QSize>{start} << QRect(0, 176, 532, 350);
    QTest::newRow("enlarged") << QList<QSize>{start, {800, 700}} << QRect(0, 176, 800, 524);
    // The last height that still counts: 177 - 176 leaves one pixel.
    QTest::newRow("one pixel below the top")
        << QList<QSize>{start, {532, 177}} << QRect(0, 176, 532, 1);
    // Here 176 - 176 leaves nothing, so the height stays at 350 while the width still follows to
    // 400.
    QTest::newRow("as low as the top keeps the height")
        << QList<QSize>{start, {400, 176}} << QRect(0, 176, 400, 350);
    QTest::newRow("lower still, width down to nothing")
        << QList<QSize>{start, {400, 100}, {0, 40}} << QRect(0, 176, 0, 350);
    // Being too low for a moment leaves no trace: at 450 by 300 the width is 450 and the height
    // 300 - 176 = 124.
    QTest::newRow("next larger size sets both")
        << QList<QSize>{start, {400, 100}, {450, 300}} << QRect(0, 176, 450, 124);
}

// The sizes are the client area's: the window is as much taller as the two bars take.
void FormMainTest::transcriptFollowsWindowSize()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(QRect, transcript);
    Window w;
    // Taken before showing, to prove at the end that resizing moves the transcript and leaves the
    // other controls where they are.
    const QRect connect = w.form->ComConnect->geometry();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Read after the window is exposed, when the bars have been laid out and have their real
    // heights.
    const int bars = w.form->MenuBar->height() + w.form->StatusBar->height();
    for (const QSize& size : sizes) {
        w.form->resize(size.width(), size.height() + bars);
        // Confirms that the window accepted the size. Were a minimum size to hold it back, the
        // geometry below would be tested against the wrong premise.
        QCOMPARE(w.form->ClientArea->size(), size);
    }
    QCOMPARE(w.form->TextMain->geometry(), transcript);
    QCOMPARE(w.form->ComConnect->geometry(), connect);
}

void FormMainTest::maskButtonTogglesEchoTwice()
{
    Window w;
    FormMain& f = *w.form;
    f.TextPassword->setText(u"s3cret"_s);
    QTest::mouseClick(f.ComHatena, Qt::LeftButton);
    // The flag in Application changes with the box; the session reads it through PasswordMasked(),
    // so the two must agree.
    QVERIFY(!w.app.PasswordMasked);
    QCOMPARE(f.TextPassword->echoMode(), QLineEdit::Normal);
    QCOMPARE(f.TextPassword->text(), u"s3cret"_s);
    QTest::mouseClick(f.ComHatena, Qt::LeftButton);
    QVERIFY(w.app.PasswordMasked);
    QCOMPARE(f.TextPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(f.TextPassword->text(), u"s3cret"_s);
}

void FormMainTest::clearEmptiesTranscriptOnly()
{
    Window w;
    FormMain& f = *w.form;
    // Both buttons are put in the opposite of their starting state, so clearing would be caught if
    // it also reset the controls.
    f.ComUser->setEnabled(true);
    f.ComConnect->setEnabled(false);
    f.transcript().append(u"+OK ready\r\n"_s);
    QTest::mouseClick(f.ComCliar, Qt::LeftButton);
    QCOMPARE(f.transcript().text(), QString());
    QVERIFY(f.TextMain->toPlainText().isEmpty());
    QVERIFY(f.ComUser->isEnabled());
    QVERIFY(!f.ComConnect->isEnabled());
    f.transcript().append(u"USER taro\r\n"_s);
    QCOMPARE(f.TextMain->line(0), u"USER taro"_s);
}

void FormMainTest::focusSelectsWholeText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("server") << u"TextServer"_s << u"pop.example"_s;
    QTest::newRow("user") << u"TextUser"_s << u"taro"_s;
    QTest::newRow("password") << u"TextPassword"_s << u"s3cret"_s;
    // With nothing to select, Qt reports a selection start of -1, which the test expects for this
    // row alone.
    QTest::newRow("empty box") << u"TextServer"_s << u""_s;
}

void FormMainTest::focusSelectsWholeText()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    Window w;
    w.showActive();
    auto* edit = w.form->findChild<QLineEdit*>(box);
    edit->setText(text);
    // The focus has to come from elsewhere. The user box already has it when the window opens, and
    // clicking there would then be no change of focus.
    w.form->ComConnect->setFocus();
    // A click gives the focus and then places the cursor; the selection must survive it.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, edit->height() / 2));
    QCOMPARE(QApplication::focusWidget(), edit);
    QCoreApplication::processEvents();
    QCOMPARE(edit->selectionStart(), text.isEmpty() ? -1 : 0);
    QCOMPARE(edit->selectedText(), text);
    if (!text.isEmpty()) {
        // Typing replaces a selection, so "new" alone in the box proves that the whole text was
        // selected, and not just reported so.
        QTest::keyClicks(edit, u"new"_s);
        QCOMPARE(edit->text(), u"new"_s);
    }
}

// Only a box that takes the focus from another control selects its text; coming back to
// the window or out of a context menu leaves the caret where it was.
void FormMainTest::focusReturningKeepsCaret_data()
{
    // Kept as a plain int and turned back into Qt::FocusReason when the event is built.
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("selects");
    QTest::newRow("back from another window") << int(Qt::ActiveWindowFocusReason) << false;
    QTest::newRow("context menu closed") << int(Qt::PopupFocusReason) << false;
    QTest::newRow("Tab from another box") << int(Qt::TabFocusReason) << true;
}

void FormMainTest::focusReturningKeepsCaret()
{
    QFETCH(int, reason);
    QFETCH(bool, selects);
    Window w;
    w.showActive();
    QLineEdit* edit = w.form->TextServer;
    edit->setText(u"pop.example.com"_s);
    edit->setFocus();
    QCoreApplication::processEvents();
    // Placing the caret also drops the selection made by setFocus, so a selection seen later must
    // come from the event sent below.
    edit->setCursorPosition(3);
    // Sent by hand to a box that already has the focus, so the reason is the only thing that
    // differs between the rows.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::FocusReason(reason));
    QCoreApplication::sendEvent(edit, &focusIn);
    QCoreApplication::processEvents();
    QCOMPARE(edit->selectedText(), selects ? edit->text() : QString());
}

// The window opens with the focus in the user box, its text selected as any focus by the
// keyboard or a click selects it; coming back from another window leaves the caret alone.
void FormMainTest::firstActivationSelectsTheUserBox()
{
    Window w(tableOf(threeAccounts));
    w.showActive();
    QCoreApplication::processEvents();
    QLineEdit* user = w.form->TextUser;
    QCOMPARE(QApplication::focusWidget(), user);
    QCOMPARE(user->selectedText(), u"taro"_s);

    // Removes the first selection and leaves a caret position, 2, that would be lost if returning
    // selected the text again.
    user->setCursorPosition(2);
    // A second top-level window takes the activation away, so this return is a real one, unlike
    // the hand-made event in focusReturningKeepsCaret.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), user);
    QVERIFY(!user->hasSelectedText());
    QCOMPARE(user->cursorPosition(), 2);
}

void FormMainTest::loadFillsSelectorAndBoxes_data()
{
    QTest::addColumn<QList<QStringList>>("accounts"); // name, server, user, password
    // Given apart from the accounts, so that a row can claim more accounts than there are records.
    QTest::addColumn<int>("accountLast");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");
    // What the boxes hold after the second filling, when other text has been typed into them.
    QTest::addColumn<QStringList>("boxes"); // user, password, server after the refill
    QTest::addColumn<QStringList>("messages");

    QList<QStringList> three;
    for (const Account& a : threeAccounts)
        three.append({a.name, a.server, a.user, a.password});
    const QStringList typed{u"typed user"_s, u"typed pw"_s, u"typed.example"_s};

    QTest::newRow("three accounts, entry 0 chosen")
        << three << 2 << QStringList{u"仕事"_s, u"自宅"_s, u"学校"_s} << 0
        << QStringList{u"taro"_s, u"w0rk"_s, u"pop.work.example"_s} << QStringList{};
    // Index -1 means an empty table: nothing is listed or chosen, so nothing overwrites the typed
    // text.
    QTest::newRow("no account: boxes keep their text")
        << QList<QStringList>{} << -1 << QStringList{} << -1 << typed << QStringList{};
    // An account whose fields are all empty is still an account. It gets an entry and its empty
    // values replace the typed text, unlike the row above.
    QTest::newRow("one account without name or values")
        << QList<QStringList>{{u""_s, u""_s, u""_s, u""_s}} << 0 << QStringList{u""_s} << 0
        << QStringList{u""_s, u""_s, u""_s} << QStringList{};
    // The last index 1 promises two accounts, but there is one record. The selector stays empty,
    // not even the good account is listed, and the user is told.
    QTest::newRow("listed account without its record")
        << three.mid(0, 1) << 1 << QStringList{} << -1 << typed
        << QStringList{u"設定ファイル(POP3.INI)の情報が正しくありません"_s};
}

void FormMainTest::loadFillsSelectorAndBoxes()
{
    QFETCH(QList<QStringList>, accounts);
    QFETCH(int, accountLast);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, messages);
    AccountTable table;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        table.AccountNames[i] = accounts[i][0];
        // Index 0 is the name and went into AccountNames; the record takes server, user and
        // password, and its security stays empty.
        table.Accounts.append({accounts[i][1], accounts[i][2], accounts[i][3]});
    }
    table.AccountLast = qint16(accountLast);

    // Once as the window opens, once when the account editor has been closed, with text
    // typed into the boxes.
    Window w(table);
    QCOMPARE(w.entries(), entries);
    QCOMPARE(w.form->ComboAcount->currentIndex(), selected);
    QCOMPARE(w.boxes.texts(), messages);
    // With no entry chosen the boxes hold what the window opened with, and not the typed text that
    // the row names for the second filling.
    if (selected >= 0)
        QCOMPARE(w.boxTexts(), boxes);

    w.form->TextUser->setText(u"typed user"_s);
    w.form->TextPassword->setText(u"typed pw"_s);
    w.form->TextServer->setText(u"typed.example"_s);
    // Emptied so that the comparison at the end counts the second filling alone; otherwise the
    // broken table's message would be there twice.
    w.boxes.boxes.clear();
    // The table is not changed by this click, so the same entries must come back, and the first
    // one must be chosen again.
    QTest::mouseClick(w.form->ComSave, Qt::LeftButton);
    QCOMPARE(w.entries(), entries);
    QCOMPARE(w.form->ComboAcount->currentIndex(), selected);
    QCOMPARE(w.boxTexts(), boxes);
    QCOMPARE(w.boxes.texts(), messages);
}

void FormMainTest::userChoiceFillsBoxes()
{
    Window w(tableOf(threeAccounts));
    FormMain& f = *w.form;
    // Typed text that the choice of an account is going to overwrite.
    QTest::keyClicks(f.TextUser, u"someone"_s);
    QTest::keyClick(f.ComboAcount, Qt::Key_End); // the user picks the last entry
    QCOMPARE(f.ComboAcount->currentIndex(), 2);
    // User, password, server, as boxTexts() lists them, for the last of the three accounts.
    QCOMPARE(w.boxTexts(), (QStringList{u"jiro"_s, u"sch00l"_s, u"pop.school.example"_s}));

    f.TextServer->setText(u"typed.example"_s);
    // One step up, from entry 2 to entry 1. The server typed just before must give way as well.
    QTest::keyClick(f.ComboAcount, Qt::Key_Up);
    QCOMPARE(w.boxTexts(), (QStringList{u"hanako"_s, u"h0me"_s, u"pop.home.example"_s}));
}

void FormMainTest::saveButtonRunsEditorThenRefills()
{
    Window w(tableOf(threeAccounts));
    FormMain& f = *w.form;
    QTest::keyClick(f.ComboAcount, Qt::Key_End);
    int entriesWhileEditing = -1;
    // Stands in for the editor. It notes how many entries are listed while it runs and then
    // changes the table, as saving in the editor would.
    f.showAccountEditor = [&] {
        entriesWhileEditing = f.ComboAcount->count();
        w.app.table = tableOf({threeAccounts[1]});
    };
    QTest::mouseClick(f.ComSave, Qt::LeftButton);
    // The old entries are still there while the editor is open; the list is filled anew only after
    // it returns.
    QCOMPARE(entriesWhileEditing, 3);
    QCOMPARE(w.entries(), QStringList{u"自宅"_s});
    // Entry 2 had been chosen, but one account is left. The refill starts at the first entry and
    // does not try to keep the old index.
    QCOMPARE(f.ComboAcount->currentIndex(), 0);
    QCOMPARE(w.boxTexts(), (QStringList{u"hanako"_s, u"h0me"_s, u"pop.home.example"_s}));
}

// The entries live end to end in one text: removing some keeps the others whole, an empty
// entry is still one, and the keyboard finds an entry by its first characters.
void FormMainTest::messageListBehavesAsAList()
{
    Window w;
    FormMain& f = *w.form;
    SessionView& view = f.sessionView();
    // The full-width digits take more bytes than characters in UTF-8, and the empty entry has no
    // length at all: both would show a mistake in finding where an entry begins.
    view.addMessageEntries({u"1 120"_s, u""_s, u"2 ２００"_s});
    view.addMessageEntries({u"30 77"_s, u"4 9"_s});
    const auto texts = [&] {
        QStringList out;
        for (int i = 0; i < f.ComboML->count(); ++i)
            out.append(f.ComboML->itemText(i));
        return out;
    };
    QCOMPARE(texts(), (QStringList{u"1 120"_s, u""_s, u"2 ２００"_s, u"30 77"_s, u"4 9"_s}));
    f.ComboML->setCurrentIndex(1);
    // Null means that no entry is selected, and an empty string means that an empty entry is.
    // QCOMPARE treats the two as equal, so the difference is tested by itself.
    QVERIFY(!view.selectedMessageEntry().isNull());
    QCOMPARE(view.selectedMessageEntry(), u""_s);
    // First index 2, the full-width one, then index 0. Of the five entries the empty one, "30 77"
    // and "4 9" are left, and their texts must not have shifted.
    f.ComboML->removeItem(2);
    f.ComboML->removeItem(0);
    QCOMPARE(texts(), (QStringList{u""_s, u"30 77"_s, u"4 9"_s}));
    f.ComboML->setFocus();
    // Two keys in quick succession form one search text, "30", which picks the entry that starts
    // with both.
    QTest::keyClicks(f.ComboML, u"30"_s);
    QCOMPARE(f.ComboML->currentText(), u"30 77"_s);
    QTest::keyClick(f.ComboML, Qt::Key_Down);
    QCOMPARE(view.selectedMessageEntry(), u"4 9"_s);
}

void FormMainTest::sessionViewReachesTheControls()
{
    Window w;
    FormMain& f = *w.form;
    SessionView& view = f.sessionView();

    view.addMessageEntries({u"1 120"_s, u"2 4096"_s});
    QCOMPARE(f.ComboML->count(), 2);
    // Adding entries selects none of them; that takes the separate call below.
    QVERIFY(view.selectedMessageEntry().isNull());
    view.selectFirstMessage();
    QCOMPARE(view.selectedMessageEntry(), u"1 120"_s);
    view.addMessageEntries({u"3 77"_s});
    // Entries added later go to the end and leave the user's choice alone.
    QCOMPARE(f.ComboML->currentIndex(), 0);
    view.clearMessageList();
    QCOMPARE(f.ComboML->count(), 0);
    QVERIFY(view.selectedMessageEntry().isNull());
    // On an empty list this does nothing: the index stays -1 instead of pointing at an entry that
    // is not there.
    view.selectFirstMessage();
    QCOMPARE(f.ComboML->currentIndex(), -1);

    view.setButtonEnabled(CommandButton::ComTop, true);
    QVERIFY(f.ComTop->isEnabled());
    QVERIFY(view.isButtonEnabled(CommandButton::ComTop));
    view.setButtonEnabled(CommandButton::ComConnect, false);
    QVERIFY(!f.ComConnect->isEnabled());

    f.TextServer->setText(u"pop.example"_s);
    QCOMPARE(view.TextServer(), u"pop.example"_s);
    QVERIFY(view.CheckHelp());
    QVERIFY(view.OptTxt());
    f.OptEml->setChecked(true);
    QVERIFY(!view.OptTxt());
    // Changed behind the form's back, to show that the view reads the shared flag each time.
    w.app.PasswordMasked = false;
    QVERIFY(!view.PasswordMasked());
    view.setCheckAuto(true);
    QVERIFY(f.CheckAuto->isChecked());

    view.replaceTranscript(u"notice\r\n"_s);
    view.appendTranscript(u"+OK\r\n"_s);
    QCOMPARE(f.transcript().text(), u"notice\r\n+OK\r\n"_s);
    // Appending does not move the caret, so text coming in would not pull a reader away from the
    // start. Going to the end is a call of its own.
    QCOMPARE(f.TextMain->caretPosition(), 0);
    view.scrollTranscriptToEnd();
    // The caret counts the CR and LF of each line too: "notice" and "+OK" with their line ends
    // make 8 + 5 = 13.
    QCOMPARE(f.TextMain->caretPosition(), f.transcript().text().size());
    QVERIFY(!f.TextMain->hasSelection());

    view.setWindowTitle(u"100/2048"_s);
    QCOMPARE(f.windowTitle(), u"100/2048"_s);
}

void FormMainTest::autoSwitchAndUnloadReachTheSession()
{
    Window w;
    FormMain& f = *w.form;
    // A real click, so the handler that passes the switch to the session runs as it does for a
    // user.
    QTest::mouseClick(f.CheckAuto, Qt::LeftButton);
    QVERIFY(f.CheckAuto->isChecked());
    QVERIFY(f.session().variables().AutoMode);
    QTest::mouseClick(f.CheckAuto, Qt::LeftButton);
    QVERIFY(!f.CheckAuto->isChecked());
    QVERIFY(!f.session().variables().AutoMode);

    f.show();
    QVERIFY(f.close());
    // Closing says QUIT even though this socket never connected, and then closes the socket once.
    QCOMPARE(w.winsock.sent, QByteArray("QUIT\r\n"));
    QCOMPARE(w.winsock.closes, 1);
}

void FormMainTest::barsLieOutsideTheClientArea()
{
    Window w;
    FormMain& f = *w.form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const int menuHeight = f.MenuBar->height();
    const int statusHeight = f.StatusBar->height();
    QVERIFY(menuHeight > 0);
    QVERIFY(statusHeight > 0);
    // The bars are added to the designed 526 pixels, not taken out of them, so controls placed by
    // the old layout keep their room.
    QCOMPARE(f.size(), QSize(532, menuHeight + 526 + statusHeight));
    QCOMPARE(f.MenuBar->geometry(), QRect(0, 0, 532, menuHeight));
    QCOMPARE(f.ClientArea->geometry(), QRect(0, menuHeight, 532, 526));
    QCOMPARE(f.StatusBar->geometry(), QRect(0, menuHeight + 526, 532, statusHeight));
    // Every control is inside the client area, none under a bar.
    for (QWidget* control : f.ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(QRect(QPoint(0, 0), f.ClientArea->size()).contains(control->geometry()),
                 qPrintable(control->objectName()));
    // ComConnect is at (8, 88) in the client area; seen from the window it lies lower by the
    // height of the menu bar.
    QCOMPARE(f.ComConnect->mapTo(&f, QPoint(0, 0)), QPoint(8, menuHeight + 88));
}

void FormMainTest::menusHoldTheirCommands_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items"); // a separator is ""
    QTest::newRow("ファイル") << u"MenuFile"_s << u"ファイル(&F)"_s
                              << QStringList{u"受信したメールを開く(&O)..."_s,
                                             u"受信したメールをこの画面で開く(&W)"_s,
                                             u""_s,
                                             u"記録を保存(&S)..."_s,
                                             u""_s,
                                             u"終了(&X)"_s};
    QTest::newRow("接続") << u"MenuConnection"_s << u"接続(&C)"_s
                          << QStringList{u"暗号化(&E)"_s, u""_s, u"証明書を表示(&V)..."_s};
    QTest::newRow("暗号化") << u"MenuSecurity"_s << u"暗号化(&E)"_s
                            << QStringList{u"なし(&N)"_s, u"&STLS"_s, u"SSL/&TLS (POP3S)"_s};
    QTest::newRow("コマンド") << u"MenuCommands"_s << u"コマンド(&M)"_s
                              << QStringList{u"&CAPA"_s, u"&STLS"_s, u"&APOP"_s,
                                             u"&AUTH"_s, u""_s,      u"任意のコマンド(&K)..."_s};
    QTest::newRow("AUTH") << u"MenuAuth"_s << u"&AUTH"_s
                          << QStringList{u"PLAIN"_s, u"LOGIN"_s, u"CRAM-MD5"_s, u"SCRAM-SHA-256"_s};
    QTest::newRow("表示") << u"MenuView"_s << u"表示(&V)"_s
                          << QStringList{u"受信の区切りを表示(&P)"_s, u"制御文字を表示(&C)"_s};
    QTest::newRow("ヘルプ") << u"MenuHelp"_s << u"ヘルプ(&H)"_s
                            << QStringList{u"POP3の流れ(&P)..."_s, u"バージョン情報(&A)..."_s};
}

void FormMainTest::menusHoldTheirCommands()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, items);
    Window w;
    auto* m = w.form->MenuBar->findChild<QMenu*>(menu);
    QVERIFY(m);
    QCOMPARE(m->title(), title);
    QStringList texts;
    // A separator's own text is not compared but written as an empty string, so its place in the
    // menu is fixed as well.
    for (QAction* action : m->actions())
        texts.append(action->isSeparator() ? u""_s : action->text());
    QCOMPARE(texts, items);
    QVERIFY(!m->accessibleName().isEmpty());
    // The mark for the access key belongs to the title alone; in a name that is read out it would
    // be noise.
    QVERIFY(!m->accessibleName().contains(u'&'));
}

void FormMainTest::openMessageRunsItsHook()
{
    Window w;
    int opened = 0;
    // Replaces what opening a saved message would do, so no file dialog comes up.
    w.form->openSavedMessage = [&] {
        QVERIFY(w.gate.busy()); // a handler of the window, like the buttons'
        ++opened;
    };
    w.form->ActionOpenMessage->trigger();
    // Readable at once, because trigger() runs the connected handler before it returns.
    QCOMPARE(opened, 1);
}

void FormMainTest::accessKeysOpenTheMenus()
{
    Window w;
    w.showActive();
    const QList<std::pair<Qt::Key, QString>> keys{{Qt::Key_F, u"MenuFile"_s},
                                                  {Qt::Key_C, u"MenuConnection"_s},
                                                  {Qt::Key_M, u"MenuCommands"_s},
                                                  {Qt::Key_V, u"MenuView"_s},
                                                  {Qt::Key_H, u"MenuHelp"_s}};
    for (const auto& [key, menu] : keys) {
        // Sent to the user box, where typing normally ends up, so Alt with a letter must reach the
        // menu bar from inside a text field.
        QTest::keyClick(w.form->TextUser, key, Qt::AltModifier);
        // The menu may open through the event loop, so the test keeps trying instead of looking
        // once.
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(QApplication::activePopupWidget()->objectName(), menu);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        // The next round must not begin while this menu is still up, or it would find the old
        // popup and compare the wrong name.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    // Down the 接続 menu by keyboard alone: 暗号化, then STLS in it.
    QTest::keyClick(w.form->TextUser, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_E);
    // Waiting for any popup would not do: the outer menu is one already. The name must change to
    // that of the submenu.
    QTRY_COMPARE(QApplication::activePopupWidget()->objectName(), u"MenuSecurity"_s);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(w.form->securityChoice(), Security::Stls);
}

void FormMainTest::securityChoiceIsOneOfThree()
{
    Window w;
    FormMain& f = *w.form;
    // None, STLS, TLS: the lists of three flags below follow this order.
    const QList<QAction*> actions{f.ActionSecurityNone, f.ActionSecurityStls, f.ActionSecurityTls};
    auto checked = [&] {
        QList<bool> out;
        for (QAction* a : actions)
            out.append(a->isChecked());
        return out;
    };
    QCOMPARE(f.securityChoice(), Security::None);
    QCOMPARE(checked(), (QList<bool>{true, false, false}));

    f.ActionSecurityTls->trigger();
    QCOMPARE(f.securityChoice(), Security::Tls);
    // The session's view must give the same answer as the form, since the session takes the choice
    // from there.
    QCOMPARE(f.sessionView().SecurityChoice(), Security::Tls);
    QCOMPARE(checked(), (QList<bool>{false, false, true}));
    f.ActionSecurityTls->trigger(); // choosing it again keeps it
    QCOMPARE(checked(), (QList<bool>{false, false, true}));

    // Set from code and not by the user: the tick in the menu has to follow here too.
    f.setSecurityChoice(Security::Stls);
    QCOMPARE(checked(), (QList<bool>{false, true, false}));
    f.ActionSecurityNone->trigger();
    QCOMPARE(f.sessionView().SecurityChoice(), Security::None);
    QCOMPARE(checked(), (QList<bool>{true, false, false}));
}

void FormMainTest::accountChoiceSetsSecurity_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Security>("chosen");
    QTest::newRow("no key (a file from before)") << u""_s << Security::None;
    QTest::newRow("none") << u"none"_s << Security::None;
    QTest::newRow("stls") << u"stls"_s << Security::Stls;
    QTest::newRow("tls") << u"tls"_s << Security::Tls;
    QTest::newRow("letter case does not matter") << u"TLS"_s << Security::Tls;
    QTest::newRow("starttls") << u"StartTLS"_s << Security::Stls;
    QTest::newRow("ssl") << u"ssl"_s << Security::Tls;
    QTest::newRow("pop3s") << u"POP3S"_s << Security::Tls;
    // Told at start-up; meanwhile the choice that sends no login in the clear.
    QTest::newRow("a value of no meaning") << u"ssl3"_s << Security::Stls;
}

void FormMainTest::accountChoiceSetsSecurity()
{
    QFETCH(QString, stored);
    QFETCH(Security, chosen);
    QList<Account> accounts = threeAccounts;
    accounts[0].security = u"stls"_s;
    // The value under test goes to the second account, so that it is read when the user changes
    // accounts and not as the window opens.
    accounts[1].security = stored;
    Window w(tableOf(accounts));
    FormMain& f = *w.form;
    QCOMPARE(f.securityChoice(), Security::Stls); // entry 0, chosen as the window opens
    f.setSecurityChoice(Security::Tls);           // the user's choice, then another account
    QTest::keyClick(f.ComboAcount, Qt::Key_Down);
    QCOMPARE(f.ComboAcount->currentIndex(), 1);
    QCOMPARE(f.securityChoice(), chosen);
    // The action that must carry the tick, worked out from the expected value so that the menu and
    // securityChoice() are tested separately.
    QAction* shown = chosen == Security::Stls  ? f.ActionSecurityStls
                     : chosen == Security::Tls ? f.ActionSecurityTls
                                               : f.ActionSecurityNone;
    QVERIFY(shown->isChecked());
}

// 接続 › 暗号化 is saved into the account shown, in place, the other accounts, the unknown
// keys and the program's section as they were.
void FormMainTest::securityChoiceIsKeptWithTheAccount()
{
    // Holds what saving must not disturb: the program's own section, an unknown key after
    // security, and an account with an unknown key and no security key.
    const QByteArray file = "[Quillon]\r\nOpenInWindow=1\r\n"
                            "[仕事]\r\nserver=pop.work\r\nuser=taro\r\nsecurity=none\r\n"
                            "colour=blue\r\n"
                            "[自宅]\r\nserver=pop.home\r\nuser=hanako\r\nfuture=1\r\n";
    // The literal is UTF-8 like this source, while the program's file is in code page 932, so both
    // the input and the expected bytes are converted.
    const QByteArray ini = cp932::encode(QString::fromUtf8(file));
    Window w(ini);
    FormMain& f = *w.form;
    // The [Quillon] section holds options and must not turn up as an account.
    QCOMPARE(w.entries(), (QStringList{u"仕事"_s, u"自宅"_s}));

    f.ActionSecurityStls->trigger(); // for 仕事, shown as the window opens
    QTest::keyClick(f.ComboAcount, Qt::Key_Down);
    f.ActionSecurityTls->trigger(); // for 自宅, which had no key
    // No box means that both writes succeeded; a failed one would have been told.
    QCOMPARE(w.boxes.texts(), QStringList());
    QByteArray expected = file;
    // An existing key changes where it stands, with colour=blue still after it.
    expected.replace("security=none", "security=stls");
    // An account without the key gets it at the end of its section, after the keys it already had.
    expected.replace("future=1\r\n", "future=1\r\nsecurity=tls\r\n");
    QCOMPARE(w.iniBytes(), cp932::encode(QString::fromUtf8(expected)));
    // The table in memory is kept in step with the file, so changing accounts needs no second
    // reading.
    QCOMPARE(w.app.table.Accounts[0].Security, u"stls"_s);
    QCOMPARE(w.app.table.Accounts[1].Security, u"tls"_s);

    // Going back to 仕事 shows what was kept for it, as a restart would.
    QTest::keyClick(f.ComboAcount, Qt::Key_Up);
    QCOMPARE(f.securityChoice(), Security::Stls);
    // A new window in a folder of its own, given the bytes just written, so the choice can have
    // come from nowhere but the file.
    Window restarted(w.iniBytes());
    QCOMPARE(restarted.form->securityChoice(), Security::Stls);
}

void FormMainTest::securityChoiceWithoutAnAccountWritesNothing_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no POP3.INI
    // Without a file the selector still shows one entry, with no name; there is no section it
    // could be saved to.
    QTest::newRow("no file: the nameless entry of the failed scan") << QByteArray();
    QTest::newRow("the program's section alone: no entry")
        << QByteArray("[Quillon]\r\nOpenInWindow=0\r\n");
}

void FormMainTest::securityChoiceWithoutAnAccountWritesNothing()
{
    QFETCH(QByteArray, file);
    Window w(file);
    QCOMPARE(w.form->ComboAcount->count(), file.isNull() ? 1 : 0);
    // In the row without a file this is the marker for a missing one, so the comparison below also
    // proves that none was created.
    const QByteArray before = w.iniBytes();
    w.form->ActionSecurityTls->trigger();
    QCOMPARE(w.form->securityChoice(), Security::Tls); // for this start
    QCOMPARE(w.iniBytes(), before);
    // Not a failure either: with no account to keep it for, the choice is simply not written, and
    // no box appears.
    QCOMPARE(w.boxes.texts(), QStringList());
}

// ファイル › 受信したメールをこの画面で開く: off in a file from before it, saved in a section of
// its own when changed, which no account list shows, and read again at the next start.
void FormMainTest::openInWindowIsKeptInTheFile()
{
    // No [Quillon] section, as in a file written before the option existed; the missing key must
    // count as off.
    const QByteArray accounts = "[a]\r\nserver=pop.a\r\nuser=alice\r\n";
    Window w(accounts);
    FormMain& f = *w.form;
    QVERIFY(f.ActionOpenInWindow->isCheckable());
    QVERIFY(!f.ActionOpenInWindow->isChecked());
    QVERIFY(!f.sessionView().OpenInWindow());

    f.ActionOpenInWindow->trigger();
    QVERIFY(f.ActionOpenInWindow->isChecked());
    QVERIFY(f.sessionView().OpenInWindow());
    // The accounts' bytes come first and unchanged, and the new section is added after them.
    QCOMPARE(w.iniBytes(), accounts + "[Quillon]\r\nOpenInWindow=1\r\n");
    Window on(w.iniBytes());
    QVERIFY(on.form->ActionOpenInWindow->isChecked());
    QVERIFY(on.form->sessionView().OpenInWindow());
    QCOMPARE(on.entries(), QStringList{u"a"_s});

    f.ActionOpenInWindow->trigger();
    QVERIFY(!f.sessionView().OpenInWindow());
    // The second change rewrites the value in place: one section and one key, now 0, not a second
    // line.
    QCOMPARE(w.iniBytes(), accounts + "[Quillon]\r\nOpenInWindow=0\r\n");
    // The temporary window lives to the end of this statement, long enough for its menu item to be
    // read.
    QVERIFY(!Window(w.iniBytes()).form->ActionOpenInWindow->isChecked());
    QCOMPARE(w.boxes.texts(), QStringList());
}

// A POP3.INI that cannot be written: each change says so, and holds for this start.
void FormMainTest::failedOptionWritesAreTold()
{
    Window w(tableOf(threeAccounts));
    // A folder with the file's name makes writing fail for whatever user runs the test, root
    // included, which taking away permissions would not.
    QVERIFY(QDir().mkdir(w.app.IniPath));
    w.form->ActionOpenInWindow->trigger();
    QVERIFY(w.form->sessionView().OpenInWindow());
    w.form->ActionSecurityTls->trigger();
    QCOMPARE(w.form->securityChoice(), Security::Tls);
    // One message for each change: the first failure does not silence the second.
    QCOMPARE(w.boxes.texts(),
             (QStringList{u"INIファイル書き込みエラー"_s, u"INIファイル書き込みエラー"_s}));
    // The record keeps its old value because the file does. The choice made lives on in the window
    // alone and is not taken for a saved one.
    QCOMPARE(w.app.table.Accounts[0].Security, QString());
}

// Menu commands are handlers like the buttons': they run inside the gate. Without a
// connection CAPA and STLS cannot be chosen, and their tips say why.
void FormMainTest::menuCommandsGoThroughTheGate()
{
    Window w;
    FormMain& f = *w.form;
    const QString before = f.transcript().text();
    for (QAction* command : {f.ActionCapa, f.ActionStls, f.ActionApop}) {
        QVERIFY(!command->isEnabled());
        QVERIFY2(command->toolTip().startsWith(u"サーバに接続していないため、"_s),
                 qPrintable(command->toolTip()));
        command->trigger();
    }
    QCOMPARE(w.winsock.sent, QByteArray());
    QCOMPARE(f.transcript().text(), before); // nothing is echoed that was not sent

    QList<bool> busyWhileBoxShown;
    w.boxes.whileShown = [&] { busyWhileBoxShown.append(w.gate.busy()); };
    f.ActionAbout->trigger();
    QCOMPARE(busyWhileBoxShown, QList<bool>{true});
}

void FormMainTest::quitClosesTheWindow()
{
    Window w;
    w.showActive();
    // Pressed in a text field, so the shortcut has to work without leaving it first.
    QTest::keyClick(w.form->TextUser, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!w.form->isVisible());
    // The same goodbye as closing by the window's own button: QUIT, then one close of the socket.
    QCOMPARE(w.winsock.sent, QByteArray("QUIT\r\n"));
    QCOMPARE(w.winsock.closes, 1);
}

void FormMainTest::statusBarShowsStateAndProtection()
{
    Window w;
    FormMain& f = *w.form;
    QCOMPARE(f.StatusState->text(), u"未接続"_s);
    QCOMPARE(f.StatusProtection->text(), u"暗号化なし"_s);
    QCOMPARE(f.StatusState->accessibleName(), u"セッションの状態：未接続"_s);
    QCOMPARE(f.StatusProtection->accessibleName(), u"接続の暗号化：暗号化なし"_s);

    const QString tls = u"TLS 1.3 · TLS_AES_256_GCM_SHA384 · pop.example"_s;
    f.sessionView().showConnectionState(u"処理 (TRANSACTION)"_s, tls);
    QCOMPARE(f.StatusState->text(), u"処理 (TRANSACTION)"_s);
    QCOMPARE(f.StatusProtection->text(), tls);
    QCOMPARE(f.StatusState->accessibleName(), u"セッションの状態：処理 (TRANSACTION)"_s);
    QCOMPARE(f.StatusProtection->accessibleName(), u"接続の暗号化："_s + tls);

    w.showActive();
    // At the window's own size, as against the demo server: the cipher suite gives way
    // first, so that a host name shows whole; a long subject is shortened in its middle. The
    // tool tip and the name give it all.
    const QString head = u"TLS 1.3 · TLS_AES_256_GCM_SHA384 · "_s;
    for (const QString& subject : {u"localhost"_s, u"Quillon demo server for pop.example"_s}) {
        f.sessionView().showConnectionState(u"処理 (TRANSACTION)"_s, head + subject);
        const QString shown = f.StatusProtection->text();
        QVERIFY2(shown.startsWith(u"TLS 1.3 · TLS"_s), qPrintable(shown));
        QVERIFY(QFontMetrics(f.StatusProtection->font()).horizontalAdvance(shown) <=
                f.StatusProtection->contentsRect().width());
        if (subject == u"localhost")
            QVERIFY2(shown.endsWith(u" · localhost"_s), qPrintable(shown));
        else
            QVERIFY2(shown.contains(u'…') && shown.endsWith(subject.last(1)), qPrintable(shown));
        QCOMPARE(f.StatusProtection->toolTip(), u"接続の暗号化："_s + head + subject);
        QCOMPARE(f.StatusProtection->accessibleName(), u"接続の暗号化："_s + head + subject);
    }
    // Wider, the same field has room for it all.
    f.resize(f.width() + 400, f.height());
    QCOMPARE(f.StatusProtection->text(), head + u"Quillon demo server for pop.example"_s);
    // Permanent: a passing message leaves them in place.
    f.StatusBar->showMessage(u"…"_s);
    QVERIFY(f.StatusState->isVisible());
    QVERIFY(f.StatusProtection->isVisible());
    // Both are reached by Tab after the last control, and can be read and copied by keys.
    f.CheckHelp->setFocus();
    QTest::keyClick(f.CheckHelp, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.StatusState);
    QTest::keyClick(f.StatusState, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.StatusProtection);
    QVERIFY(f.StatusProtection->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

void FormMainTest::aboutBoxNamesProgramAndVersion()
{
    Window w;
    w.form->ActionAbout->trigger();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.boxes.boxes[0].icon, MessageBoxes::Icon::Information);
    // The line feed after the version pins its end, so a longer number that merely begins the same
    // way does not pass.
    QVERIFY(w.boxes.boxes[0].text.startsWith(u"Quillon バージョン "_s +
                                             QString::fromLatin1(QUILLON_VERSION) + u'\n'));
}

void FormMainTest::certificateWindowShowsTheChain()
{
    Window w;
    FormMain& f = *w.form;
    RecordingCertificateBoxes certificateBoxes;
    // Replaces the boxes that would open a window and wait. What is recorded is the text that
    // would have been shown.
    f.certificateBoxes = &certificateBoxes;
    const QString none =
        u"接続していないか、暗号化していない接続のため、表示する証明書はありません"_s;

    // Nothing wired in yet, then a plain connection.
    f.ActionShowCertificate->trigger();
    QList<QSslCertificate> chain;
    // Captures the list by reference, so the chain filled in further down is seen without wiring
    // the hook again.
    f.peerCertificates = [&chain] { return chain; };
    f.ActionShowCertificate->trigger();
    // A missing hook and an empty chain are told in the same words, once for each attempt, and
    // neither opens the certificate window.
    QCOMPARE(w.boxes.texts(), (QStringList{none, none}));
    QVERIFY(certificateBoxes.chains.isEmpty());

    // The skip comes this late so that the two cases above are tested even where openssl is not
    // installed.
    if (!TestCertificates::available())
        QSKIP("the openssl command is needed to make a certificate");
    TestCertificates certificates;
    QString error;
    QVERIFY2(certificates.create(&error), qPrintable(error));
    const auto server = certificates.issue(TestCertificates::Kind::Valid, u"pop.example"_s, &error);
    QVERIFY2(server, qPrintable(error));
    chain = {server->certificate, certificates.authority()};
    f.ActionShowCertificate->trigger();
    QCOMPARE(certificateBoxes.chains, QStringList{describeCertificateChain(chain)});
    // Still the two boxes from before: with a chain to show, the message about having none does
    // not appear.
    QCOMPARE(w.boxes.boxes.size(), 2);
}

// Makes main() with the QApplication that widgets need; the moc output follows because the test
// class lives in this source file.
QTEST_MAIN(FormMainTest)
#include "FormMainTest.moc"
