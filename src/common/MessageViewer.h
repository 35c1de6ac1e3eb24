#pragma once

#include <QString>

// Shows a stored message in the program's own message window: the octets as sent, the
// header fields decoded, the MIME tree. The real one opens a window; tests record.
class MessageViewer {
public:
    virtual ~MessageViewer() = default;
    virtual void show(const QString& path) = 0;
};
