#pragma once

#include "RecordingMessageBoxes.h"
#include "RecordingShellOpener.h"
#include "accounts/Application.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/EventGate.h"
#include "session/TcpWinsock.h"
#include "ui/FormMain.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Generous: Dovecot delays a failed login by two seconds, and CI machines are slow.
constexpr int ReplyWaitMs = 15000;

// The real main window with the real socket, offscreen, for tests and the bench against a
// real POP3 server (support/RawPop3.h shows what that server sends on its own).
// Header-only: link quillon_ui to use it.
struct LiveWindow {
    // Without an account file the window opens with empty boxes. With one, POP3.INI first
    // holds exactly those bytes and the accounts are read from it as at start-up, so the
    // window opens on the first account.
    explicit LiveWindow(const std::optional<QByteArray>& accountFile = std::nullopt) : winsock(gate)
    {
        app.IniPath = path("POP3.INI");
        if (accountFile) {
            QFile ini(app.IniPath);
            if (ini.open(QIODevice::WriteOnly))
                ini.write(*accountFile);
            ini.close();
            LoadAccounts(app, dir.path(), PasswordProtector(path("keys/quillon.key")));
        }
        form = std::make_unique<FormMain>(app, winsock, boxes, opener, gate, dir.path());
        form->show();
    }

    // The three boxes, as the user types them.
    void fill(const QString& user, const QString& password, const QString& server)
    {
        form->TextUser->setText(user);
        form->TextPassword->setText(password);
        form->TextServer->setText(server);
    }

    // A click with the mouse, as the user gives it; false (and no click) when the button
    // is disabled, since the user could not press it then.
    [[nodiscard]] bool press(QAbstractButton* button)
    {
        if (!button->isEnabled() || !button->isVisible())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Presses the button, then waits until `next` is enabled, which is how the window shows
    // that the reply has come. False when either fails; `failure` then says why.
    [[nodiscard]] bool pressAndWaitFor(QAbstractButton* button, QAbstractButton* next)
    {
        if (!press(button)) {
            failure = button->objectName() + QStringLiteral(" is disabled");
            return false;
        }
        if (QTest::qWaitFor([&] { return next->isEnabled(); }, waitMs))
            return true;
        failure = QStringLiteral("no reply to %1:\n%2")
                      .arg(button->objectName(), transcript().right(2000));
        return false;
    }

    // 開始, USER and PASS by hand with what the boxes hold, each once the one before has
    // been answered; the window is then logged in with STAT enabled.
    [[nodiscard]] bool logIn()
    {
        return pressAndWaitFor(form->ComConnect, form->ComUser) &&
               pressAndWaitFor(form->ComUser, form->ComPass) &&
               pressAndWaitFor(form->ComPass, form->ComStat);
    }
    [[nodiscard]] bool logIn(const QString& user, const QString& password, const QString& server)
    {
        fill(user, password, server);
        return logIn();
    }

    QString transcript() const { return form->transcript().text(); }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // The names of the enabled session buttons, in the order of the window.
    QStringList enabledButtons() const
    {
        QStringList names;
        for (const CommandButtonRow& row : commandButtons)
            if (form->sessionView().isButtonEnabled(row.id))
                names.append(QString::fromUtf16(row.objectName));
        return names;
    }

    QStringList messageList() const
    {
        QStringList entries;
        for (int i = 0; i < form->ComboML->count(); ++i)
            entries.append(form->ComboML->itemText(i));
        return entries;
    }

    bool loggedIn() { return form->session().variables().LoggedIn; }

    int waitMs = ReplyWaitMs; // how long pressAndWaitFor waits for a reply
    QString failure;          // why the last pressAndWaitFor or logIn gave false

    // Declared in the order they must be made; destroyed the other way round, the window
    // before the socket it uses.
    QTemporaryDir dir; // the program's directory: POP3.INI, tmp.txt and tmp.eml go here
    Application app;
    EventGate gate;
    TcpWinsock winsock;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    std::unique_ptr<FormMain> form;
};
