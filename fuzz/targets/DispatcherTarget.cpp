// The session and its reply dispatcher, driven by a script of fuzz bytes: button presses
// (allowed or not), socket events, server chunks of any shape, switches, typed boxes, and
// events that arrive while a message box waits. Nothing may crash, hang or leave a handler
// running, what the client sends is always whole command lines, and no login goes out
// unencrypted on an account that asks for TLS.
#include "FuzzInput.h"

#include "common/Cp932.h"
#include "common/EventGate.h"
#include "session/Session.h"
#include "support/Dialogue.h"
#include "support/FakeSessionView.h"
#include "support/FakeWinsock.h"
#include "support/RecordingMessageBoxes.h"
#include "support/RecordingShellOpener.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

namespace {

// The script's operations; an operation byte is taken modulo Count.
enum Op : quint8 {
    Press = 0,      // 0..12: a button as the user presses it (nothing while disabled)
    Call = 13,      // 13..25: its Click handler called directly, as the AUTO chain does
    Connected = 26, // the connection opens
    Chunk = 27,     // the server sends a chunk (two-byte length, then the bytes)
    ServerClose = 28,
    SocketError = 29, // one byte picks the number
    Switches = 30,    // one byte: comments, AUTO, .txt, mask, the answer to a question, TLS
    Select = 31,      // one byte: the selected entry of the message list
    TypeUser = 32,    // one length byte, then the text in code page 932
    TypePassword = 33,
    TypeServer = 34,
    WhileBox = 35, // a chunk that arrives while the next message box waits
    Unload = 36,
    Menu = 37,      // one byte: CAPA, STLS or APOP from the コマンド menu
    Typed = 38,     // one length byte, then a command as the learner types it
    Handshake = 39, // one byte: the TLS handshake ends well, or fails
    Count = 40,
};

const QStringList knownTags = {
    QString(),
    QStringLiteral("CONECT"),
    QStringLiteral("USER"),
    QStringLiteral("PASS"),
    QStringLiteral("STAT"),
    QStringLiteral("LIST"),
    QStringLiteral("NEXTL"),
    QStringLiteral("RETR"),
    QStringLiteral("NEXTR"),
    QStringLiteral("DELE"),
    QStringLiteral("RSET"),
    QStringLiteral("OTHER"),
    QStringLiteral("QUIT"),
    QStringLiteral("CAPA"),
    QStringLiteral("STLS"),
    QStringLiteral("TYPED"),
};

int errorNumber(quint8 pick)
{
    static const int numbers[] = {10060, 10061, 11001, 10054, 10051, 10004};
    return pick < 6 * 32 ? numbers[pick % 6] : pick * 97;
}

// A line that carries a user name, a password or what stands for them (RFC 1939 section 7,
// RFC 5034).
bool carriesCredentials(const QByteArray& sent)
{
    for (const QByteArray& line : sent.split('\n')) {
        const QByteArray verb = line.left(5).toUpper();
        if (verb == "USER " || verb == "PASS " || verb == "APOP " || verb == "AUTH ")
            return true;
    }
    return false;
}

// Everything the client sent is a run of command lines, each ended by CR LF and holding
// no other CR or LF: a typed box must never smuggle in a second command.
bool wholeCommandLines(const QByteArray& sent)
{
    if (sent.isEmpty())
        return true;
    return sent.endsWith("\r\n") && sent.count('\r') == sent.count("\r\n") &&
           sent.count('\n') == sent.count("\r\n");
}

} // namespace

int fuzz::dispatcher(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    for (const char* name : {"tmp.txt", "tmp.eml"})
        QFile::remove(dir.filePath(QLatin1String(name)));

    EventGate gate;
    FakeWinsock socket(gate);
    FakeSessionView view;
    RecordingMessageBoxes boxes;
    RecordingShellOpener opener;
    Session session(socket, view, boxes, opener, gate, dir.path());
    view.user = QStringLiteral("alice");
    view.password = QStringLiteral("secret");
    view.serverBox = QStringLiteral("pop.example");

    QByteArray duringBox;
    boxes.whileShown = [&] {
        if (!duringBox.isEmpty())
            socket.server(std::exchange(duringBox, {}));
    };

    // The window's handlers run inside the gate, as FormMain runs them.
    const auto handler = [&gate](const std::function<void()>& run) {
        EventGate::Scope scope(gate);
        run();
    };

    qint64 delivered = 0;
    Input in(data, size);
    while (!in.atEnd()) {
        const quint8 op = in.byte() % Count;
        if (op < Call) {
            const auto button = CommandButton(op);
            if (view.isButtonEnabled(button))
                handler([&] { (session.*commandButton(button).click)(); });
        } else if (op < Connected) {
            handler([&] { (session.*commandButton(CommandButton(op - Call)).click)(); });
        } else {
            switch (op) {
            case Connected:
                socket.connected();
                break;
            case Chunk: {
                const QByteArray chunk = in.longBytes().toByteArray();
                delivered += chunk.size();
                socket.server(chunk);
                break;
            }
            case ServerClose:
                socket.serverClose();
                break;
            case SocketError:
                socket.error(errorNumber(in.byte()));
                break;
            case Switches: {
                const quint8 bits = in.byte();
                view.help = bits & 1;
                if (bits & 2)
                    handler([&] { session.CheckAutoClick(); });
                view.optTxt = bits & 4;
                view.passwordMasked = bits & 8;
                boxes.answerOk = bits & 16;
                view.security = Security((bits >> 5) % 3);
                break;
            }
            case Select: {
                const quint8 index = in.byte();
                view.selected = index == 0xFF ? -1 : index;
                break;
            }
            case TypeUser:
                view.user = cp932::decode(in.shortBytes());
                break;
            case TypePassword:
                view.password = cp932::decode(in.shortBytes());
                break;
            case TypeServer:
                view.serverBox = cp932::decode(in.shortBytes());
                break;
            case WhileBox:
                duringBox = in.longBytes().toByteArray();
                delivered += duringBox.size();
                break;
            case Unload:
                handler([&] { session.FormUnload(); });
                break;
            case Menu: {
                const quint8 item = in.byte() % 3;
                handler([&] {
                    if (item == 0)
                        session.ComCapaClick();
                    else if (item == 1)
                        session.ComStlsClick();
                    else
                        session.ComApopClick();
                });
                break;
            }
            case Typed: {
                const QString text = cp932::decode(in.shortBytes());
                handler([&] { session.SendTypedCommand(text); });
                break;
            }
            case Handshake:
                if (in.byte() & 1)
                    socket.handshake();
                else
                    socket.handshakeFails(QStringLiteral("handshake failure"));
                break;
            }
        }

        check(!gate.busy(), "a handler was left running");
        const QByteArray sent = socket.sent();
        check(wholeCommandLines(sent), "the client sent a broken command line");
        check(session.security() == Security::None || socket.encrypted || !carriesCredentials(sent),
              "credentials went out unencrypted on an account that asks for TLS");
        const SessionVariables& vars = session.variables();
        check(knownTags.contains(QString(tagName(vars.SessionState))),
              "the session state is no known tag");
        check(vars.RecvTotal >= 0 && vars.RecvTotal <= delivered,
              "more octets counted than the server sent");
    }
    // Checked once at the end: a look at the files after every operation would cost more
    // than the operations themselves.
    for (const char* name : {"tmp.txt", "tmp.eml"})
        check(QFileInfo(dir.filePath(QLatin1String(name))).size() <= delivered,
              "a message file holds more octets than the server sent");
    return 0;
}
