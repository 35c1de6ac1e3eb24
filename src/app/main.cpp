#include "accounts/Application.h"
#include "accounts/FormAcount.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/BufferReuse.h"
#include "common/EventGate.h"
#include "common/FileSizeLimit.h"
#include "common/ProgramDirectory.h"
#include "session/TcpWinsock.h"
#include "ui/CertificateTrust.h"
#include "ui/DesktopShellOpener.h"
#include "ui/FormMain.h"
#include "ui/Localisation.h"
#include "ui/QtCertificateBoxes.h"
#include "ui/QtMessageBoxes.h"
#include "ui/QtTranscriptSaveDialog.h"
#include "ui/StepWindow.h"
#include "ui/TrustedServers.h"
#include "viewer/MessageWindowLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QImageReader>
#include <QThreadPool>
#include <fontconfig/fontconfig.h>

#include <thread>

using namespace Qt::StringLiterals;

// Fontconfig reads its configuration and its font caches on first use, several milliseconds
// before the first font can load. On a thread of its own it does that while the application
// connects to the display and loads what needs no font, and the window's fonts find it ready.
class FontconfigWarmUp {
public:
    FontconfigWarmUp() : thread_([] { FcInit(); }) {}
    ~FontconfigWarmUp() { wait(); }
    FontconfigWarmUp(const FontconfigWarmUp&) = delete;
    FontconfigWarmUp& operator=(const FontconfigWarmUp&) = delete;
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// --help and --version answer on the terminal, and the window does not open (nor does a
// display need to be there) for them.
static void answerCommandLine(int argc, char** argv)
{
    if (argc < 2)
        return; // nothing to answer: no application made and torn down before the real one
    QCoreApplication probe(argc, argv);
    QCoreApplication::setApplicationName(u"quillon"_s);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(QUILLON_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Quillon: POP3（RFC 1939）のやりとりを一つずつ見ながら学べるメールクライアント"_s);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        u"記録"_s, u"開くセッションの記録（ファイル › 記録を保存で保存したもの）"_s, u"[記録]"_s);
    parser.process(probe); // ends the program for --help, --version and unknown options
}

int main(int argc, char** argv)
{
    reuseFreedBuffers();
    ignoreFileSizeSignal();
    answerCommandLine(argc, argv);
    FontconfigWarmUp fontconfig;
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Quillon"_s);
    // Qt's raster engine shares a large fill out among the global pool's threads: the first
    // paint would start one a core, each dearer than the fills of a window this size. With
    // one thread allowed the painter fills itself.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    installQtJapanese(application);
    // Asking what Qt can read loads its image plugins, which the window's first icon would
    // load anyway; here it happens while fontconfig is still busy on its thread. So does the
    // rest that needs no font.
    QImageReader::supportedImageFormats();
    const QString programDir = programDirectory();
    const PasswordProtector protector(PasswordProtector::defaultKeyPath());
    Application app;
    const QStringList startupWarnings = LoadAccounts(app, programDir, protector);
    EventGate gate;
    TcpWinsock winsock(gate);
    fontconfig.wait();
    registerFontSubstitutes();

    QtMessageBoxes boxes;
    for (const QString& text : startupWarnings)
        boxes.show(MessageBoxes::Icon::Warning, text);
    // Certificates that cannot be verified are put to the user; a trust is kept beside the
    // password key, which is the user's own as well.
    TrustedServers trustedServers(TrustedServers::besideKeyFile(protector.keyPath()));
    QtCertificateBoxes certificateBoxes;
    CertificateTrust certificateTrust(trustedServers, certificateBoxes, boxes);
    winsock.setCertificateJudge(&certificateTrust);
    DesktopShellOpener opener(gate);
    FormMain form(app, winsock, boxes, opener, gate, programDir);
    QApplication::setWindowIcon(form.windowIcon());
    form.showAccountEditor = accountEditorOpener(app, protector, boxes, form.TextPassword, &form);
    MessageWindowLoader viewer(boxes, &form, QCoreApplication::applicationDirPath());
    form.openSavedMessage = [&viewer, programDir] { viewer.chooseAndOpen(programDir); };
    form.session().setMessageViewer(&viewer);
    form.certificateBoxes = &certificateBoxes;
    form.peerCertificates = [&winsock] { return winsock.PeerCertificateChain(); };
    QtTranscriptSaveDialog transcriptSaveDialog(&form);
    form.transcriptSaveDialog = &transcriptSaveDialog;
    form.askRecordFile = [&form] { return chooseRecordFile(&form); };
    form.show();
    // A record named on the command line (as a file manager passes it) opens at once.
    if (const QStringList named = QApplication::arguments().mid(1); !named.isEmpty())
        form.openRecord(named.constFirst());
    return QApplication::exec();
}
