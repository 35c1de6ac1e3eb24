#pragma once

#include "session/Pop3State.h"

#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

// The three states of RFC 1939 and the commands that move a session between them, drawn
// with the session's current state highlighted.
class FlowDiagram : public QWidget {
    Q_OBJECT

public:
    explicit FlowDiagram(QWidget* parent = nullptr);

    void setCurrent(Pop3State state);
    Pop3State current() const { return current_; }
    // Where the state's box is painted, in the widget's coordinates.
    QRect stateRect(Pop3State state) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint origin() const; // the drawing's top left, centred in the widget

    Pop3State current_ = Pop3State::Disconnected;
};

// What the diagram shows, in words: for its accessible description and the text below it.
QString flowDescription(Pop3State current);

// ヘルプ › POP3の流れ: the diagram and its description in a window of its own, which follows
// the session's state while it is open.
class FlowDialog : public QDialog {
    Q_OBJECT

public:
    explicit FlowDialog(QWidget* parent = nullptr);

    void setState(Pop3State state);

    FlowDiagram* Diagram = nullptr;
    QLabel* Description = nullptr;
};
