#pragma once

// The real main window with the real socket, offscreen, for tests against a real POP3
// server (support/RawPop3.h shows what that server sends on its own).

#include "common/EventGate.h"
#include "session/TcpWinsock.h"
#include "support/RawPop3.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"
#include "ui/FormMain.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

// Generous: Dovecot delays a failed login by two seconds, and CI machines are slow.
constexpr int ReplyWaitMs = 15000;

struct LiveClient {
    LiveClient() : winsock(gate)
    {
        app.IniPath = dir.filePath(QStringLiteral("POP3.INI"));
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

    const QString& transcript() const { return form->transcript().text(); }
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

    // Declared in the order they must be made; destroyed the other way round, the window
    // before the socket it uses.
    QTemporaryDir dir; // the program's directory: tmp.txt and tmp.eml go here
    Application app;
    EventGate gate;
    TcpWinsock winsock;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    std::unique_ptr<FormMain> form;
};

// The connection notice followed by its empty line, as the window writes it with comments on.
inline QString connectionNotice(const QString& serverBox, quint16 port)
{
    return QStringLiteral("★POP3サーバ(") + serverBox + QStringLiteral(")と") +
           QString::number(port) + QStringLiteral("ポートで接続しました\r\n\r\n");
}
