#pragma once

#include "FakeSessionView.h"
#include "FakeWinsock.h"
#include "RecordingMessageBoxes.h"
#include "RecordingShellOpener.h"
#include "common/EventGate.h"
#include "session/CommandButtons.h"
#include "session/Session.h"

#include <QTemporaryDir>

// A session wired to in-process fakes, for tests that read like the protocol: press
// buttons, script the server's bytes, read the client's bytes and what the window shows.
// Header-only: link quillon_session to use it.
class Dialogue {
public:
    // The boxes start filled, as after picking an account: alice, secret, pop.example.
    Dialogue() : socket(gate), session(socket, view, boxes, opener, gate, dir.path())
    {
        fill(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("pop.example"));
    }

    void fill(const QString& user, const QString& password, const QString& server)
    {
        view.user = user;
        view.password = password;
        view.serverBox = server;
    }

    // Presses a button as the user would: a disabled button does nothing and gives false.
    bool click(CommandButton button)
    {
        if (!view.isButtonEnabled(button))
            return false;
        (session.*commandButton(button).click)();
        return true;
    }

    // Start, connect and greet: the usual opening of a test.
    void start(const QByteArray& greeting = "+OK ready\r\n")
    {
        click(CommandButton::ComConnect);
        socket.connected(greeting);
    }

    // Start and log in with the given replies.
    void login()
    {
        start();
        click(CommandButton::ComUser);
        socket.server("+OK\r\n");
        click(CommandButton::ComPass);
        socket.server("+OK\r\n");
        socket.sent();
    }

    void connected(const QByteArray& greeting = {}) { socket.connected(greeting); }
    void server(const QByteArray& bytes) { socket.server(bytes); }
    QByteArray sent() { return socket.sent(); }
    const QString& transcript() const { return view.transcript; }
    const SessionVariables& vars() const { return session.variables(); }
    QString state() const { return tagName(session.variables().SessionState); }

    QTemporaryDir dir;
    EventGate gate;
    FakeWinsock socket;
    FakeSessionView view;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    Session session;
};
