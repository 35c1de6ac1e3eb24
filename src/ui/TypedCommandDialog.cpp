#include "ui/TypedCommandDialog.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

using namespace Qt::StringLiterals;

TypedCommandDialog::TypedCommandDialog(std::function<bool(const QString&)> send, QWidget* parent)
    : QDialog(parent), send_(std::move(send))
{
    setObjectName(u"TypedCommandDialog"_s);
    setWindowTitle(u"任意のコマンド"_s);
    setAccessibleName(windowTitle());

    CommandLabel = new QLabel(u"コマンド(&C)："_s, this);
    CommandText = new QLineEdit(this);
    CommandText->setObjectName(u"CommandText"_s);
    // Qt's default of 32,767 would cut a pasted line without a word; the session refuses any
    // line longer than a command may be, with its length, and this keeps what was pasted.
    CommandText->setMaxLength(1 << 20);
    CommandText->setAccessibleName(u"送るコマンド"_s);
    CommandText->setAccessibleDescription(
        u"Enterで送信、上下の矢印キーで送ったコマンドをたどります"_s);
    CommandText->setMinimumWidth(320);
    CommandText->installEventFilter(this);
    CommandLabel->setBuddy(CommandText);

    HintLabel =
        new QLabel(u"★入力した1行の後に CR LF をつけて、そのままサーバに送ります。応答は画面に"
                   "表示されます。↑↓キーで、送ったコマンドをもう一度呼び出せます。"_s,
                   this);
    HintLabel->setWordWrap(true);

    SendButton = new QPushButton(u"送信(&S)"_s, this);
    SendButton->setObjectName(u"SendButton"_s);
    SendButton->setAccessibleName(u"送信"_s);
    SendButton->setDefault(true); // Enter in the box sends
    CloseButton = new QPushButton(u"閉じる"_s, this);
    CloseButton->setObjectName(u"CloseButton"_s);
    CloseButton->setAccessibleName(CloseButton->text());
    CloseButton->setAutoDefault(false);

    auto* line = new QHBoxLayout;
    line->addWidget(CommandLabel);
    line->addWidget(CommandText, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SendButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(line);
    layout->addWidget(HintLabel);
    layout->addLayout(buttons);

    connect(SendButton, &QPushButton::clicked, this, [this] { sendTyped(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TypedCommandDialog::sendTyped()
{
    const QString text = CommandText->text();
    if (!send_(text))
        return;
    // A line sent again right away is not kept twice, as a shell's history does.
    if (history_.isEmpty() || history_.last() != text)
        history_.append(text);
    place_ = history_.size();
    draft_.clear();
    CommandText->clear();
}

void TypedCommandDialog::walkHistory(int step)
{
    const qsizetype next = qBound<qsizetype>(0, place_ + step, history_.size());
    if (next == place_)
        return;
    if (place_ == history_.size())
        draft_ = CommandText->text();
    place_ = next;
    CommandText->setText(place_ == history_.size() ? draft_ : history_.at(place_));
}

bool TypedCommandDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == CommandText && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Up) {
                walkHistory(-1);
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                walkHistory(+1);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
