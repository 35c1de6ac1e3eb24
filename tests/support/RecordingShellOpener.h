#pragma once

#include "common/ShellOpener.h"

#include <QStringList>

class RecordingShellOpener : public ShellOpener {
public:
    void open(const QString& path) override { opened.append(path); }
    QStringList opened;
};
