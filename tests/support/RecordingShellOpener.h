#pragma once

#include "common/ShellOpener.h"

#include <QStringList>
#include <functional>

class RecordingShellOpener : public ShellOpener {
public:
    bool open(const QString& path, std::function<void()> failed) override
    {
        opened.append(path);
        failedLater = std::move(failed);
        if (whenOpened)
            whenOpened();
        return succeeds;
    }
    QStringList opened;
    bool succeeds = true; // false: as a desktop with no application for the file
    // Runs once each open is recorded, e.g. to end a wait for the file.
    std::function<void()> whenOpened;
    // What the last open was told to run when the application started fails after all.
    std::function<void()> failedLater;
};
