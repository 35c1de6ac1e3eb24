#include "ui/Accessibility.h"

#include "ui/FlowDialog.h"
#include "ui/FormMain.h"
#include "ui/MenuItemAccessible.h"
#include "ui/PushButtonAccessible.h"
#include "ui/StepWindow.h"
#include "ui/TranscriptAccessible.h"
#include "ui/TranscriptView.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace {

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TranscriptView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<TranscriptView*>(object))
            return new TranscriptAccessible(view);
    } else if (className == QLatin1String(FormMain::staticMetaObject.className())) {
        if (auto* form = qobject_cast<FormMain*>(object))
            return new QAccessibleWidget(form, QAccessible::Window);
    } else if (className == QLatin1String(StepWindow::staticMetaObject.className())) {
        if (auto* steps = qobject_cast<StepWindow*>(object))
            return new QAccessibleWidget(steps, QAccessible::Window);
    } else if (className == QLatin1String(FlowDiagram::staticMetaObject.className())) {
        // A picture, read out by its name and description.
        if (auto* diagram = qobject_cast<FlowDiagram*>(object))
            return new QAccessibleWidget(diagram, QAccessible::Graphic);
    } else if (className == QLatin1String(QPushButton::staticMetaObject.className())) {
        auto* button = qobject_cast<QPushButton*>(object);
        if (button && !button->menu())
            return new PushButtonAccessible(button);
    } else if (className == QLatin1String(QAction::staticMetaObject.className())) {
        // Qt's menu item has no description: one with help to give gets ours.
        auto* action = qobject_cast<QAction*>(object);
        for (QObject* shownIn : action ? action->associatedObjects() : QObjectList()) {
            auto* menu = qobject_cast<QMenu*>(shownIn);
            if (menu && MenuItemAccessible::hasOwnToolTip(action))
                return new MenuItemAccessible(menu, action);
        }
    }
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
