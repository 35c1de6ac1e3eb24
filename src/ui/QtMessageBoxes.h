#pragma once

#include "common/MessageBoxes.h"

// Modal QMessageBox over the active window, titled with the application's name.
class QtMessageBoxes : public MessageBoxes {
public:
    void show(Icon icon, const QString& text) override;
    bool askOkCancel(const QString& text) override;
};
