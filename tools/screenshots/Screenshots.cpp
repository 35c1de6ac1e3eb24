// The README's pictures, made from the current build: the real window, with the fonts and
// Qt's Japanese texts the program sets up at start, driven against the real demo server on
// its default port (another when that one is taken), each window grabbed to a PNG.
// Usage: quillon-screenshots DEMO_SERVER MAILBOX_DIR OUT_DIR   (run by scripts/screenshots.sh)
#include "accounts/Application.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/Cp932.h"
#include "common/EventGate.h"
#include "common/ShellOpener.h"
#include "session/TcpWinsock.h"
#include "ui/FlowDialog.h"
#include "ui/FormMain.h"
#include "ui/Localisation.h"
#include "ui/QtMessageBoxes.h"
#include "viewer/MessageWindow.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "quillon-screenshots: %s\n", qPrintable(why));
    std::exit(1);
}

void waitFor(const QString& what, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            fail(u"timed out waiting for "_s + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Grabbed once what came last (the ★ lines after a reply) has been shown.
void save(QWidget* window, const QString& path)
{
    const QDeadlineTimer settled(300);
    while (!settled.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!window->grab().save(path))
        fail(u"cannot write "_s + path);
    std::printf("%s\n", qPrintable(path));
}

class NoOpener : public ShellOpener {
public:
    bool open(const QString&, std::function<void()>) override { return true; }
};

// A demo server of its own data folder, on port 11110 when it is free.
class DemoServer {
public:
    DemoServer(const QString& program, const QStringList& options)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUILLON_DIR"_s, data_.path());
        process_.setProcessEnvironment(environment);
        for (const QString& listen : {u"127.0.0.1:11110"_s, u"127.0.0.1:0"_s}) {
            process_.start(program, options + QStringList{u"--listen"_s, listen, u"--tls-listen"_s,
                                                          u"none"_s});
            QByteArray out;
            while (!out.contains("STLS on") && process_.waitForReadyRead(10000))
                out += process_.readAllStandardOutput();
            const qsizetype at = out.indexOf("listening on 127.0.0.1:");
            if (at >= 0) {
                port_ = out.mid(at + 23).split(' ').value(0).split(',').value(0).toInt();
                return;
            }
            process_.waitForFinished(10000);
            if (process_.exitCode() != 3)
                fail(u"the demo server did not start: "_s +
                     QString::fromLocal8Bit(process_.readAllStandardError()));
            std::fprintf(stderr, "quillon-screenshots: port 11110 is taken; the pictures show "
                                 "another\n");
        }
        fail(u"the demo server found no port"_s);
    }
    ~DemoServer()
    {
        process_.terminate();
        process_.waitForFinished(10000);
    }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;
    QString address() const { return u"127.0.0.1:%1"_s.arg(port_); }

private:
    QTemporaryDir data_;
    QProcess process_;
    int port_ = 0;
};

// The real window with a POP3.INI of its own, holding the accounts given as INI text.
class Window {
public:
    explicit Window(const QString& accounts) : protector_(dir_.filePath(u"key"_s)), winsock_(gate_)
    {
        QFile ini(dir_.filePath(u"POP3.INI"_s));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(cp932::encode(accounts)) < 0)
            fail(u"cannot write "_s + ini.fileName());
        ini.close();
        LoadAccounts(app_, dir_.path(), protector_);
        form = std::make_unique<FormMain>(app_, winsock_, boxes_, opener_, gate_, dir_.path());
        form->show();
        QCoreApplication::processEvents();
    }

    // Presses the button once it is usable, and waits for the next one to become usable.
    void press(QPushButton* button, QPushButton* next)
    {
        waitFor(button->objectName(), [button] { return button->isEnabled(); });
        button->click();
        waitFor(next->objectName(), [next] { return next->isEnabled(); });
    }
    // 開始, USER, PASS, STAT, LIST against the demo server, up to the message list.
    void logInAndList()
    {
        press(form->ComConnect, form->ComUser);
        press(form->ComUser, form->ComPass);
        press(form->ComPass, form->ComStat);
        press(form->ComStat, form->ComList);
        press(form->ComList, form->ComRetr);
    }

private:
    QTemporaryDir dir_;
    PasswordProtector protector_;
    Application app_;
    EventGate gate_;
    TcpWinsock winsock_;
    QtMessageBoxes boxes_;
    NoOpener opener_;

public:
    // Last, so that it goes first: its session still talks to the socket as it ends.
    std::unique_ptr<FormMain> form;
};

QString demoAccount(const DemoServer& server)
{
    return u"[デモ]\r\nserver=%1\r\nuser=demo\r\npassword=demo\r\n"_s.arg(server.address());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        fail(u"usage: quillon-screenshots DEMO_SERVER MAILBOX_DIR OUT_DIR"_s);
    const QString& demoServer = arguments[1];
    const QDir mailbox(arguments[2]);
    const QDir out(arguments[3]);
    registerFontSubstitutes();
    if (!installQtJapanese(application))
        fail(u"Qt's Japanese translations (qt6-translations-l10n) are not installed"_s);

    {
        // The window as it first opens, with an account of a real provider chosen.
        Window w(u"[仕事用]\r\nserver=pop.example.com\r\nuser=taro\r\npassword=himitsu1\r\n"_s);
        save(w.form.get(), out.filePath(u"window.png"_s));
    }
    {
        DemoServer server(demoServer, {});
        Window w(demoAccount(server));
        w.logInAndList();
        save(w.form.get(), out.filePath(u"session.png"_s));
        w.form->ActionFlow->trigger();
        save(w.form->FlowPage, out.filePath(u"flow.png"_s));
    }
    {
        // コマンド › CAPA, then AUTH › SCRAM-SHA-256, up to the login.
        DemoServer server(demoServer, {});
        Window w(demoAccount(server));
        w.press(w.form->ComConnect, w.form->ComUser);
        QAction* scram = w.form->ActionAuth[std::size_t(SaslMechanism::ScramSha256)];
        w.form->ActionCapa->trigger();
        waitFor(u"CAPA"_s, [scram] { return scram->isEnabled(); });
        scram->trigger();
        waitFor(u"AUTH SCRAM-SHA-256"_s, [&w] { return w.form->ComStat->isEnabled(); });
        save(w.form.get(), out.filePath(u"sasl.png"_s));
    }
    {
        // A server that ends its lines with LF alone, its control characters shown.
        DemoServer server(demoServer, {u"--quirk"_s, u"bare-lf"_s});
        Window w(demoAccount(server));
        w.form->ActionShowControls->setChecked(true);
        w.logInAndList();
        save(w.form.get(), out.filePath(u"barelf.png"_s));
    }
    {
        DemoServer server(demoServer, {u"--chunk-size"_s, u"16"_s, u"--chunk-delay"_s, u"20"_s});
        Window w(demoAccount(server));
        w.form->ActionShowPieces->setChecked(true);
        w.logInAndList();
        save(w.form.get(), out.filePath(u"pieces.png"_s));
    }
    {
        QtMessageBoxes boxes;
        MessageWindow window(boxes);
        window.resize(960, 620);
        window.load(mailbox.filePath(u"06-large-attachment.eml"_s));
        window.Tabs->setCurrentWidget(window.StructurePage);
        window.show();
        // The picture, chosen in the tree as a reader would.
        for (QTreeWidgetItemIterator it(window.PartTree);
             window.PartView->currentWidget() != static_cast<QWidget*>(window.PartImageArea);
             ++it) {
            if (!*it)
                fail(u"sample message 6 has no picture"_s);
            window.PartTree->setCurrentItem(*it);
        }
        save(&window, out.filePath(u"viewer.png"_s));
    }
    return 0;
}
