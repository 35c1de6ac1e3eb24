#include "common/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Relative values of XDG_DATA_HOME are to be ignored (XDG Base Directory).
QString dataHome(const ProgramDirectoryInputs& inputs)
{
    if (!inputs.xdgDataHome.isEmpty() && QDir::isAbsolutePath(inputs.xdgDataHome))
        return inputs.xdgDataHome;
    return inputs.home + u"/.local/share"_s;
}

} // namespace

ProgramDirectoryInputs programDirectoryInputs()
{
    ProgramDirectoryInputs inputs;
    inputs.quillonDir = qEnvironmentVariable("QUILLON_DIR");
    inputs.executableDir = QCoreApplication::applicationDirPath();
    inputs.executableDirWritable = isWritableFolder(inputs.executableDir);
    inputs.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    inputs.home = QDir::homePath();
    return inputs;
}

QString programDirectory(const ProgramDirectoryInputs& inputs)
{
    if (!inputs.quillonDir.isEmpty())
        return QDir(inputs.quillonDir).absolutePath();
    if (inputs.executableDirWritable)
        return inputs.executableDir;
    QString folder = QDir::cleanPath(dataHome(inputs) + u"/quillon"_s);
    makePrivateFolder(folder);
    return folder;
}

QString programDirectory()
{
    return programDirectory(programDirectoryInputs());
}

void makePrivateFolder(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0)
        ::chmod(name.constData(), 0700); // the umask may have taken bits the mode asked for
}

bool isWritableFolder(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}
