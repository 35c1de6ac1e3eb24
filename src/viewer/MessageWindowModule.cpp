#include "viewer/MessageWindowModule.h"

#include "viewer/MessageWindow.h"

#include <QtGlobal>

namespace {

class ModuleMessageWindows : public MessageWindows {
public:
    ModuleMessageWindows(MessageBoxes& boxes, QWidget* parent) : boxes_(boxes), parent_(parent) {}
    void show(const QString& path) override { openMessageWindow(path, boxes_, parent_); }
    void chooseAndOpen(const QString& folder) override
    {
        chooseAndOpenMessage(boxes_, parent_, folder);
    }

private:
    MessageBoxes& boxes_;
    QWidget* parent_;
};

} // namespace

extern "C" Q_DECL_EXPORT MessageWindows* quillonMessageWindows(MessageBoxes& boxes, QWidget* parent)
{
    return new ModuleMessageWindows(boxes, parent);
}
