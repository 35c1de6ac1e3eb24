#pragma once

#include "record/SessionRecord.h"
#include "session/LineExplanations.h"
#include "session/Pop3State.h"
#include "session/ReceivedPiece.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the transcript pane was told to do, in order, as the session told the main window.
struct TranscriptStep {
    enum class Kind { Append, Received, Replace, Origin };
    Kind kind = Kind::Append;
    QString text;
    ReceivedPiece piece; // for Received
    LineOrigin origin;   // for Origin, which adds no text
};

// The window after an entry of the record was played: how far the transcript had got and
// what the status bar and the POP3の流れ said.
struct ReplayPoint {
    qsizetype entry = -1;         // the entry just played; -1 before the first
    qsizetype steps = 0;          // the transcript steps up to here
    qsizetype transcriptSize = 0; // the transcript's length, in characters
    QString state;                // the status bar's fields
    QString protection;
    qint64 marked = 0;
    Pop3State pop3 = Pop3State::Disconnected;
};

struct Replay {
    QList<TranscriptStep> steps;
    QList<ReplayPoint> points; // the first before any entry, then one per entry
    // Where the session in the replay did not send what the record holds next, and the
    // boxes it would have shown: for the status line of the step window.
    QStringList notes;
};

// Plays a record through the session, as the main window would have played it, on a socket
// that only hands over the record's pieces: no connection is made. The client's lines are
// sent by the button or menu item that sends them in that form, the others as typed
// commands (任意のコマンド); a line the session sends by itself (AUTO) is taken as the
// record's next. A retrieved message goes to a folder of the replay's own, removed after.
Replay replayRecord(const SessionRecord& record);
