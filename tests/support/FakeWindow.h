#pragma once

#include "FakeWinsock.h"
#include "RecordingMessageBoxes.h"
#include "RecordingShellOpener.h"
#include "accounts/Application.h"
#include "common/EventGate.h"
#include "ui/FormMain.h"

#include <QByteArray>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The main window offscreen on a fake socket that the test plays the server of, its three
// boxes filled as a user would. Header-only: link quillon_ui to use it.
struct FakeWindow {
    explicit FakeWindow(const QString& user = QStringLiteral("alice"),
                        const QString& password = QStringLiteral("secret"))
    {
        app.IniPath = dir.filePath(QStringLiteral("POP3.INI"));
        form = std::make_unique<FormMain>(app, socket, boxes, opener, gate, dir.path());
        form->TextUser->setText(user);
        form->TextPassword->setText(password);
        form->TextServer->setText(QStringLiteral("pop.example"));
    }

    void showActive()
    {
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    // 開始, and the server's greeting.
    void start(const QByteArray& greeting = "+OK ready\r\n")
    {
        QTest::mouseClick(form->ComConnect, Qt::LeftButton);
        socket.connected(greeting);
    }
    // Presses the button; the server answers it.
    void press(QPushButton* button, const QByteArray& reply)
    {
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
        QTest::mouseClick(button, Qt::LeftButton);
        socket.server(reply);
    }
    // Logs in, lists a mailbox of one message and retrieves it; reply is RETR's.
    void retrieveTheOnlyMessage(const QByteArray& reply)
    {
        start();
        press(form->ComUser, "+OK\r\n");
        press(form->ComPass, "+OK\r\n");
        press(form->ComStat, "+OK 1 40\r\n");
        press(form->ComList, "+OK\r\n1 40\r\n.\r\n");
        press(form->ComRetr, reply);
    }
    QString transcript() const { return form->transcript().text(); }

    QTemporaryDir dir;
    Application app;
    EventGate gate;
    FakeWinsock socket{gate};
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    std::unique_ptr<FormMain> form;
};
