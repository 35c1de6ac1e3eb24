#include "ui/StepWindow.h"

#include "record/RecordFormat.h"
#include "ui/Accessibility.h"
#include "ui/FlowDialog.h"
#include "ui/TranscriptView.h"
#include "widgets/FormLook.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

bool endsLine(const QString& text, qsizetype at)
{
    const QChar c = text.at(at);
    return c == u'\n' || (c == u'\r' && (at + 1 >= text.size() || text.at(at + 1) != u'\n'));
}

bool before(StepWindow::Position a, StepWindow::Position b)
{
    return a.point < b.point || (a.point == b.point && a.characters < b.characters);
}

} // namespace

StepWindow::StepWindow(const SessionRecord& record, const QString& name, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(record), replay_(replayRecord(record))
{
    installAccessibility();
    setObjectName(u"StepWindow"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"記録を見る - "_s + name);
    setFont(gothic(9));
    auto* layout = new QVBoxLayout(this);

    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(u"StepMenuBar"_s);
    MenuBar->setNativeMenuBar(false);
    MenuBar->setAccessibleName(u"メニューバー"_s);
    layout->setMenuBar(MenuBar);
    QMenu* move = MenuBar->addMenu(u"移動(&G)"_s);
    move->setObjectName(u"StepMenuMove"_s);
    move->setAccessibleName(u"移動"_s);
    QMenu* view = MenuBar->addMenu(u"表示(&V)"_s);
    view->setObjectName(u"StepMenuView"_s);
    view->setAccessibleName(u"表示"_s);
    ActionShowPieces = view->addAction(u"受信の区切りを表示(&P)"_s);
    ActionShowPieces->setObjectName(u"StepShowPieces"_s);
    ActionShowControls = view->addAction(u"制御文字を表示(&C)"_s);
    ActionShowControls->setObjectName(u"StepShowControls"_s);

    // The buttons and the 移動 menu's items do the same, with the same keys.
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    struct Step {
        QPushButton* StepWindow::*button;
        const char16_t* objectName;
        QString caption;
        QString menuText;
        QKeySequence key;
        void (StepWindow::*go)();
    };
    const Step steps[] = {
        {&StepWindow::StepFirst, u"StepFirst", u"最初へ"_s, u"最初へ(&H)"_s,
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Home), &StepWindow::first},
        {&StepWindow::StepPreviousPiece, u"StepPreviousPiece", u"前の区切り"_s,
         u"前の区切りへ(&P)"_s, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left),
         &StepWindow::previousPiece},
        {&StepWindow::StepPreviousLine, u"StepPreviousLine", u"前の行"_s, u"前の行へ(&B)"_s,
         QKeySequence(Qt::CTRL | Qt::Key_Left), &StepWindow::previousLine},
        {&StepWindow::StepNextLine, u"StepNextLine", u"次の行"_s, u"次の行へ(&N)"_s,
         QKeySequence(Qt::CTRL | Qt::Key_Right), &StepWindow::nextLine},
        {&StepWindow::StepNextPiece, u"StepNextPiece", u"次の区切り"_s, u"次の区切りへ(&F)"_s,
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right), &StepWindow::nextPiece},
        {&StepWindow::StepLast, u"StepLast", u"最後へ"_s, u"最後へ(&E)"_s,
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_End), &StepWindow::last},
    };
    for (const Step& step : steps) {
        auto* button = new QPushButton(step.caption, this);
        button->setObjectName(QString::fromUtf16(step.objectName));
        const QString keys = step.key.toString(QKeySequence::NativeText);
        button->setToolTip(step.caption + u"（"_s + keys + u"）"_s);
        button->setAccessibleDescription(button->toolTip());
        buttons->addWidget(button);
        this->*step.button = button;
        connect(button, &QPushButton::clicked, this, step.go);
        QAction* item = move->addAction(step.menuText);
        item->setObjectName(QString::fromUtf16(step.objectName) + u"Action"_s);
        item->setShortcut(step.key);
        addAction(item); // the keys work wherever the focus is in the window
        connect(item, &QAction::triggered, this, step.go);
    }
    StepPlace = new QLabel(this);
    StepPlace->setObjectName(u"StepPlace"_s);
    StepPlace->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    StepPlace->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(StepPlace);

    auto* panes = new QHBoxLayout;
    // The main window's pane as it is, its tool tips included: whatever that pane explains of
    // a line when hovered (TranscriptView::viewportEvent), this one explains too.
    StepTranscript = new TranscriptView(gothic(12), this);
    StepTranscript->setObjectName(u"StepTranscript"_s);
    StepTranscript->setAccessibleName(u"通信の記録"_s);
    StepFlow = new FlowDiagram(this);
    StepFlow->setObjectName(u"StepFlow"_s);
    StepFlow->setAccessibleName(u"POP3の流れ"_s);
    panes->addWidget(StepTranscript, 3);
    panes->addWidget(StepFlow, 1);
    layout->addLayout(panes, 1);
    connect(ActionShowPieces, &QAction::toggled, StepTranscript, &TranscriptView::setPiecesShown);
    connect(ActionShowControls, &QAction::toggled, StepTranscript,
            &TranscriptView::setControlCharactersShown);
    for (QAction* toggle : {ActionShowPieces, ActionShowControls})
        toggle->setCheckable(true);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(u"StepStatusBar"_s);
    StatusBar->setAccessibleName(u"ステータスバー"_s);
    StatusBar->setSizeGripEnabled(false);
    auto field = [this](const char16_t* objectName, int stretch) {
        auto* l = new QLabel(StatusBar);
        l->setObjectName(QString::fromUtf16(objectName));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        l->setFocusPolicy(Qt::StrongFocus);
        StatusBar->addPermanentWidget(l, stretch);
        return l;
    };
    StatusState = field(u"StepStatusState", 0);
    StatusProtection = field(u"StepStatusProtection", 1);
    StatusDeletion = field(u"StepStatusDeletion", 0);
    layout->addWidget(StatusBar);

    QWidget::setTabOrder(StepFirst, StepPreviousPiece);
    QWidget::setTabOrder(StepPreviousPiece, StepPreviousLine);
    QWidget::setTabOrder(StepPreviousLine, StepNextLine);
    QWidget::setTabOrder(StepNextLine, StepNextPiece);
    QWidget::setTabOrder(StepNextPiece, StepLast);
    QWidget::setTabOrder(StepLast, StepPlace);
    QWidget::setTabOrder(StepPlace, StepTranscript);
    QWidget::setTabOrder(StepTranscript, StatusState);
    QWidget::setTabOrder(StatusState, StatusProtection);
    QWidget::setTabOrder(StatusProtection, StatusDeletion);

    resize(900, 600);
    findLineEnds();
    moveTo({0, 0});
    StepNextLine->setFocus();
}

void StepWindow::findLineEnds()
{
    // The transcript only grows between its replacements (at 開始): every point's text is
    // the text of the one before, or starts again, followed by what its steps appended.
    QString text;
    qsizetype step = 0;
    for (qsizetype p = 0; p < replay_.points.size(); ++p) {
        qsizetype from = text.size();
        for (; step < replay_.points[p].steps; ++step) {
            const TranscriptStep& s = replay_.steps[step];
            if (s.kind == TranscriptStep::Kind::Replace) {
                text = s.text;
                from = 0;
            } else {
                text += s.text;
            }
        }
        for (qsizetype i = from; i < text.size(); ++i) {
            if (endsLine(text, i))
                lineEnds_.push_back({p, i + 1});
        }
    }
}

void StepWindow::moveTo(Position position)
{
    at_ = position;
    const ReplayPoint& point = replay_.points[position.point];
    // From the last replacement before the point: what came before it is not shown.
    qsizetype start = point.steps;
    while (start > 0 && replay_.steps[start - 1].kind != TranscriptStep::Kind::Replace)
        --start;
    if (start > 0)
        --start;
    StepTranscript->clear();
    qsizetype shown = 0;
    for (qsizetype i = start; i < point.steps && shown < position.characters; ++i) {
        const TranscriptStep& s = replay_.steps[i];
        const QString part = s.text.left(position.characters - shown);
        switch (s.kind) {
        case TranscriptStep::Kind::Replace:
            StepTranscript->setText(part);
            shown = part.size();
            break;
        case TranscriptStep::Kind::Append:
            StepTranscript->append(part);
            shown += part.size();
            break;
        case TranscriptStep::Kind::Received:
            StepTranscript->appendReceived(part, s.piece);
            shown += part.size();
            break;
        case TranscriptStep::Kind::Origin:
            StepTranscript->markOrigin(s.origin);
            break;
        }
    }
    StepTranscript->moveCaretToEnd();

    StepFlow->setCurrent(point.pop3);
    StepFlow->setAccessibleDescription(flowDescription(point.pop3));
    StatusState->setText(point.state);
    StatusState->setAccessibleName(u"セッションの状態："_s + point.state);
    StatusProtection->setText(point.protection);
    StatusProtection->setAccessibleName(u"接続の暗号化："_s + point.protection);
    const QString marked = QString::number(point.marked);
    StatusDeletion->setText(u"削除予定: "_s + marked + u"通"_s);
    StatusDeletion->setAccessibleName(u"削除予定のメール："_s + marked + u"通"_s);
    StepPlace->setText(describe(point.entry));
    StepPlace->setAccessibleName(StepPlace->text());

    const bool atStart = position.point == 0 && position.characters == 0;
    const qsizetype lastPoint = replay_.points.size() - 1;
    const bool atEnd = position.point == lastPoint &&
                       position.characters >= replay_.points[lastPoint].transcriptSize;
    for (QPushButton* back : {StepFirst, StepPreviousPiece, StepPreviousLine})
        back->setEnabled(!atStart);
    for (QPushButton* forward : {StepNextLine, StepNextPiece, StepLast})
        forward->setEnabled(!atEnd);
}

QString StepWindow::describe(qsizetype entry) const
{
    const qsizetype count = record_.entries.size();
    if (entry < 0)
        return u"記録の始め（全 "_s + QString::number(count) + u" 区切り）"_s;
    const RecordEntry& e = record_.entries[entry];
    static const QString kinds[] = {
        u"接続"_s,         u"サーバから"_s,     u"クライアントから"_s, u"TLSの開始"_s,
        u"サーバが切断"_s, u"接続のリセット"_s, u"接続のエラー"_s,     u"クライアントが切断"_s,
        u"記録の上限"_s,   u"一時停止"_s,       u"区切りの大きさ"_s,
    };
    QString text = QString::number(entry + 1) + u" / "_s + QString::number(count) + u"："_s +
                   kinds[int(e.kind)] + u"（"_s + QString::number(double(e.us) / 1000000, 'f', 3) +
                   u" 秒）"_s;
    if (!e.bytes.isEmpty())
        text += u" "_s + QString::number(e.bytes.size()) + u"オクテット"_s;
    return text;
}

void StepWindow::showPoint(qsizetype point)
{
    point = std::clamp<qsizetype>(point, 0, replay_.points.size() - 1);
    moveTo({point, replay_.points[point].transcriptSize});
}

void StepWindow::nextLine()
{
    const auto next = std::upper_bound(lineEnds_.begin(), lineEnds_.end(), at_, before);
    if (next != lineEnds_.end())
        moveTo(*next);
    else
        last();
}

void StepWindow::previousLine()
{
    // The line before the last one shown: an entry that added nothing shows the same text as
    // the line before it.
    auto earlier = std::lower_bound(lineEnds_.begin(), lineEnds_.end(), at_, before);
    while (earlier != lineEnds_.begin() && std::prev(earlier)->characters == at_.characters)
        --earlier;
    if (earlier != lineEnds_.begin())
        moveTo(*--earlier);
    else
        first();
}

void StepWindow::nextPiece()
{
    const ReplayPoint& here = replay_.points[at_.point];
    showPoint(at_.characters < here.transcriptSize ? at_.point : at_.point + 1);
}

void StepWindow::previousPiece()
{
    if (at_.point > 0)
        showPoint(at_.point - 1);
    else
        first();
}

void StepWindow::first()
{
    moveTo({0, 0});
}

void StepWindow::last()
{
    showPoint(replay_.points.size() - 1);
}

QString chooseRecordFile(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, u"記録を開く"_s, QDir::homePath(),
                                        u"セッションの記録 (*.qrec);;すべてのファイル (*)"_s);
}
