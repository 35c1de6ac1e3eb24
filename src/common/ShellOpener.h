#pragma once

#include <QString>

#include <functional>

// Hands a file to the desktop, which opens it with the application for its type.
class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // false when no application could be started for it. Otherwise `failed` runs later, on
    // the event loop and through the window's event gate, if what was started says it could
    // not open the file (a desktop with no application for its type, say); it never runs
    // after the opener is gone.
    virtual bool open(const QString& path, std::function<void()> failed) = 0;
};
