#pragma once

#include "common/MessageViewer.h"

#include <QStringList>

// Records the files it was asked to show instead of opening a window.
class RecordingMessageViewer : public MessageViewer {
public:
    void show(const QString& path) override { shown.append(path); }
    QStringList shown;
};
