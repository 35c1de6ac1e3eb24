#pragma once

#include "record/SessionRecord.h"
#include "ui/FormMain.h"

#include <QByteArray>

// The window's record holds a command sent since entry `from` and the whole of its reply:
// a line, or with multiLine the lines up to the terminating ".". Header-only: link
// quillon_ui to use it.
inline bool replyRecorded(const FormMain& form, qsizetype from, bool multiLine)
{
    const SessionRecord* record = form.recorder().record();
    if (!record)
        return false;
    QByteArray reply;
    bool sent = false;
    for (qsizetype i = from; i < record->entries.size(); ++i) {
        const RecordEntry& e = record->entries[i];
        if (e.kind == RecordEntry::Kind::Client) {
            sent = true;
            reply.clear();
        } else if (e.kind == RecordEntry::Kind::Server && sent) {
            reply += e.bytes;
        }
    }
    if (!sent || !reply.endsWith("\r\n"))
        return false;
    return !multiLine || reply.startsWith("-ERR") || reply.endsWith("\r\n.\r\n");
}
