#pragma once

#include "common/ShellOpener.h"

// Opens a file with the desktop's application for its type (xdg-open on Linux).
class DesktopShellOpener : public ShellOpener {
public:
    bool open(const QString& path) override;
};
