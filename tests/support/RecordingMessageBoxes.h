#pragma once

#include "common/MessageBoxes.h"

#include <QList>
#include <functional>

// Records every box instead of showing it; questions get the answer set beforehand.
class RecordingMessageBoxes : public MessageBoxes {
public:
    struct Box {
        Icon icon;
        QString text;
        bool question = false;
    };

    void show(Icon icon, const QString& text) override
    {
        boxes.append({icon, text, false});
        if (whileShown)
            whileShown();
    }
    bool askOkCancel(const QString& text) override
    {
        boxes.append({Icon::Information, text, true});
        if (whileShown)
            whileShown();
        return answerOk;
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Box& b : boxes)
            out.append(b.text);
        return out;
    }

    QList<Box> boxes;
    bool answerOk = true;
    // Runs while a box "waits for the user", e.g. to raise a socket event meanwhile.
    std::function<void()> whileShown;
};
