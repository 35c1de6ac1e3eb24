#pragma once

#include <QString>

// Hands a file to the desktop, which opens it with the application for its type.
class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // false when no application could be started for it.
    virtual bool open(const QString& path) = 0;
};
