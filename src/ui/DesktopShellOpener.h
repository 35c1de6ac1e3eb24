#pragma once

#include "common/ShellOpener.h"

// Opens a file with the desktop's application for its type (xdg-open on Linux).
class DesktopShellOpener : public ShellOpener {
public:
    void open(const QString& path) override;
};
