#include "ui/Transcript.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

using namespace Qt::StringLiterals;

Transcript::Transcript(QWidget* parent) : edit_(new QPlainTextEdit(parent))
{
    edit_->setReadOnly(true);
    // Read-only, but the learner may still select and copy with mouse and keyboard.
    edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit_->setTabChangesFocus(true);
    edit_->setUndoRedoEnabled(false); // an undo history would double the memory of a long log
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    QPalette palette = edit_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::white);
    }
    edit_->setPalette(palette);

    QFont font(u"ＭＳ Ｐ明朝"_s);
    font.setPointSizeF(11.25);
    edit_->setFont(font);

    end_ = QTextCursor(edit_->document());
    append(u"\r\nOrvantaシリーズ第１弾「Post Office Protocol Version3」\r\n"_s);
}

void Transcript::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // The pane makes a line break of CR LF, of a lone CR and of a lone LF; a CR LF pair
    // split between two pieces must still be one break, so the LF is not shown again.
    QString shown = piece;
    if (text_.endsWith(u'\r') && shown.startsWith(u'\n'))
        shown.remove(0, 1);
    text_ += piece;
    insertAtEnd(std::move(shown));
}

void Transcript::moveCaretToEnd()
{
    QTextCursor caret = edit_->textCursor();
    caret.movePosition(QTextCursor::End);
    edit_->setTextCursor(caret); // also scrolls the caret into view
    edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
}

void Transcript::replace(const QString& text)
{
    clear();
    text_ = text;
    insertAtEnd(text);
}

void Transcript::clear()
{
    text_.clear();
    QTextCursor all(edit_->document());
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    end_.movePosition(QTextCursor::End);
}

void Transcript::insertAtEnd(QString shown)
{
    if (shown.isEmpty())
        return;
    end_.movePosition(QTextCursor::End);
    const int end = end_.position();
    const QTextCursor before = edit_->textCursor();
    const int anchor = before.anchor();
    const int position = before.position();
    end_.insertText(shown);
    // A caret (or either end of a selection) at the very end would ride along with the
    // inserted text; put it back without letting the view follow it.
    if (anchor == end || position == end)
        restoreCaret(anchor, position);
}

void Transcript::restoreCaret(int anchor, int position)
{
    QScrollBar* vertical = edit_->verticalScrollBar();
    QScrollBar* horizontal = edit_->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor caret = edit_->textCursor();
    caret.setPosition(anchor);
    caret.setPosition(position, QTextCursor::KeepAnchor);
    edit_->setTextCursor(caret);
    vertical->setValue(top);
    horizontal->setValue(left);
}
