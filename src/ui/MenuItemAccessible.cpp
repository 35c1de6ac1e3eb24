#include "ui/MenuItemAccessible.h"

#include <QAction>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace {

// The text of an action as Qt makes its default tool tip: no "...", no "&".
QString strippedText(QString text)
{
    text.remove(u"..."_s);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&')
            text.remove(i, 1);
    }
    return text.trimmed();
}

} // namespace

MenuItemAccessible::MenuItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action)
{
}

bool MenuItemAccessible::hasOwnToolTip(const QAction* action)
{
    return !action->isSeparator() && !action->menu() &&
           action->toolTip() != strippedText(action->text());
}

void* MenuItemAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

bool MenuItemAccessible::isValid() const
{
    return menu_ && action_;
}

QObject* MenuItemAccessible::object() const
{
    return action_;
}

QWindow* MenuItemAccessible::window() const
{
    return menu_ ? menu_->windowHandle() : nullptr;
}

QAccessibleInterface* MenuItemAccessible::parent() const
{
    return QAccessible::queryAccessibleInterface(menu_);
}

QString MenuItemAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    switch (t) {
    case QAccessible::Name:
        return strippedText(action_->text());
    case QAccessible::Description:
        return action_->toolTip();
    case QAccessible::Accelerator:
        return action_->shortcut().toString();
    default:
        return QString();
    }
}

QRect MenuItemAccessible::rect() const
{
    if (!isValid())
        return QRect();
    const QRect place = menu_->actionGeometry(action_);
    return QRect(menu_->mapToGlobal(place.topLeft()), place.size());
}

QAccessible::Role MenuItemAccessible::role() const
{
    return QAccessible::MenuItem;
}

QAccessible::State MenuItemAccessible::state() const
{
    QAccessible::State s;
    if (!isValid())
        return s;
    s.invisible = !menu_->isVisible() || !action_->isVisible();
    s.focused = menu_->activeAction() == action_;
    s.disabled = !action_->isEnabled();
    s.checkable = action_->isCheckable();
    s.checked = action_->isChecked();
    return s;
}

QStringList MenuItemAccessible::actionNames() const
{
    return isValid() ? QStringList{pressAction()} : QStringList();
}

void MenuItemAccessible::doAction(const QString& actionName)
{
    if (!isValid() || !action_->isEnabled() || actionName != pressAction())
        return;
    if (menu_->isVisible())
        menu_->setActiveAction(action_);
    action_->trigger();
}

QStringList MenuItemAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (!isValid() || actionName != pressAction() || action_->shortcut().isEmpty())
        return QStringList();
    return {action_->shortcut().toString()};
}
