#pragma once

#include "accounts/Application.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class MessageBoxes;
class PasswordProtector;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The account editor: eight rows of name, server, user and password. Saving writes POP3.INI
// in one rewrite and then replaces the account table; a save that fails changes neither. The
// window holds no data of its own, so it is built and filled afresh each time it is opened.
class FormAcount : public QDialog {
    Q_OBJECT

public:
    static constexpr int Rows = AccountTable::MaxAccounts;

    // mainTextPassword is the main window's password box, whose mask follows "*" here too;
    // it may be null.
    FormAcount(Application& app, const PasswordProtector& protector, MessageBoxes& boxes,
               QLineEdit* mainTextPassword, QWidget* parent = nullptr);

    void Load();
    void Command1Click();
    void ComOKClick();
    void ComNGClick();

    std::array<QLabel*, Rows> Label1{};
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Command1 = nullptr;
    std::array<QLineEdit*, Rows> TextAc{};
    std::array<QLineEdit*, Rows> TextSv{};
    std::array<QLineEdit*, Rows> TextUs{};
    std::array<QLineEdit*, Rows> TextPs{};
    QPushButton* ComOK = nullptr;
    QPushButton* ComNG = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyMask();
    // Checks every row to be saved before the first write: nothing of a save that cannot
    // be stored whole is written.
    bool rowsCanBeSaved(int rowCount);

    Application& app_;
    const PasswordProtector& protector_;
    MessageBoxes& boxes_;
    QLineEdit* mainTextPassword_;
};

// What the main window's 保存 button runs first: opens the editor modally and returns once
// it is closed, however it was closed.
std::function<void()> accountEditorOpener(Application& app, const PasswordProtector& protector,
                                          MessageBoxes& boxes, QLineEdit* mainTextPassword,
                                          QWidget* parent);
