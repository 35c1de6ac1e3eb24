#pragma once

#include <QDialog>
#include <QTimer>

class QLineEdit;
class QPushButton;
class TranscriptView;

// 表示 › 行の解説: what the transcript's line under the caret is (the tool tip's text), in a
// window of its own outside the main window's client area. It follows the caret while it is
// open; 前の行 and 次の行 move the caret a whole line, so that the keyboard reaches every line.
class LineExplanationDialog : public QDialog {
    Q_OBJECT

public:
    explicit LineExplanationDialog(TranscriptView* transcript, QWidget* parent = nullptr);

    // The caret's line and its explanation, made again now.
    void refresh();

    QLineEdit* LineText = nullptr;         // the line as the transcript shows it
    TranscriptView* Explanation = nullptr; // what it is
    QPushButton* PreviousLine = nullptr;
    QPushButton* NextLine = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TranscriptView* transcript_;
    // A reply in many pieces moves the caret once a piece: the pane is made again once they
    // have been taken in, not for each.
    QTimer due_;
};
