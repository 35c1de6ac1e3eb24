#pragma once

#include "common/MessageViewer.h"

class MessageBoxes;
class QString;
class QWidget;

// What the message window's module offers the program. The module brings GMime and its dozen
// libraries with it, so that the program loads them on the first message it opens rather than
// at every start (MessageWindowLoader).
class MessageWindows : public MessageViewer {
public:
    // show(path): openMessageWindow. chooseAndOpen: ファイル › 受信したメールを開く...,
    // chooseAndOpenMessage starting in folder.
    virtual void chooseAndOpen(const QString& folder) = 0;
};

// The module's one entry point, looked up by this name; the caller owns what it returns.
extern "C" MessageWindows* quillonMessageWindows(MessageBoxes& boxes, QWidget* parent);
inline constexpr char MessageWindowsEntry[] = "quillonMessageWindows";
