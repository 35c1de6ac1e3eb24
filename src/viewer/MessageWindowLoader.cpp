#include "viewer/MessageWindowLoader.h"

#include "common/MessageBoxes.h"
#include "viewer/MessageWindowModule.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <utility>

using namespace Qt::StringLiterals;

MessageWindowLoader::MessageWindowLoader(MessageBoxes& boxes, QWidget* parent,
                                         QString executableDir)
    : boxes_(boxes), parent_(parent), executableDir_(std::move(executableDir))
{
}

MessageWindowLoader::~MessageWindowLoader() = default;

QStringList MessageWindowLoader::modulePaths(const QString& executableDir)
{
    const QDir dir(executableDir);
    const QString name = QString::fromLatin1(QUILLON_MESSAGE_MODULE);
    return {dir.filePath(name),
            QDir::cleanPath(dir.filePath(QString::fromLatin1(QUILLON_MESSAGE_MODULE_DIR)) + u'/' +
                            name)};
}

void MessageWindowLoader::show(const QString& path)
{
    if (MessageWindows* module = windows())
        module->show(path);
}

void MessageWindowLoader::chooseAndOpen(const QString& folder)
{
    if (MessageWindows* module = windows())
        module->chooseAndOpen(folder);
}

MessageWindows* MessageWindowLoader::windows()
{
    if (windows_)
        return windows_.get();
    const QStringList paths = modulePaths(executableDir_);
    QString error;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: the windows it made live on until the program ends.
        QLibrary module(path);
        using Entry = MessageWindows* (*)(MessageBoxes&, QWidget*);
        if (auto entry = reinterpret_cast<Entry>(module.resolve(MessageWindowsEntry))) {
            windows_.reset(entry(boxes_, parent_));
            return windows_.get();
        }
        error = module.errorString();
        break;
    }
    QString text = u"メールを表示する部品（"_s + QString::fromLatin1(QUILLON_MESSAGE_MODULE) +
                   u"）を読み込めないため、メールを開けません。\n"_s +
                   u"Quillon を入れ直してください。\n\n探した場所：\n"_s + paths.join(u'\n');
    if (!error.isEmpty())
        text += u"\n\n"_s + error;
    boxes_.show(MessageBoxes::Icon::Error, text);
    return nullptr;
}
