#include "ui/LineExplanationDialog.h"

#include "ui/TranscriptView.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

LineExplanationDialog::LineExplanationDialog(TranscriptView* transcript, QWidget* parent)
    : QDialog(parent), transcript_(transcript)
{
    setObjectName(u"LineExplanationDialog"_s);
    setWindowTitle(u"行の解説"_s);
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
    Explanation = new QPlainTextEdit(this);
    Explanation->setObjectName(u"Explanation"_s);
    Explanation->setReadOnly(true);
    // Read line by line from the keyboard too, as a screen reader's user reads it.
    Explanation->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Explanation->setTabChangesFocus(true);
    Explanation->setAccessibleName(u"行の解説"_s);
    explanationLabel->setBuddy(Explanation);
    layout->addWidget(explanationLabel);
    layout->addWidget(Explanation, 1);

    auto* moves = new QHBoxLayout;
    PreviousLine = new QPushButton(u"前の行(&P)"_s, this);
    PreviousLine->setObjectName(u"PreviousLine"_s);
    NextLine = new QPushButton(u"次の行(&N)"_s, this);
    NextLine->setObjectName(u"NextLine"_s);
    for (QPushButton* button : {PreviousLine, NextLine}) {
        button->setAutoDefault(false);
        moves->addWidget(button);
    }
    moves->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(u"閉じる"_s);
    moves->addWidget(buttons);
    layout->addLayout(moves);

    connect(PreviousLine, &QPushButton::clicked, this, [this] { transcript_->moveCaretToLine(-1); });
    connect(NextLine, &QPushButton::clicked, this, [this] { transcript_->moveCaretToLine(1); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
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
    if (Explanation->toPlainText() != explanation)
        Explanation->setPlainText(explanation);
}

void LineExplanationDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refresh();
}
