#pragma once

#include <QAccessibleWidget>

class QPushButton;

// A push button as screen readers meet it: what Qt's own says (its role, name, shortcut,
// states and actions), but its press clicks on the next turn of the event loop. Qt's press
// shows the button down for a tenth of a second before it clicks, so a screen reader's user
// waited that long for every command, against none for a mouse or a key. The click is not
// made inside the call, which returns first: a box the click opens must not hold the screen
// reader's call open. Only for a button without a menu, which Qt's opens.
class PushButtonAccessible : public QAccessibleWidget {
public:
    explicit PushButtonAccessible(QPushButton* button);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QPushButton* button() const;
};
