#include "ui/DesktopShellOpener.h"

#include "common/EventGate.h"

#include <QProcess>

#include <utility>

using namespace Qt::StringLiterals;

DesktopShellOpener::DesktopShellOpener(EventGate& gate, QString program, QObject* parent)
    : QObject(parent), gate_(gate), program_(std::move(program))
{
}

DesktopShellOpener::~DesktopShellOpener()
{
    // Openers still running tell no one: what they would report to is going too.
    for (QProcess* process : findChildren<QProcess*>())
        process->disconnect(this);
}

bool DesktopShellOpener::open(const QString& path, std::function<void()> failed)
{
    auto* process = new QProcess(this);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The opener runs behind a shell that only waits for it and passes its status on: when
    // this program ends first, the shell goes with it, and the application the opener
    // started (which some openers wait for) stays open.
    process->setProgram(u"/bin/sh"_s);
    process->setArguments({u"-c"_s, u"\"$0\" \"$1\" & wait $!"_s, program_, path});
    const auto report = [this, process, failed = std::move(failed)](bool ok) {
        process->disconnect(this);
        process->deleteLater();
        if (!ok && failed)
            gate_.deliver(failed);
    };
    connect(process, &QProcess::finished, this, [report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit && code == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            report(false);
    });
    process->start();
    return true;
}
