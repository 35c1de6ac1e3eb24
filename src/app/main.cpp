#include "accounts/Application.h"
#include "accounts/FormAcount.h"
#include "accounts/PasswordProtection.h"
#include "accounts/StartupAccounts.h"
#include "common/EventGate.h"
#include "common/FileSizeLimit.h"
#include "common/ProgramDirectory.h"
#include "session/TcpWinsock.h"
#include "ui/DesktopShellOpener.h"
#include "ui/FormMain.h"
#include "ui/QtMessageBoxes.h"

#include <QApplication>
#include <QFont>

using namespace Qt::StringLiterals;

// The window was designed with two Windows fonts; IPA P Gothic and IPA P Mincho share
// their metrics, so the layout keeps its proportions.
static void registerFontSubstitutions()
{
    QFont::insertSubstitution(u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s);
    QFont::insertSubstitution(u"ＭＳ Ｐ明朝"_s, u"IPAPMincho"_s);
}

int main(int argc, char** argv)
{
    ignoreFileSizeSignal();
    QApplication application(argc, argv);
    QApplication::setApplicationName(u"Quillon"_s);
    registerFontSubstitutions();

    const QString programDir = programDirectory();
    const PasswordProtector protector(PasswordProtector::defaultKeyPath());
    Application app;
    const QStringList startupWarnings = LoadAccounts(app, programDir, protector);

    EventGate gate;
    TcpWinsock winsock(gate);
    QtMessageBoxes boxes;
    for (const QString& text : startupWarnings)
        boxes.show(MessageBoxes::Icon::Warning, text);
    DesktopShellOpener opener;
    FormMain form(app, winsock, boxes, opener, gate, programDir);
    QApplication::setWindowIcon(form.windowIcon());
    form.showAccountEditor = accountEditorOpener(app, protector, boxes, form.TextPassword, &form);
    form.show();
    return QApplication::exec();
}
