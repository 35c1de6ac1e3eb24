#include "accounts/FormAcount.h"
#include "accounts/ModuleINI.h"
#include "accounts/PasswordProtection.h"
#include "accounts/ProgramOptions.h"
#include "accounts/StartupAccounts.h"
#include "common/Cp932.h"
#include "common/EventGate.h"
#include "support/FakeWinsock.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "support/TestFiles.h"
#include "ui/FormMain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// One account as the editor's row shows it: name, server, user, password.
using Rows = QList<QStringList>;

struct Edit {
    int row;
    int column; // 0 name, 1 server, 2 user, 3 password
    QString text;
};
using Edits = QList<Edit>;

} // namespace

Q_DECLARE_METATYPE(Edits)

namespace {

Edits fillRow(int row, const QStringList& values)
{
    Edits edits;
    for (int c = 0; c < 4; ++c)
        edits.append({row, c, values.value(c)});
    return edits;
}

Rows tableRows(const AccountTable& table)
{
    Rows rows;
    for (int i = 0; i <= table.AccountLast; ++i) {
        const AccountRecord& a = table.Accounts.at(i);
        rows.append({table.AccountNames.at(i), a.Server, a.User, a.Password});
    }
    return rows;
}

const QStringList A = {u"a"_s, u"pop.a.example"_s, u"alice"_s, u"pa55-a"_s};
const QStringList B = {u"b"_s, u"pop.b.example"_s, u"bob"_s, u"pa55-b"_s};
const QStringList C = {u"c"_s, u"pop.c.example"_s, u"carol"_s, u"pa55-c"_s};

} // namespace

class FormAcountTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowIsAFixedModalToolWindow();
    void controlsArePlaced_data();
    void controlsArePlaced();
    void fontsAndBackgrounds();
    void tabOrderGoesRowByRow();

    void loadShowsTheTable_data();
    void loadShowsTheTable();
    void maskButtonSwitchesAllNineBoxes();

    void saveReplacesTableAndWritesFile_data();
    void saveReplacesTableAndWritesFile();
    void closingWithoutSavingKeepsEverything_data();
    void closingWithoutSavingKeepsEverything();
    void savedFileHoldsNoClearPasswords();
    void saveKeepsEachRowsProtection_data();
    void saveKeepsEachRowsProtection();
    void programSectionIsNeitherShownNorLost();

    void unwritableFileIsReportedAndEditorStaysOpen();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void unprotectablePasswordCountsAsFailingWrite();
    void tooLongPasswordIsRefusedBeforeAnyWrite_data();
    void tooLongPasswordIsRefusedBeforeAnyWrite();
    void textTheFileCannotHoldIsRefusedBeforeAnyWrite_data();
    void textTheFileCannotHoldIsRefusedBeforeAnyWrite();

    void comSaveRefillsTheSelectorAfterEveryClosing_data();
    void comSaveRefillsTheSelectorAfterEveryClosing();
    void maskButtonReachesTheMainWindow();

private:
    void seed(const Rows& rows);
    std::unique_ptr<FormAcount> openEditor();
    static void type(FormAcount& editor, const Edits& edits);
    static Rows grid(FormAcount& editor);
    Rows rowsAfterRestart() const;
    QStringList protectionAfterRestart() const;
    std::unique_ptr<FormMain> openMainWindow();
    // Presses 保存 on the main window and runs the action inside the editor's modal loop.
    void comSave(FormMain& form, const std::function<void(FormAcount&)>& action);
    QByteArray fileBytes() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Application> app_;
    std::unique_ptr<PasswordProtector> protector_;
    std::unique_ptr<RecordingMessageBoxes> boxes_;
    std::unique_ptr<QLineEdit> mainPassword_;
    std::unique_ptr<EventGate> gate_;
    std::unique_ptr<FakeWinsock> socket_;
    RecordingShellOpener opener_;
    bool editorWasModal_ = false;
};

void FormAcountTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    app_ = std::make_unique<Application>();
    app_->IniPath = dir_->filePath(u"POP3.INI"_s);
    // A key of the test's own, never the user's.
    protector_ = std::make_unique<PasswordProtector>(dir_->filePath(u"keys/quillon.key"_s));
    boxes_ = std::make_unique<RecordingMessageBoxes>();
    mainPassword_ = std::make_unique<QLineEdit>();
    mainPassword_->setEchoMode(QLineEdit::Password);
}

void FormAcountTest::cleanup()
{
    socket_.reset();
    gate_.reset();
    mainPassword_.reset();
    boxes_.reset();
    protector_.reset();
    app_.reset();
    dir_.reset();
}

// Writes the accounts as an earlier save would have, then starts up from the file.
void FormAcountTest::seed(const Rows& rows)
{
    if (rows.isEmpty())
        return; // no file yet: the table stays empty
    for (const QStringList& r : rows) {
        QCOMPARE(WriteIni(app_->IniPath, r[0], u"server"_s, r[1]), 1);
        QCOMPARE(WriteIni(app_->IniPath, r[0], u"user"_s, r[2]), 1);
        const std::optional<QString> stored = protector_->protect(r[3]);
        QVERIFY(stored);
        QCOMPARE(WriteIni(app_->IniPath, r[0], u"password"_s, *stored), 1);
    }
    LoadAccounts(*app_, dir_->path(), *protector_);
    QCOMPARE(tableRows(app_->table), rows);
}

std::unique_ptr<FormAcount> FormAcountTest::openEditor()
{
    auto editor = std::make_unique<FormAcount>(*app_, *protector_, *boxes_, mainPassword_.get());
    editor->show();
    return editor;
}

void FormAcountTest::type(FormAcount& editor, const Edits& edits)
{
    const std::array<std::array<QLineEdit*, FormAcount::Rows>*, 4> columns = {
        &editor.TextAc, &editor.TextSv, &editor.TextUs, &editor.TextPs};
    for (const Edit& e : edits)
        (*columns[e.column])[e.row]->setText(e.text);
}

Rows FormAcountTest::grid(FormAcount& editor)
{
    Rows rows;
    for (int r = 0; r < FormAcount::Rows; ++r)
        rows.append({editor.TextAc[r]->text(), editor.TextSv[r]->text(), editor.TextUs[r]->text(),
                     editor.TextPs[r]->text()});
    return rows;
}

// What the next start of the program would list, read back from POP3.INI alone.
Rows FormAcountTest::rowsAfterRestart() const
{
    Application fresh;
    LoadAccounts(fresh, dir_->path(), *protector_);
    return tableRows(fresh.table);
}

// The "security" of every account the next start would list.
QStringList FormAcountTest::protectionAfterRestart() const
{
    Application fresh;
    LoadAccounts(fresh, dir_->path(), *protector_);
    QStringList out;
    for (const AccountRecord& record : fresh.table.Accounts)
        out.append(record.Security);
    return out;
}

QByteArray FormAcountTest::fileBytes() const
{
    QFile file(app_->IniPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void FormAcountTest::windowIsAFixedModalToolWindow()
{
    auto editor = openEditor();
    QCOMPARE(editor->windowTitle(), u"アカウント登録フォーム"_s);
    QCOMPARE(editor->windowType(), Qt::Tool);
    const Qt::WindowFlags flags = editor->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(editor->isModal());
    // 7125 x 3855 twips of client area, and it cannot be resized.
    QCOMPARE(editor->size(), QSize(475, 257));
    QCOMPARE(editor->minimumSize(), QSize(475, 257));
    QCOMPARE(editor->maximumSize(), QSize(475, 257));
    QCOMPARE(editor->pos(), QPoint(3630 / 15, 3150 / 15));
    QVERIFY(editor->ComOK->isDefault());
    QVERIFY(!editor->ComNG->isDefault());
}

void FormAcountTest::controlsArePlaced_data()
{
    // Places in twips; the labels size themselves to their text, so only their place counts.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<bool>("sized");

    QTest::newRow("Label2") << u"Label2"_s << u"メールボックス"_s << QRect(360, 210, 1110, 180)
                            << false;
    QTest::newRow("Label3") << u"Label3"_s << u"POP3サーバ"_s << QRect(1800, 210, 960, 180)
                            << false;
    QTest::newRow("Label4") << u"Label4"_s << u"ユーザ名"_s << QRect(4080, 210, 720, 180) << false;
    QTest::newRow("Label5") << u"Label5"_s << u"パスワード"_s << QRect(5520, 210, 810, 180)
                            << false;
    QTest::newRow("Command1") << u"Command1"_s << u"*"_s << QRect(6360, 180, 225, 225) << true;
    QTest::newRow("ComOK") << u"ComOK"_s << u"保存"_s << QRect(4440, 3360, 855, 375) << true;
    QTest::newRow("ComNG") << u"ComNG"_s << u"戻る"_s << QRect(5400, 3360, 855, 375) << true;
    for (int r = 0; r < FormAcount::Rows; ++r) {
        const int top = 450 + 360 * r;
        const QString i = QString::number(r);
        QTest::addRow("Label1(%d)", r)
            << u"Label1(%1)"_s.arg(i) << (r == 0 ? u"1."_s : QString::number(r + 1))
            << QRect(120, top, 120, 225) << false;
        QTest::addRow("TextAc(%d)", r)
            << u"TextAc(%1)"_s.arg(i) << QString() << QRect(360, top, 1335, 270) << true;
        QTest::addRow("TextSv(%d)", r)
            << u"TextSv(%1)"_s.arg(i) << QString() << QRect(1800, top, 2175, 270) << true;
        QTest::addRow("TextUs(%d)", r)
            << u"TextUs(%1)"_s.arg(i) << QString() << QRect(4080, top, 1335, 270) << true;
        QTest::addRow("TextPs(%d)", r)
            << u"TextPs(%1)"_s.arg(i) << QString() << QRect(5520, top, 1335, 270) << true;
    }
}

void FormAcountTest::controlsArePlaced()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    QFETCH(bool, sized);

    auto editor = openEditor();
    QWidget* widget = editor->findChild<QWidget*>(control);
    QVERIFY(widget);
    const QRect pixels(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    if (sized)
        QCOMPARE(widget->geometry(), pixels);
    else
        QCOMPARE(widget->pos(), pixels.topLeft());
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        QCOMPARE(button->text(), text);
    else
        QCOMPARE(qobject_cast<QLineEdit*>(widget)->text(), text);
}

void FormAcountTest::fontsAndBackgrounds()
{
    auto editor = openEditor();
    for (QLabel* number : editor->Label1) {
        QCOMPARE(number->font().family(), u"ＭＳ Ｐゴシック"_s);
        QCOMPARE(number->font().pointSizeF(), 11.25);
    }
    QCOMPARE(editor->font().family(), u"ＭＳ Ｐゴシック"_s);
    QCOMPARE(editor->font().pointSizeF(), 9.0);
    for (QWidget* w : {static_cast<QWidget*>(editor->Label2), static_cast<QWidget*>(editor->ComOK),
                       static_cast<QWidget*>(editor->TextSv[4])})
        QCOMPARE(w->font(), editor->font());
    for (int r = 0; r < FormAcount::Rows; ++r) {
        for (QLineEdit* box :
             {editor->TextAc[r], editor->TextSv[r], editor->TextUs[r], editor->TextPs[r]}) {
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(box->palette().color(group, QPalette::Base),
                         editor->palette().color(group, QPalette::Button));
        }
    }
}

void FormAcountTest::tabOrderGoesRowByRow()
{
    auto editor = openEditor();
    QStringList expected;
    for (int r = 0; r < FormAcount::Rows; ++r)
        for (const char* kind : {"TextAc", "TextSv", "TextUs", "TextPs"})
            expected.append(u"%1(%2)"_s.arg(QLatin1String(kind)).arg(r));
    expected << u"Command1"_s << u"ComOK"_s << u"ComNG"_s;

    QStringList order;
    QWidget* w = editor->TextAc[0];
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != editor->TextAc[0] && order.size() <= expected.size());
    QCOMPARE(order, expected);
    // The labels never take the focus.
    for (QLabel* label : editor->findChildren<QLabel*>())
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
}

void FormAcountTest::loadShowsTheTable_data()
{
    QTest::addColumn<Rows>("accounts");
    QTest::addColumn<bool>("masked");

    QTest::newRow("three accounts, masked") << Rows{A, B, C} << true;
    QTest::newRow("three accounts, shown") << Rows{A, B, C} << false;
    QTest::newRow("empty table") << Rows{} << true;
}

void FormAcountTest::loadShowsTheTable()
{
    QFETCH(Rows, accounts);
    QFETCH(bool, masked);
    seed(accounts);
    app_->PasswordMasked = masked;

    auto editor = openEditor();
    Rows expected = accounts;
    while (expected.size() < FormAcount::Rows)
        expected.append(QStringList(4, QString()));
    QCOMPARE(grid(*editor), expected);
    for (int r = 0; r < FormAcount::Rows; ++r) {
        QLineEdit* box = editor->TextPs[r];
        QCOMPARE(box->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(box->displayText(), masked ? QString(box->text().size(), u'*') : box->text());
    }
}

void FormAcountTest::maskButtonSwitchesAllNineBoxes()
{
    seed({A, B, C});
    auto editor = openEditor();

    QTest::mouseClick(editor->Command1, Qt::LeftButton);
    QVERIFY(!app_->PasswordMasked);
    QCOMPARE(mainPassword_->echoMode(), QLineEdit::Normal);
    for (QLineEdit* box : editor->TextPs) {
        QCOMPARE(box->echoMode(), QLineEdit::Normal);
        QCOMPARE(box->displayText(), box->text());
    }
    QCOMPARE(editor->TextPs[1]->displayText(), B[3]);

    QTest::mouseClick(editor->Command1, Qt::LeftButton);
    QVERIFY(app_->PasswordMasked);
    QCOMPARE(mainPassword_->echoMode(), QLineEdit::Password);
    for (QLineEdit* box : editor->TextPs) {
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        QCOMPARE(box->displayText(), QString(box->text().size(), u'*'));
    }

    // The flag outlives the editor: the next one opens with the passwords shown.
    QTest::mouseClick(editor->Command1, Qt::LeftButton);
    editor.reset();
    editor = openEditor();
    QCOMPARE(editor->TextPs[0]->displayText(), A[3]);
}

void FormAcountTest::saveReplacesTableAndWritesFile_data()
{
    QTest::addColumn<Rows>("accounts");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QString>("returnIn"); // the box Enter is pressed in; empty: click 保存
    QTest::addColumn<Rows>("table");
    QTest::addColumn<Rows>("afterRestart");

    Rows eight;
    Edits typeEight;
    for (int r = 0; r < FormAcount::Rows; ++r) {
        const QString i = QString::number(r + 1);
        eight.append({u"box"_s + i, u"pop"_s + i + u".example"_s, u"user"_s + i, u"pw"_s + i});
        typeEight += fillRow(r, eight.last());
    }
    QTest::newRow("eight rows") << Rows{} << typeEight << QString() << eight << eight;
    QTest::newRow("eight rows, Enter in the last box")
        << Rows{} << typeEight << u"TextPs(7)"_s << eight << eight;

    // Only the complete rows from the top count: the third row is lost.
    QTest::newRow("second row without a password")
        << Rows{} << fillRow(0, A) + fillRow(1, {B[0], B[1], B[2], QString()}) + fillRow(2, C)
        << QString() << Rows{A} << Rows{A};

    // Sections are never removed, and a new one goes to the end of the file.
    const QStringList D = {u"d"_s, A[1], A[2], A[3]};
    QTest::newRow("first row renamed")
        << Rows{A, B, C} << Edits{{0, 0, u"d"_s}} << QString() << Rows{D, B, C} << Rows{A, B, C, D};
    QTest::newRow("first row renamed, Enter in the first box")
        << Rows{A, B, C} << Edits{{0, 0, u"d"_s}} << u"TextAc(0)"_s << Rows{D, B, C}
        << Rows{A, B, C, D};
    QTest::newRow("third row emptied") << Rows{A, B, C} << fillRow(2, QStringList(4, QString()))
                                       << u"TextSv(1)"_s << Rows{A, B} << Rows{A, B, C};

    // Two rows of the same name share a section, where the later row's values win.
    const QStringList X1 = {u"x"_s, u"pop1.example"_s, u"u1"_s, u"p1"_s};
    const QStringList X2 = {u"x"_s, u"pop2.example"_s, u"u2"_s, u"p2"_s};
    QTest::newRow("same name twice")
        << Rows{} << fillRow(0, X1) + fillRow(1, X2) << QString() << Rows{X1, X2} << Rows{X2};

    // A blank is text: the row is complete.
    const QStringList blank = {u"b"_s, u"pop.b.example"_s, u"bob"_s, u" "_s};
    QTest::newRow("password of one blank")
        << Rows{} << fillRow(0, blank) << QString() << Rows{blank} << Rows{blank};
}

void FormAcountTest::saveReplacesTableAndWritesFile()
{
    QFETCH(Rows, accounts);
    QFETCH(Edits, edits);
    QFETCH(QString, returnIn);
    QFETCH(Rows, table);
    QFETCH(Rows, afterRestart);
    seed(accounts);

    auto editor = openEditor();
    type(*editor, edits);
    if (returnIn.isEmpty()) {
        QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    } else {
        QLineEdit* box = editor->findChild<QLineEdit*>(returnIn);
        QVERIFY(box);
        QTest::keyClick(box, Qt::Key_Return);
    }

    QVERIFY(!editor->isVisible());
    QCOMPARE(boxes_->texts(), QStringList());
    QCOMPARE(app_->table.AccountLast, table.size() - 1);
    QCOMPARE(app_->table.Accounts.size(), table.size());
    QCOMPARE(tableRows(app_->table), table);
    QCOMPARE(rowsAfterRestart(), afterRestart);
}

void FormAcountTest::closingWithoutSavingKeepsEverything_data()
{
    QTest::addColumn<Rows>("accounts");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QString>("how");

    const Edits edits = {{0, 0, u"changed"_s}, {1, 3, QString()}, {5, 1, u"pop.new"_s}};
    QTest::newRow("戻る") << Rows{A, B, C} << edits << u"ComNG"_s;
    QTest::newRow("Esc") << Rows{A, B, C} << edits << u"Esc"_s;
    QTest::newRow("close box") << Rows{A, B, C} << edits << u"close"_s;
    QTest::newRow("保存 with the first row incomplete")
        << Rows{A, B, C} << edits + Edits{{0, 2, QString()}} << u"ComOK"_s;
    QTest::newRow("empty table, 保存 with a partial first row")
        << Rows{} << Edits{{0, 0, u"half"_s}, {0, 1, u"pop.half"_s}} << u"ComOK"_s;
    QTest::newRow("empty table, 戻る") << Rows{} << fillRow(0, A) << u"ComNG"_s;
}

void FormAcountTest::closingWithoutSavingKeepsEverything()
{
    QFETCH(Rows, accounts);
    QFETCH(Edits, edits);
    QFETCH(QString, how);
    seed(accounts);
    const QByteArray before = fileBytes();

    auto editor = openEditor();
    type(*editor, edits);
    if (how == u"Esc")
        QTest::keyClick(editor->TextUs[3], Qt::Key_Escape);
    else if (how == u"close")
        QVERIFY(editor->close());
    else
        QTest::mouseClick(editor->findChild<QPushButton*>(how), Qt::LeftButton);

    QVERIFY(!editor->isVisible());
    QCOMPARE(boxes_->texts(), QStringList());
    QCOMPARE(tableRows(app_->table), accounts);
    QCOMPARE(app_->table.Accounts.size(), accounts.size());
    QCOMPARE(fileBytes(), before);
    QCOMPARE(QFile::exists(app_->IniPath), !accounts.isEmpty());
}

void FormAcountTest::savedFileHoldsNoClearPasswords()
{
    const QStringList work = {u"会社"_s, u"pop.example.jp"_s, u"山田"_s, u"s3cret-Pass"_s};
    const QStringList home = {u"home"_s, u"pop.home.example"_s, u"me"_s, u"ひみつ～"_s};
    auto editor = openEditor();
    type(*editor, fillRow(0, work) + fillRow(1, home));
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    QVERIFY(!editor->isVisible());

    const QByteArray bytes = fileBytes();
    // Code page 932 with CR LF line ends, lower-case keys.
    QVERIFY(bytes.contains(cp932::encode(u"[会社]\r\nserver=pop.example.jp\r\nuser=山田\r\n"
                                         u"password=")));
    QVERIFY(bytes.contains("[home]\r\nserver=pop.home.example\r\nuser=me\r\npassword="));
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QVERIFY(bytes.endsWith("\r\n"));
    QCOMPARE(cp932::encode(cp932::decode(bytes)), bytes);
    // The passwords are nowhere in the clear, in any encoding.
    for (const QString& password : {work[3], home[3]}) {
        QVERIFY(!bytes.contains(cp932::encode(password)));
        QVERIFY(!bytes.contains(password.toUtf8()));
    }
    QCOMPARE(rowsAfterRestart(), (Rows{work, home}));
}

void FormAcountTest::saveKeepsEachRowsProtection_data()
{
    QTest::addColumn<QStringList>("stored"); // "security" of A, B and C; "" writes no key
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QStringList>("table"); // each saved row's protection in the new table
    QTest::addColumn<Rows>("afterRestart");
    QTest::addColumn<QStringList>("protection"); // of each account after the restart

    const QStringList D = {u"d"_s, u"pop.d.example"_s, u"dan"_s, u"pa55-d"_s};
    const QStringList A2 = {A[0], u"pop.a2.example"_s, A[2], A[3]};
    QTest::newRow("each row keeps its own, a new row has none")
        << QStringList{u"tls"_s, u""_s, u"stls"_s} << Edits{{0, 1, A2[1]}} + fillRow(3, D)
        << QStringList{u"tls"_s, u""_s, u"stls"_s, u""_s} << Rows{A2, B, C, D}
        << QStringList{u"tls"_s, u"none"_s, u"stls"_s, u"none"_s};
    QTest::newRow("a file from before the key gains none")
        << QStringList{u""_s, u""_s, u""_s} << Edits{} << QStringList{u""_s, u""_s, u""_s}
        << Rows{A, B, C} << QStringList{u"none"_s, u"none"_s, u"none"_s};
    // The protection goes with the row, as the server and user do: the renamed row's section
    // gets it, and the old section keeps what it had.
    const QStringList renamed = {D[0], A[1], A[2], A[3]};
    QTest::newRow("a renamed row")
        << QStringList{u"tls"_s, u"stls"_s, u""_s} << Edits{{0, 0, D[0]}}
        << QStringList{u"tls"_s, u"stls"_s, u""_s} << Rows{A, B, C, renamed}
        << QStringList{u"tls"_s, u"stls"_s, u"none"_s, u"tls"_s};
}

void FormAcountTest::saveKeepsEachRowsProtection()
{
    QFETCH(QStringList, stored);
    QFETCH(Edits, edits);
    QFETCH(QStringList, table);
    QFETCH(Rows, afterRestart);
    QFETCH(QStringList, protection);
    const Rows seeded{A, B, C};
    seed(seeded);
    for (int i = 0; i < seeded.size(); ++i) {
        if (!stored[i].isEmpty())
            QCOMPARE(WriteIni(app_->IniPath, seeded[i][0], u"security"_s, stored[i]), 1);
    }
    LoadAccounts(*app_, dir_->path(), *protector_);
    QCOMPARE(protectionAfterRestart(), stored);

    auto editor = openEditor();
    type(*editor, edits);
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    QVERIFY(!editor->isVisible());
    QCOMPARE(boxes_->texts(), QStringList());
    QStringList inTable;
    for (const AccountRecord& record : app_->table.Accounts)
        inTable.append(record.Security);
    QCOMPARE(inTable, table);
    QCOMPARE(rowsAfterRestart(), afterRestart);
    QCOMPARE(protectionAfterRestart(), protection);
}

// The program's settings section before the accounts, with a key of a later version: the
// editor lists the accounts alone, and its save keeps the section where it stood, every key
// in it, and the option it holds.
void FormAcountTest::programSectionIsNeitherShownNorLost()
{
    const QByteArray options = "[Quillon]\r\nOpenInWindow=1\r\nlater=kept\r\n";
    testfiles::writeFile(app_->IniPath, options);
    seed({A, B});
    QVERIFY(app_->OpenInWindow);

    auto editor = openEditor();
    const Rows shown = grid(*editor);
    QCOMPARE(shown.mid(0, 2), (Rows{A, B}));
    QCOMPARE(shown[2], (QStringList{u""_s, u""_s, u""_s, u""_s}));
    type(*editor, fillRow(2, C));
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    QVERIFY(!editor->isVisible());
    QCOMPARE(boxes_->texts(), QStringList());

    QVERIFY2(fileBytes().startsWith(options + "[a]\r\n"), fileBytes().constData());
    QCOMPARE(rowsAfterRestart(), (Rows{A, B, C}));
    QVERIFY(readOpenInWindow(app_->IniPath));
    QCOMPARE(ReadIni(app_->IniPath, u"Quillon"_s, u"later"_s), u"kept"_s);
}

void FormAcountTest::unwritableFileIsReportedAndEditorStaysOpen()
{
    // A directory where POP3.INI should be: no write can succeed, not even as root.
    QVERIFY(QDir(dir_->path()).mkdir(u"POP3.INI"_s));
    app_->table.AccountNames = {u"a"_s, u"b"_s, u"c"_s};
    app_->table.Accounts = {{A[1], A[2], A[3]}, {B[1], B[2], B[3]}, {C[1], C[2], C[3]}};
    app_->table.AccountLast = 2;

    auto editor = openEditor();
    const QStringList D = {u"d"_s, u"pop.d"_s, u"dan"_s, u"pw-d"_s};
    const QStringList E = {u"e"_s, u"pop.e"_s, u"eve"_s, u"pw-e"_s};
    type(*editor, fillRow(0, D) + fillRow(1, E) + Edits{{2, 0, u"f"_s}});
    const Rows typed = grid(*editor);

    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    QCOMPARE(boxes_->boxes.size(), 1);
    QCOMPARE(boxes_->boxes[0].icon, MessageBoxes::Icon::Warning);
    QCOMPARE(boxes_->boxes[0].text, u"INIファイル書き込みエラー"_s);
    QVERIFY(editor->isVisible());
    QCOMPARE(grid(*editor), typed);

    // The table is as it was: it changes only once the file holds the new one.
    const AccountTable& table = app_->table;
    QCOMPARE(table.AccountLast, 2);
    QCOMPARE(table.Accounts.size(), 3);
    QCOMPARE(tableRows(table), (Rows{A, B, C}));
    QVERIFY(QFileInfo(app_->IniPath).isDir());

    // Every 保存 tries again from the first row and reports once.
    QTest::keyClick(editor->TextAc[1], Qt::Key_Return);
    QCOMPARE(boxes_->texts(), QStringList(2, u"INIファイル書き込みエラー"_s));
    QVERIFY(editor->isVisible());

    QTest::mouseClick(editor->ComNG, Qt::LeftButton);
    QVERIFY(!editor->isVisible());
}

void FormAcountTest::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("cause");
    // The new file stops half-way: a file size limit applies to root as well.
    QTest::newRow("write stops half-way") << u"file size limit"_s;
    // The passwords cannot be protected: the key is refused, and never replaced.
    QTest::newRow("key open to others") << u"key mode 0644"_s;
    QTest::newRow("key emptied") << u"empty key"_s;
    // Nor can a new key be made: a plain file stands where its folder should be.
    QTest::newRow("key folder blocked") << u"key folder blocked"_s;
    // The lock beside POP3.INI cannot be taken.
    QTest::newRow("no lock") << u"lock is a directory"_s;
}

// Whatever stops a save, the file and the table stay as they were before it, never with some
// accounts or keys new and others old; once the cause is gone the same 保存 stores them all.
void FormAcountTest::failedSaveChangesNothing()
{
    QFETCH(QString, cause);
    seed({A, B, C});
    const QByteArray before = fileBytes();
    const Rows tableBefore = tableRows(app_->table);
    const QString keyPath = protector_->keyPath();
    const QString keyFolder = QFileInfo(keyPath).path();
    const QString lockPath = app_->IniPath + u".lock"_s;

    auto editor = openEditor();
    const QStringList rows[3] = {{u"a2"_s, u"pop.a2"_s, u"al"_s, u"pw-a2"_s},
                                 {u"b"_s, u"pop.b2"_s, u"bo"_s, u"pw-b2"_s},
                                 {u"c2"_s, u"pop.c2"_s, u"ca"_s, u"pw-c2"_s}};
    type(*editor, fillRow(0, rows[0]) + fillRow(1, rows[1]) + fillRow(2, rows[2]));
    const Rows typed = grid(*editor);

    rlimit savedLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (cause == u"file size limit") {
        rlimit small = savedLimit;
        small.rlim_cur = 256;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    } else if (cause == u"key mode 0644") {
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther));
    } else if (cause == u"empty key") {
        QVERIFY(QFile::rename(keyPath, keyPath + u".saved"_s));
        testfiles::writeFile(keyPath, QByteArray());
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner));
    } else if (cause == u"key folder blocked") {
        QVERIFY(QDir().rename(keyFolder, keyFolder + u".saved"_s));
        testfiles::writeFile(keyFolder, "x");
    } else if (cause == u"lock is a directory") {
        QVERIFY(QDir().mkdir(lockPath));
    }
    const QByteArray keyBefore = testfiles::readFile(keyPath);
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(boxes_->texts(), QStringList{u"INIファイル書き込みエラー"_s});
    QVERIFY(editor->isVisible());
    QCOMPARE(grid(*editor), typed);
    QCOMPARE(fileBytes(), before);
    QCOMPARE(tableRows(app_->table), tableBefore);
    QCOMPARE(testfiles::readFile(keyPath), keyBefore);
    // No temporary file and no lock is left beside it.
    QCOMPARE(QDir(dir_->path()).entryList({u"*POP3.INI*"_s}, QDir::Files | QDir::Hidden),
             QStringList{u"POP3.INI"_s});

    if (cause == u"key mode 0644") {
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner));
    } else if (cause == u"empty key") {
        QVERIFY(QFile::remove(keyPath));
        QVERIFY(QFile::rename(keyPath + u".saved"_s, keyPath));
    } else if (cause == u"key folder blocked") {
        QVERIFY(QFile::remove(keyFolder));
        QVERIFY(QDir().rename(keyFolder + u".saved"_s, keyFolder));
    } else if (cause == u"lock is a directory") {
        QVERIFY(QDir().rmdir(lockPath));
    }
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);
    QVERIFY(!editor->isVisible());
    QCOMPARE(boxes_->texts(), QStringList{u"INIファイル書き込みエラー"_s});
    QCOMPARE(tableRows(app_->table), (Rows{rows[0], rows[1], rows[2]}));
    // Sections are never removed: "a" and "c" stay in the file behind the saved rows.
    QCOMPARE(rowsAfterRestart(), (Rows{A, rows[1], C, rows[0], rows[2]}));
}

void FormAcountTest::unprotectablePasswordCountsAsFailingWrite()
{
    // The key can be neither read nor made: a plain file stands where its folder should be.
    QFile blocker(dir_->filePath(u"blocker"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const PasswordProtector noKey(dir_->filePath(u"blocker/key"_s));
    FormAcount editor(*app_, noKey, *boxes_, mainPassword_.get());
    editor.show();
    type(editor, fillRow(0, A));

    QTest::mouseClick(editor.ComOK, Qt::LeftButton);
    QCOMPARE(boxes_->texts(), QStringList{u"INIファイル書き込みエラー"_s});
    QVERIFY(editor.isVisible());
    // Every password is protected before the first write: nothing of the account is written,
    // and the password never goes in the clear.
    QCOMPARE(tableRows(app_->table), Rows{});
    QVERIFY(!QFile::exists(app_->IniPath));
}

void FormAcountTest::tooLongPasswordIsRefusedBeforeAnyWrite_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refused");

    const int max = PasswordProtector::maxPasswordBytes();
    QVERIFY(max > 0);
    const QString wide = QString(max / 2, u'あ') + (max % 2 ? u"a"_s : QString());
    QTest::newRow("half-width at the limit") << 2 << QString(max, u'a') << false;
    QTest::newRow("half-width one over") << 2 << QString(max + 1, u'a') << true;
    QTest::newRow("full-width at the limit") << 0 << wide << false;
    QTest::newRow("full-width one byte over") << 0 << wide + u"a"_s << true;
    // A row after the first incomplete one is not saved, so its length does not matter.
    QTest::newRow("too long but not saved") << 4 << QString(max + 1, u'a') << false;
}

void FormAcountTest::tooLongPasswordIsRefusedBeforeAnyWrite()
{
    QFETCH(int, row);
    QFETCH(QString, password);
    QFETCH(bool, refused);
    seed({A, B, C});
    const QByteArray before = fileBytes();
    const AccountTable tableBefore = app_->table;

    auto editor = openEditor();
    const QStringList longRow = {u"long"_s, u"pop.long"_s, u"lo"_s, password};
    type(*editor, fillRow(row, longRow) + Edits{{0, 1, u"pop.changed"_s}});
    const Rows typed = grid(*editor);
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);

    if (!refused) {
        QVERIFY(!editor->isVisible());
        QCOMPARE(boxes_->texts(), QStringList());
        // A saved password reads back whole at the next start.
        const Rows restarted = rowsAfterRestart();
        const bool saved = std::any_of(restarted.begin(), restarted.end(), [&](const auto& r) {
            return r[0] == longRow[0] && r[3] == password;
        });
        QCOMPARE(saved, row < 3);
        return;
    }
    const int max = PasswordProtector::maxPasswordBytes();
    QCOMPARE(
        boxes_->texts(),
        QStringList{u"%1行目のパスワードが長すぎます（半角%2文字、全角%3文字まで）"_s.arg(row + 1)
                        .arg(max)
                        .arg(max / 2)});
    QCOMPARE(boxes_->boxes[0].icon, MessageBoxes::Icon::Warning);
    QVERIFY(editor->isVisible());
    QCOMPARE(grid(*editor), typed);
    QCOMPARE(fileBytes(), before);
    QCOMPARE(tableRows(app_->table), tableRows(tableBefore));
}

// POP3.INI is code page 932: a character it lacks would come back as another one (and
// two names could become one section), so the save is refused before the first write.
void FormAcountTest::textTheFileCannotHoldIsRefusedBeforeAnyWrite_data()
{
    QTest::addColumn<int>("column"); // name, server, user, password
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("wave dash in a name")
        << 0 << u"東京〜大阪"_s
        << u"2行目のメールボックスに、保存できない文字が含まれています（「〜」は「～」に置き換えてください）"_s;
    QTest::newRow("accent in a password")
        << 3 << u"pässwörd"_s
        << u"2行目のパスワードに、保存できない文字が含まれています（「〜」は「～」に置き換えてください）"_s;
    QTest::newRow("bracket in a name")
        << 0 << u"a]b"_s << u"2行目のメールボックスに「]」は使えません"_s;
    QTest::newRow("the program's own section as a name")
        << 0 << u"quillon"_s
        << u"2行目のメールボックスに「Quillon」は使えません（設定の保存に使う名前です）"_s;
}

void FormAcountTest::textTheFileCannotHoldIsRefusedBeforeAnyWrite()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, message);
    seed({A, B, C});
    const QByteArray before = fileBytes();
    const AccountTable tableBefore = app_->table;

    auto editor = openEditor();
    type(*editor, Edits{{1, column, text}});
    const Rows typed = grid(*editor);
    QTest::mouseClick(editor->ComOK, Qt::LeftButton);

    QCOMPARE(boxes_->texts(), QStringList{message});
    QVERIFY(editor->isVisible());
    QCOMPARE(grid(*editor), typed);
    QCOMPARE(fileBytes(), before);
    QCOMPARE(tableRows(app_->table), tableRows(tableBefore));
}

std::unique_ptr<FormMain> FormAcountTest::openMainWindow()
{
    gate_ = std::make_unique<EventGate>();
    socket_ = std::make_unique<FakeWinsock>(*gate_);
    auto form = std::make_unique<FormMain>(*app_, *socket_, *boxes_, opener_, *gate_, dir_->path());
    form->showAccountEditor =
        accountEditorOpener(*app_, *protector_, *boxes_, form->TextPassword, form.get());
    form->show();
    return form;
}

void FormAcountTest::comSave(FormMain& form, const std::function<void(FormAcount&)>& action)
{
    editorWasModal_ = false;
    QTimer::singleShot(0, &form, [&] {
        auto* editor = qobject_cast<FormAcount*>(QApplication::activeModalWidget());
        if (!editor)
            return;
        editorWasModal_ = editor->parentWidget() == &form;
        action(*editor);
        // Never leave the modal loop running: a test that forgot to close fails below.
        if (editor->isVisible()) {
            editorWasModal_ = false;
            editor->reject();
        }
    });
    form.ComSave->click();
    QVERIFY2(editorWasModal_, "the editor was not shown modally over the main window, or "
                              "the action left it open");
}

void FormAcountTest::comSaveRefillsTheSelectorAfterEveryClosing_data()
{
    QTest::addColumn<Rows>("accounts");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("mainBoxes"); // user, password, server

    const QStringList mainA = {A[2], A[3], A[1]};
    const Edits edits = {{0, 0, u"x"_s}, {0, 1, u"pop.x"_s}, {1, 2, QString()}};
    QTest::newRow("保存 after renaming") << Rows{A, B, C} << Edits{{0, 0, u"d"_s}} << u"ComOK"_s
                                         << false << QStringList{u"d"_s, B[0], C[0]} << mainA;
    Rows eight;
    Edits typeEight;
    QStringList eightNames;
    for (int r = 0; r < FormAcount::Rows; ++r) {
        const QString i = QString::number(r + 1);
        eight.append({u"box"_s + i, u"pop"_s + i + u".example"_s, u"user"_s + i, u"pw"_s + i});
        typeEight += fillRow(r, eight.last());
        eightNames.append(eight.last()[0]);
    }
    QTest::newRow("保存 of eight rows") << Rows{} << typeEight << u"ComOK"_s << false << eightNames
                                        << QStringList{eight[0][2], eight[0][3], eight[0][1]};
    QTest::newRow("保存 with the first row incomplete")
        << Rows{A, B, C} << edits + Edits{{0, 3, QString()}} << u"ComOK"_s << false
        << QStringList{A[0], B[0], C[0]} << mainA;
    QTest::newRow("戻る after edits")
        << Rows{A, B, C} << edits << u"ComNG"_s << false << QStringList{A[0], B[0], C[0]} << mainA;
    QTest::newRow("Esc after edits")
        << Rows{A, B, C} << edits << u"Esc"_s << false << QStringList{A[0], B[0], C[0]} << mainA;
    QTest::newRow("close box after edits")
        << Rows{A, B, C} << edits << u"close"_s << false << QStringList{A[0], B[0], C[0]} << mainA;
    // A failed save leaves the table as it was.
    QTest::newRow("failed 保存, then 戻る")
        << Rows{A, B, C} << Edits{{0, 0, u"d"_s}, {1, 0, u"e"_s}} << u"ComNG"_s << true
        << QStringList{A[0], B[0], C[0]} << mainA;
    QTest::newRow("empty table") << Rows{} << Edits{{0, 0, u"half"_s}} << u"ComOK"_s << false
                                 << QStringList{}
                                 << QStringList{u"by hand"_s, u"hand-pw"_s, u"hand.example"_s};
}

void FormAcountTest::comSaveRefillsTheSelectorAfterEveryClosing()
{
    QFETCH(Rows, accounts);
    QFETCH(Edits, edits);
    QFETCH(QString, how);
    QFETCH(bool, unwritable);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, mainBoxes);
    seed(accounts);
    auto form = openMainWindow();
    // Typed by hand: the refill puts account 0 back.
    form->TextUser->setText(u"by hand"_s);
    form->TextPassword->setText(u"hand-pw"_s);
    form->TextServer->setText(u"hand.example"_s);
    if (unwritable) {
        QVERIFY(QFile::remove(app_->IniPath));
        QVERIFY(QDir(dir_->path()).mkdir(u"POP3.INI"_s));
    }

    bool openAfterFailure = false;
    comSave(*form, [&](FormAcount& editor) {
        type(editor, edits);
        if (unwritable) {
            editor.ComOK->click();
            openAfterFailure = editor.isVisible();
        }
        if (how == u"Esc")
            QTest::keyClick(editor.TextSv[2], Qt::Key_Escape);
        else if (how == u"close")
            editor.close();
        else
            editor.findChild<QPushButton*>(how)->click();
    });

    QCOMPARE(openAfterFailure, unwritable);
    QCOMPARE(boxes_->texts(),
             unwritable ? QStringList{u"INIファイル書き込みエラー"_s} : QStringList());
    QStringList listed;
    for (int i = 0; i < form->ComboAcount->count(); ++i)
        listed.append(form->ComboAcount->itemText(i));
    QCOMPARE(listed, entries);
    QCOMPARE(form->ComboAcount->currentIndex(), entries.isEmpty() ? -1 : 0);
    QCOMPARE(
        (QStringList{form->TextUser->text(), form->TextPassword->text(), form->TextServer->text()}),
        mainBoxes);
}

void FormAcountTest::maskButtonReachesTheMainWindow()
{
    seed({A, B, C});
    auto form = openMainWindow();
    QCOMPARE(form->TextPassword->displayText(), QString(A[3].size(), u'*'));

    QString mainShown, editorShown, mainMasked, editorMasked;
    comSave(*form, [&](FormAcount& editor) {
        editor.Command1->click();
        mainShown = form->TextPassword->displayText();
        editorShown = editor.TextPs[2]->displayText();
        editor.Command1->click();
        mainMasked = form->TextPassword->displayText();
        editorMasked = editor.TextPs[2]->displayText();
        editor.Command1->click();
        editor.ComNG->click();
    });
    QCOMPARE(mainShown, A[3]);
    QCOMPARE(editorShown, C[3]);
    QCOMPARE(mainMasked, QString(A[3].size(), u'*'));
    QCOMPARE(editorMasked, QString(C[3].size(), u'*'));
    // Left shown: the refilled box shows account 0's password.
    QVERIFY(!app_->PasswordMasked);
    QCOMPARE(form->TextPassword->displayText(), A[3]);
}

QTEST_MAIN(FormAcountTest)
#include "FormAcountTest.moc"
