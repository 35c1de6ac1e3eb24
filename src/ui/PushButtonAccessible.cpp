#include "ui/PushButtonAccessible.h"

#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// A caption as it reads: the "&" before a mnemonic left out, "&&" one "&".
QString withoutMnemonic(const QString& caption)
{
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

} // namespace

PushButtonAccessible::PushButtonAccessible(QPushButton* button)
    : QAccessibleWidget(button, QAccessible::Button)
{
}

QPushButton* PushButtonAccessible::button() const
{
    return static_cast<QPushButton*>(widget());
}

QString PushButtonAccessible::text(QAccessible::Text t) const
{
    QString text;
    if (t == QAccessible::Name) {
        text = widget()->accessibleName();
        if (text.isEmpty())
            text = withoutMnemonic(button()->text());
    } else if (t == QAccessible::Accelerator) {
        if (button()->isDefault())
            text = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
        if (text.isEmpty())
            text = QKeySequence::mnemonic(button()->text()).toString(QKeySequence::NativeText);
    }
    return text.isEmpty() ? QAccessibleWidget::text(t) : text;
}

QAccessible::State PushButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QPushButton* b = button();
    state.checkable = b->isCheckable();
    state.checked = b->isChecked();
    state.pressed = b->isDown();
    state.defaultButton = b->isDefault();
    return state;
}

QStringList PushButtonAccessible::actionNames() const
{
    QStringList names;
    if (widget()->isEnabled())
        names << (button()->isCheckable() ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
}

void PushButtonAccessible::doAction(const QString& actionName)
{
    if (!widget()->isEnabled())
        return;
    if (actionName == pressAction()) {
        QTimer::singleShot(0, button(), [b = QPointer<QPushButton>(button())] {
            if (b)
                b->click();
        });
    } else if (actionName == toggleAction()) {
        button()->toggle();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList PushButtonAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction())
        return {button()->shortcut().toString()};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
