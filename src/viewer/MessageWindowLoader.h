#pragma once

#include "common/MessageViewer.h"

#include <QString>
#include <QStringList>

#include <memory>

class MessageBoxes;
class MessageWindows;
class QWidget;

// The message window as the program uses it: its module (MessageWindowModule.h) is loaded when
// the first message is opened. The module is looked for beside the executable, where the build
// puts it, then where it is installed, relative to the executable as well. When it cannot be
// loaded, opening a message says so in a message box and opens nothing.
class MessageWindowLoader : public MessageViewer {
public:
    MessageWindowLoader(MessageBoxes& boxes, QWidget* parent, QString executableDir);
    ~MessageWindowLoader() override;

    // openMessageWindow, and ファイル › 受信したメールを開く... (chooseAndOpenMessage).
    void show(const QString& path) override;
    void chooseAndOpen(const QString& folder);

    // The paths tried, in order.
    static QStringList modulePaths(const QString& executableDir);

private:
    // Null, and the user told, when the module cannot be loaded; tried again next time.
    MessageWindows* windows();

    MessageBoxes& boxes_;
    QWidget* parent_;
    QString executableDir_;
    std::unique_ptr<MessageWindows> windows_;
};
