#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// コマンド › 任意のコマンド: a one-line box whose text goes to the server as typed. It stays
// open after sending, so that a learner can try one command after another while the
// transcript shows each reply; the lines sent are kept for up and down, as in a shell, for
// as long as the box lives. What may be sent is the session's to decide, not the box's.
class TypedCommandDialog : public QDialog {
    Q_OBJECT

public:
    // send: hands the text to the session; false when it was refused or not sent, and the
    // text then stays in the box to be corrected.
    TypedCommandDialog(std::function<bool(const QString&)> send, QWidget* parent = nullptr);

    QLabel* CommandLabel = nullptr;
    QLineEdit* CommandText = nullptr;
    QLabel* HintLabel = nullptr;
    QPushButton* SendButton = nullptr;
    QPushButton* CloseButton = nullptr;

    const QStringList& history() const { return history_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendTyped();
    // One step through the history: -1 to older lines, +1 to newer, back to the draft.
    void walkHistory(int step);

    std::function<bool(const QString&)> send_;
    QStringList history_; // oldest first
    qsizetype place_ = 0; // in history_; history_.size() is the line being typed
    QString draft_;       // that line, kept while the history is shown
};
