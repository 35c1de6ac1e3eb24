#pragma once

#include "FakeAlarm.h"
#include "FakeClock.h"
#include "FakeSessionView.h"
#include "FakeWinsock.h"
#include "RecordingMessageBoxes.h"
#include "RecordingMessageViewer.h"
#include "RecordingShellOpener.h"
#include "common/Cp932.h"
#include "common/EventGate.h"
#include "session/CommandButtons.h"
#include "session/Session.h"

#include <QTemporaryDir>
#include <QTest>

#include <utility>

// A session wired to in-process fakes, for tests that read like the protocol: press
// buttons, script the server's bytes, read the client's bytes and what the window shows.
// Header-only: link quillon_session to use it.
class Dialogue {
public:
    // The boxes start filled, as after picking an account: alice, secret, pop.example.
    Dialogue()
        : socket(gate),
          session(socket, view, boxes, opener, gate, dir.path(), &alarm, &progressAlarm, &clock)
    {
        fill(QStringLiteral("alice"), QStringLiteral("secret"), QStringLiteral("pop.example"));
    }

    void fill(const QString& user, const QString& password, const QString& server)
    {
        view.user = user;
        view.password = password;
        view.serverBox = server;
    }

    // Presses a button as the user would, inside the gate as the window's handlers run: a
    // disabled button does nothing and gives false.
    bool click(CommandButton button)
    {
        if (!view.isButtonEnabled(button))
            return false;
        EventGate::Scope scope(gate);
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

    // Plays a dialogue written the way it reads, one step a line:
    //   [ComUser]      the user presses that button, which must be enabled
    //   S: +OK ready   the server sends the text and CR LF; while no connection is open,
    //                  the connection opens first (the Connect event)
    //   C: USER alice  the client sends the text and CR LF
    // At every step, and at the end, what the client sent since the step before must be
    // exactly the C: lines in between, so a command the script does not show fails it.
    // Text travels in code page 932. False, with the failure recorded, at the first mismatch.
    [[nodiscard]] bool script(const QString& steps)
    {
        QByteArray expected;
        const auto clientSent = [&](const QString& before) {
            const QByteArray got = sent();
            const QByteArray want = std::exchange(expected, {});
            return got == want ||
                   fail(QStringLiteral("before %1 the client sent \"%2\", not \"%3\"")
                            .arg(before, escaped(got), escaped(want)));
        };
        for (const QString& line : steps.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u"C: ")) {
                expected += cp932::encode(line.sliced(3)) + "\r\n";
                continue;
            }
            if (!clientSent(u'"' + line + u'"'))
                return false;
            if (line.startsWith(u"S: ")) {
                const QByteArray bytes = cp932::encode(line.sliced(3)) + "\r\n";
                if (socket.open)
                    server(bytes);
                else
                    connected(bytes);
            } else if (line.startsWith(u'[') && line.endsWith(u']')) {
                const CommandButtonRow* button = buttonNamed(line.sliced(1, line.size() - 2));
                if (!button)
                    return fail(QStringLiteral("no button ") + line);
                if (!click(button->id))
                    return fail(line + QStringLiteral(" is disabled"));
            } else {
                return fail(QStringLiteral("not a step: ") + line);
            }
        }
        return clientSent(QStringLiteral("the end"));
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
    RecordingMessageViewer viewer; // the session is given it only when a test wires it
    FakeAlarm alarm;               // the server's silence
    FakeAlarm progressAlarm;       // the pace of the progress title
    FakeClock clock;               // when the pieces come
    Session session;

private:
    static bool fail(const QString& why)
    {
        QTest::qFail(qPrintable(why), __FILE__, __LINE__);
        return false;
    }
    static QString escaped(const QByteArray& bytes)
    {
        return cp932::decode(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n"));
    }
    static const CommandButtonRow* buttonNamed(QStringView name)
    {
        for (const CommandButtonRow& row : commandButtons)
            if (name == QStringView(row.objectName))
                return &row;
        return nullptr;
    }
};
