#pragma once

#include "session/Commands.h"
#include "session/Pop3State.h"
#include "session/ReceivedPiece.h"

#include <QString>
#include <QStringView>

#include <optional>

// What one line of the transcript is, as its tool tip and 表示 › 行の解説 tell a learner: the
// command sent or the reply to which command, its parts, and where the RFC explains it.
// Beside the commands' tool tips (CommandHelp.h): those say what a command is for, these what
// a line of the dialogue says. Each line is explained only when asked, never as it arrives.

// Where the transcript's text from a point on comes from, as the session marks it once per
// command sent and once per reply, up to the next mark.
struct LineOrigin {
    enum class Kind : quint8 {
        Sent,    // the echo of a command
        Reply,   // the server's reply to it
        Unasked, // bytes no command asked for, or a line given up before its end
    };
    Kind kind = Kind::Unasked;
    CommandId command = CommandId::Unknown;
    Pop3State state = Pop3State::Disconnected; // the session's state then
};

// A line as the transcript knows it.
struct TranscriptLine {
    QString text;                     // without its line end
    bool received = false;            // the server's text; otherwise the program's own
    std::optional<LineOrigin> origin; // none before the first mark (the title lines)
    bool first = false;               // the first line of its reply: the status line
    bool afterBlank = false;          // an empty line of the same reply came before it
};

// Several lines of Japanese, one fact a line.
QString explainLine(const TranscriptLine& line);

// What hovering over a piece's text tells while the pieces are shown: its size, when it came
// and the pause since the piece before.
QString pieceExplanation(const ReceivedPiece& piece);

// The response code at the head of a reply's text ("-ERR [IN-USE] ..." gives "IN-USE"), as
// RFC 2449 section 8 brackets it; empty when there is none.
QString responseCode(QStringView statusLine);
