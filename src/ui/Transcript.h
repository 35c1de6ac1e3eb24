#pragma once

#include "session/ReceivedPiece.h"

#include <QString>

class QWidget;
class TranscriptView;

// The transcript pane: every command sent and every reply received, in a read-only view
// that keeps the text exactly as the program wrote it (CR LF line ends). The text is only
// ever appended to, replaced whole or cleared.
class Transcript {
public:
    explicit Transcript(QWidget* parent);
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    TranscriptView* widget() const { return view_; }

    // The old text followed by the piece. The caret and the view stay where they were.
    void append(const QString& piece);
    // Text of the server's, from the socket's piece `from`.
    void appendReceived(const QString& piece, const ReceivedPiece& from);
    // Caret after the last character, nothing selected; the pane scrolls to show it.
    void moveCaretToEnd();
    void replace(const QString& text);
    void clear();

    // The whole text exactly as written, with its CR LF pairs; made on each call.
    QString text() const;

private:
    TranscriptView* view_;
};
