#pragma once

#include <QString>
#include <QTextCursor>

class QPlainTextEdit;
class QWidget;

// The transcript pane: every command sent and every reply received, in a read-only text
// pane. The text is only ever appended to, replaced whole or cleared, so it is kept twice:
// as the program wrote it (CR LF line ends) and in the pane's document, which is only
// ever extended at its end. Re-setting the pane's whole text on each append would make a
// long session quadratic.
class Transcript {
public:
    explicit Transcript(QWidget* parent);
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    QPlainTextEdit* widget() const { return edit_; }

    // The old text followed by the piece. The caret and the view stay where they were.
    void append(const QString& piece);
    // Caret after the last character, nothing selected; the pane scrolls to show it.
    void moveCaretToEnd();
    void replace(const QString& text);
    void clear();

    // The whole text exactly as written, with its CR LF pairs.
    const QString& text() const { return text_; }

private:
    void insertAtEnd(QString shown);
    void restoreCaret(int anchor, int position);

    QPlainTextEdit* edit_;
    QTextCursor end_; // stays at the end of the document
    QString text_;
};
