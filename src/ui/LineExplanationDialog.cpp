#include "ui/LineExplanationDialog.h"

#include "ui/TranscriptView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

LineExplanationDialog::LineExplanationDialog(TranscriptView* transcript, QWidget* parent)
    : QDialog(parent), transcript_(transcript)
{
    setObjectName(u"LineExplanationDialog"_s);
    setWindowTitle(u"行の解説"_s);
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);

    auto* lineLabel = new QLabel(u"行(&R)："_s, this);
    LineText = new QLineEdit(this);
    LineText->setObjectName(u"LineText"_s);
    LineText->setReadOnly(true);
    LineText->setAccessibleName(u"解説する行"_s);
    lineLabel->setBuddy(LineText);
    layout->addWidget(lineLabel);
    layout->addWidget(LineText);

    auto* explanationLabel = new QLabel(u"解説(&E)："_s, this);
    // Read as the transcript is read: a read-only text of many lines, by line from the
    // keyboard and to a screen reader, with nothing of its own to explain.
    Explanation = new TranscriptView(this);
    Explanation->setObjectName(u"Explanation"_s);
    Explanation->setLinesExplained(false);
    Explanation->setAccessibleName(u"行の解説"_s);
    explanationLabel->setBuddy(Explanation);
    layout->addWidget(explanationLabel);
    layout->addWidget(Explanation, 1);

    auto* moves = new QHBoxLayout;
    PreviousLine = new QPushButton(u"前の行(&P)"_s, this);
    PreviousLine->setObjectName(u"PreviousLine"_s);
    NextLine = new QPushButton(u"次の行(&N)"_s, this);
    NextLine->setObjectName(u"NextLine"_s);
    PreviousLine->setAccessibleName(u"前の行"_s);
    NextLine->setAccessibleName(u"次の行"_s);
    for (QPushButton* button : {PreviousLine, NextLine}) {
        button->setAutoDefault(false);
        moves->addWidget(button);
    }
    moves->addStretch(1);
    auto* close = new QPushButton(u"閉じる"_s, this);
    close->setObjectName(u"CloseButton"_s);
    close->setAccessibleName(close->text());
    close->setAutoDefault(false);
    moves->addWidget(close);
    layout->addLayout(moves);

    connect(PreviousLine, &QPushButton::clicked, this,
            [this] { transcript_->moveCaretToLine(-1); });
    connect(NextLine, &QPushButton::clicked, this, [this] { transcript_->moveCaretToLine(1); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    due_.setSingleShot(true);
    due_.setInterval(0);
    connect(&due_, &QTimer::timeout, this, &LineExplanationDialog::refresh);
    connect(transcript_, &TranscriptView::caretMoved, this, [this] {
        if (isVisible())
            due_.start();
    });
    resize(560, 320);
}

void LineExplanationDialog::refresh()
{
    due_.stop();
    const TranscriptLine line = transcript_->transcriptLine(transcript_->explainedPosition());
    const QString explanation = explainLine(line);
    // Only a change is announced: a screen reader reads a new text, not the same one again.
    if (LineText->text() != line.text)
        LineText->setText(line.text);
    if (Explanation->text() != explanation)
        Explanation->setText(explanation);
}

void LineExplanationDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refresh();
}
