#pragma once

#include "common/ShellOpener.h"

#include <QObject>

class EventGate;
#include <QString>

// Opens a file with the desktop's application for its type: xdg-open, run as a process of
// its own whose exit status is read when it ends, without waiting for it. `program` is
// another opener with the same calling convention (the path its one argument). Its verdict
// enters the window through the gate, as any event from outside.
class DesktopShellOpener : public QObject, public ShellOpener {
    Q_OBJECT
public:
    explicit DesktopShellOpener(EventGate& gate, QString program = QStringLiteral("xdg-open"),
                                QObject* parent = nullptr);
    ~DesktopShellOpener() override;

    bool open(const QString& path, std::function<void()> failed) override;

private:
    EventGate& gate_;
    QString program_;
};
