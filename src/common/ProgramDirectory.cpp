#include "common/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>

QString programDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLON_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir(fromEnvironment).absolutePath();
    return QCoreApplication::applicationDirPath();
}
