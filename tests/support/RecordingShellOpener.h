#pragma once

#include "common/ShellOpener.h"

#include <QStringList>
#include <functional>

class RecordingShellOpener : public ShellOpener {
public:
    void open(const QString& path) override
    {
        opened.append(path);
        if (whenOpened)
            whenOpened();
    }
    QStringList opened;
    // Runs once each open is recorded, e.g. to end a wait for the file.
    std::function<void()> whenOpened;
};
