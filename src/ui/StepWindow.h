#pragma once

#include "record/SessionRecord.h"
#include "session/RecordPlayer.h"

#include <QString>
#include <QWidget>

class FlowDiagram;
class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QStatusBar;
class TranscriptView;

// ファイル › 記録を開く...: a saved record stepped through in a window of its own, no
// connection made. The session replays it (replayRecord), and the window shows the
// transcript as the main window showed it after any line or piece, with the pieces view,
// the control characters, the state (POP3の流れ) and the status bar following.
class StepWindow : public QWidget {
    Q_OBJECT

public:
    // name: the record's file, for the title.
    StepWindow(const SessionRecord& record, const QString& name, QWidget* parent = nullptr);

    // Where the window stands: after point `point` of the replay, the transcript shown up to
    // `characters`, at most the whole of that point's.
    struct Position {
        qsizetype point = 0;
        qsizetype characters = 0;
        friend bool operator==(Position a, Position b)
        {
            return a.point == b.point && a.characters == b.characters;
        }
    };
    Position position() const { return at_; }
    const Replay& replay() const { return replay_; }

    void nextLine();
    void previousLine();
    void nextPiece();
    void previousPiece();
    void first();
    void last();
    // Shows the whole transcript of a point (0 before the first entry).
    void showPoint(qsizetype point);

    QMenuBar* MenuBar = nullptr;
    QAction* ActionShowPieces = nullptr;
    QAction* ActionShowControls = nullptr;
    QPushButton* StepFirst = nullptr;
    QPushButton* StepPreviousPiece = nullptr;
    QPushButton* StepPreviousLine = nullptr;
    QPushButton* StepNextLine = nullptr;
    QPushButton* StepNextPiece = nullptr;
    QPushButton* StepLast = nullptr;
    QLabel* StepPlace = nullptr; // which entry of the record, and what it was
    TranscriptView* StepTranscript = nullptr;
    FlowDiagram* StepFlow = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusState = nullptr;
    QLabel* StatusProtection = nullptr;
    QLabel* StatusDeletion = nullptr;

private:
    void moveTo(Position position);
    // Every line's end, as a position: stepping by line goes from one to the next.
    void findLineEnds();
    QString describe(qsizetype entry) const;

    SessionRecord record_;
    Replay replay_;
    std::vector<Position> lineEnds_;
    Position at_;
};

// Asks for a record to open; empty when the user cancelled.
QString chooseRecordFile(QWidget* parent);
