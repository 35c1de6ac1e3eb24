#pragma once

#include <QString>

// Modal message boxes. The real form is a QMessageBox titled "Quillon"; tests record.
class MessageBoxes {
public:
    enum class Icon { Warning, Information, Error };

    virtual ~MessageBoxes() = default;
    // A box with one OK button; returns when the user has closed it.
    virtual void show(Icon icon, const QString& text) = 0;
    // Information icon, OK (the default) and Cancel; true when the user chose OK.
    virtual bool askOkCancel(const QString& text) = 0;
};
