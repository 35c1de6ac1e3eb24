#pragma once

#include "common/ShellOpener.h"

#include <QObject>
#include <QString>

// Opens a file with the desktop's application for its type: xdg-open, run as a process of
// its own whose exit status is read when it ends, without waiting for it. `program` is
// another opener with the same calling convention (the path its one argument).
class DesktopShellOpener : public QObject, public ShellOpener {
    Q_OBJECT
public:
    explicit DesktopShellOpener(QString program = QStringLiteral("xdg-open"),
                                QObject* parent = nullptr);
    ~DesktopShellOpener() override;

    bool open(const QString& path, std::function<void()> failed) override;

private:
    QString program_;
};
