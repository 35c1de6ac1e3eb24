#include "ui/Accessibility.h"

#include "ui/FormMain.h"
#include "ui/TranscriptAccessible.h"
#include "ui/TranscriptView.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TranscriptView::staticMetaObject.className())) {
        if (auto* view = qobject_cast<TranscriptView*>(object))
            return new TranscriptAccessible(view);
    } else if (className == QLatin1String(FormMain::staticMetaObject.className())) {
        if (auto* form = qobject_cast<FormMain*>(object))
            return new QAccessibleWidget(form, QAccessible::Window);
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
