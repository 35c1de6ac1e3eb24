#include "accounts/FormAcount.h"

#include "accounts/AsteriskPasswordStyle.h"
#include "accounts/PasswordProtection.h"
#include "accounts/ProgramOptions.h"
#include "accounts/SaveAccounts.h"
#include "common/Cp932.h"
#include "common/MessageBoxes.h"
#include "widgets/FormLook.h"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

constexpr int rowTop(int r)
{
    return 450 + 360 * r;
}

QLabel* makeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(twips(left, top, width, height));
    // The label fits itself to its text; the drawn size is what the text needed there.
    label->adjustSize();
    return label;
}

QLineEdit* makeBox(QWidget* parent, int left, int top, int width)
{
    auto* box = new QLineEdit(parent);
    box->setGeometry(twips(left, top, width, 270));
    setButtonFaceBackground(box);
    return box;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int left, int top, int width,
                        int height)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(twips(left, top, width, height));
    return button;
}

} // namespace

FormAcount::FormAcount(Application& app, const PasswordProtector& protector, MessageBoxes& boxes,
                       QLineEdit* mainTextPassword, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      app_(app), protector_(protector), boxes_(boxes), mainTextPassword_(mainTextPassword)
{
    setWindowTitle(u"アカウント登録フォーム"_s);
    setModal(true);
    setFixedSize(twips(7125), twips(3855));
    // The stored place on the screen; a dialog that was moved is not re-centred on its parent.
    move(twips(3630), twips(3150));
    setSizeGripEnabled(false);
    setFont(gothic(9));

    // Created in tab order: row by row, left to right, then "*", 保存 and 戻る.
    for (int r = 0; r < Rows; ++r) {
        TextAc[r] = makeBox(this, 360, rowTop(r), 1335);
        TextSv[r] = makeBox(this, 1800, rowTop(r), 2175);
        TextUs[r] = makeBox(this, 4080, rowTop(r), 1335);
        TextPs[r] = makeBox(this, 5520, rowTop(r), 1335);
        maskWithAsterisks(TextPs[r]);
    }

    Label2 = makeLabel(this, u"メールボックス"_s, 360, 210, 1110, 180);
    Label3 = makeLabel(this, u"POP3サーバ"_s, 1800, 210, 960, 180);
    Label4 = makeLabel(this, u"ユーザ名"_s, 4080, 210, 720, 180);
    Label5 = makeLabel(this, u"パスワード"_s, 5520, 210, 810, 180);

    const QFont rowNumberFont = gothic(11.25);
    for (int r = 0; r < Rows; ++r) {
        // The first row number carries a full stop, the others do not.
        const QString text = r == 0 ? u"1."_s : QString::number(r + 1);
        Label1[r] = new QLabel(text, this);
        Label1[r]->setFont(rowNumberFont);
        Label1[r]->setGeometry(twips(120, rowTop(r), r == 0 ? 165 : 120, 225));
        Label1[r]->adjustSize();
    }

    Command1 = makeButton(this, u"*"_s, 6360, 180, 225, 225);
    Command1->setAccessibleName(passwordShowHideName());
    ComOK = makeButton(this, u"保存"_s, 4440, 3360, 855, 375);
    ComNG = makeButton(this, u"戻る"_s, 5400, 3360, 855, 375);
    ComOK->setDefault(true);

    QWidget* previous = nullptr;
    for (int r = 0; r < Rows; ++r) {
        for (QWidget* box : {TextAc[r], TextSv[r], TextUs[r], TextPs[r]}) {
            if (previous)
                setTabOrder(previous, box);
            previous = box;
        }
    }
    setTabOrder(previous, Command1);
    setTabOrder(Command1, ComOK);
    setTabOrder(ComOK, ComNG);

    // The controls carry their names, so that tests and accessibility tools find them.
    const auto indexed = [](const char* kind, int r) {
        return u"%1(%2)"_s.arg(QLatin1String(kind)).arg(r);
    };
    for (int r = 0; r < Rows; ++r) {
        Label1[r]->setObjectName(indexed("Label1", r));
        TextAc[r]->setObjectName(indexed("TextAc", r));
        TextSv[r]->setObjectName(indexed("TextSv", r));
        TextUs[r]->setObjectName(indexed("TextUs", r));
        TextPs[r]->setObjectName(indexed("TextPs", r));
        const QString row = QString::number(r + 1) + u' ';
        TextAc[r]->setAccessibleName(row + Label2->text());
        TextSv[r]->setAccessibleName(row + Label3->text());
        TextUs[r]->setAccessibleName(row + Label4->text());
        TextPs[r]->setAccessibleName(row + Label5->text());
    }
    Label2->setObjectName(u"Label2"_s);
    Label3->setObjectName(u"Label3"_s);
    Label4->setObjectName(u"Label4"_s);
    Label5->setObjectName(u"Label5"_s);
    Command1->setObjectName(u"Command1"_s);
    ComOK->setObjectName(u"ComOK"_s);
    ComNG->setObjectName(u"ComNG"_s);

    connect(Command1, &QPushButton::clicked, this, &FormAcount::Command1Click);
    connect(ComOK, &QPushButton::clicked, this, &FormAcount::ComOKClick);
    connect(ComNG, &QPushButton::clicked, this, &FormAcount::ComNGClick);

    Load();
}

void FormAcount::Load()
{
    applyMask();
    const AccountTable& table = app_.table;
    const int last = qMin<int>(table.AccountLast, int(table.Accounts.size()) - 1);
    for (int r = 0; r <= last && r < Rows; ++r) {
        TextAc[r]->setText(table.AccountNames[r]);
        TextSv[r]->setText(table.Accounts[r].Server);
        TextUs[r]->setText(table.Accounts[r].User);
        TextPs[r]->setText(table.Accounts[r].Password);
    }
}

void FormAcount::Command1Click()
{
    app_.PasswordMasked = !app_.PasswordMasked;
    applyMask();
    if (mainTextPassword_)
        mainTextPassword_->setEchoMode(app_.PasswordMasked ? QLineEdit::Password
                                                           : QLineEdit::Normal);
}

void FormAcount::applyMask()
{
    const auto mode = app_.PasswordMasked ? QLineEdit::Password : QLineEdit::Normal;
    for (QLineEdit* box : TextPs)
        box->setEchoMode(mode);
}

// A password whose protected form would not fit in one value of POP3.INI would come back
// cut and unreadable at the next start, so the whole save is refused before anything is
// written or the table is touched.
bool FormAcount::rowsCanBeSaved(int rowCount)
{
    const int maxBytes = PasswordProtector::maxPasswordBytes();
    for (int r = 0; r < rowCount; ++r) {
        // POP3.INI is code page 932: anything else would come back as another character,
        // and two names could become one section.
        const std::pair<QLineEdit*, QLabel*> columns[] = {
            {TextAc[r], Label2}, {TextSv[r], Label3}, {TextUs[r], Label4}, {TextPs[r], Label5}};
        for (const auto& [box, label] : columns) {
            if (!cp932::canEncode(box->text())) {
                boxes_.show(MessageBoxes::Icon::Warning,
                            u"%1行目の%2に、保存できない文字が含まれています（「〜」は「～」に"
                            u"置き換えてください）"_s.arg(r + 1)
                                .arg(label->text()));
                box->setFocus();
                return false;
            }
        }
        // The name is a section header: a "]" would end it early.
        if (TextAc[r]->text().contains(u']')) {
            boxes_.show(MessageBoxes::Icon::Warning,
                        u"%1行目のメールボックスに「]」は使えません"_s.arg(r + 1));
            TextAc[r]->setFocus();
            return false;
        }
        // That section holds the program's own settings: an account there would be lost.
        if (isProgramSection(TextAc[r]->text())) {
            boxes_.show(MessageBoxes::Icon::Warning,
                        u"%1行目のメールボックスに「%2」は使えません（設定の保存に使う名前です）"_s
                            .arg(r + 1)
                            .arg(programSection()));
            TextAc[r]->setFocus();
            return false;
        }
        if (cp932::encode(TextPs[r]->text()).size() > maxBytes) {
            boxes_.show(MessageBoxes::Icon::Warning,
                        u"%1行目のパスワードが長すぎます（半角%2文字、全角%3文字まで）"_s.arg(r + 1)
                            .arg(maxBytes)
                            .arg(maxBytes / 2));
            TextPs[r]->setFocus();
            return false;
        }
    }
    return true;
}

void FormAcount::ComOKClick()
{
    // Only the complete rows from the top are saved; a box holding a blank is filled.
    int n = 0;
    while (n < Rows && !TextAc[n]->text().isEmpty() && !TextUs[n]->text().isEmpty() &&
           !TextSv[n]->text().isEmpty() && !TextPs[n]->text().isEmpty())
        ++n;
    if (n == 0) {
        accept();
        return;
    }
    if (!rowsCanBeSaved(n))
        return;

    AccountTable table = app_.table; // names above the saved rows stay as they were
    table.AccountLast = qint16(n - 1);
    table.Accounts = QList<AccountRecord>(n);
    for (int r = 0; r < n; ++r) {
        table.AccountNames[r] = TextAc[r]->text();
        // The editor has no column for the protection: each row keeps the one it was loaded
        // with, and a new row has none.
        const QString security =
            r < app_.table.Accounts.size() ? app_.table.Accounts[r].Security : QString();
        table.Accounts[r] = {TextSv[r]->text(), TextUs[r]->text(), TextPs[r]->text(), security};
    }
    // The table changes only once the file holds it, so the two never disagree.
    if (!SaveAccounts(app_.IniPath, table, protector_)) {
        // The editor stays open with everything typed, so the user can fix the cause and
        // save again.
        boxes_.show(MessageBoxes::Icon::Warning, u"INIファイル書き込みエラー"_s);
        return;
    }
    app_.table = std::move(table);
    accept();
}

void FormAcount::ComNGClick()
{
    reject();
}

void FormAcount::keyPressEvent(QKeyEvent* event)
{
    // Esc presses 戻る, whichever box has the focus.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ComNG->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::function<void()> accountEditorOpener(Application& app, const PasswordProtector& protector,
                                          MessageBoxes& boxes, QLineEdit* mainTextPassword,
                                          QWidget* parent)
{
    return [&app, &protector, &boxes, mainTextPassword, parent] {
        FormAcount editor(app, protector, boxes, mainTextPassword, parent);
        editor.exec();
    };
}
