#include "ui/FlowDialog.h"

#include "ui/Accessibility.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The drawing's own coordinates; it is painted at this size, centred.
constexpr QSize canvas(640, 290);

QRect boxOf(Pop3State state)
{
    switch (state) {
    case Pop3State::Disconnected:
        break;
    case Pop3State::Authorization:
        return QRect(20, 136, 130, 60);
    case Pop3State::Transaction:
        return QRect(255, 136, 130, 60);
    case Pop3State::Update:
        return QRect(490, 136, 130, 60);
    }
    return QRect(20, 16, 130, 44);
}

void arrowHead(QPainter& p, QPointF from, QPointF tip)
{
    const QLineF line(tip, from);
    const qreal angle = std::atan2(-line.dy(), line.dx());
    constexpr qreal size = 8;
    constexpr qreal spread = 0.45;
    const QPointF a = tip + QPointF(std::cos(angle + spread), -std::sin(angle + spread)) * size;
    const QPointF b = tip + QPointF(std::cos(angle - spread), -std::sin(angle - spread)) * size;
    p.save();
    p.setBrush(p.pen().color());
    p.drawPolygon(QPolygonF{tip, a, b});
    p.restore();
}

void arrow(QPainter& p, const QList<QPointF>& points)
{
    p.drawPolyline(QPolygonF(points));
    arrowHead(p, points[points.size() - 2], points.last());
}

// A loop below a box: a command that leaves the state as it was.
void loopBelow(QPainter& p, const QRect& box)
{
    const qreal x = box.center().x();
    const qreal y = box.bottom() + 1;
    QPainterPath path(QPointF(x - 20, y));
    path.cubicTo(QPointF(x - 40, y + 40), QPointF(x + 40, y + 40), QPointF(x + 20, y));
    p.save();
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
    arrowHead(p, QPointF(x + 32, y + 24), QPointF(x + 20, y));
}

void label(QPainter& p, const QRect& place, const QString& text, int align = Qt::AlignCenter)
{
    p.drawText(place, align | Qt::TextWordWrap, text);
}

} // namespace

FlowDiagram::FlowDiagram(QWidget* parent) : QWidget(parent)
{
    installAccessibility();
    setObjectName(u"FlowDiagram"_s);
    setAccessibleName(u"POP3の状態の図"_s);
    setMinimumSize(canvas);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCurrent(Pop3State::Disconnected);
}

QSize FlowDiagram::sizeHint() const
{
    return canvas;
}

void FlowDiagram::setCurrent(Pop3State state)
{
    current_ = state;
    setAccessibleDescription(flowDescription(state));
    update();
}

QPoint FlowDiagram::origin() const
{
    return QPoint(qMax(0, (width() - canvas.width()) / 2),
                  qMax(0, (height() - canvas.height()) / 2));
}

QRect FlowDiagram::stateRect(Pop3State state) const
{
    return boxOf(state).translated(origin());
}

void FlowDiagram::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin());
    const QPalette& pal = palette();
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.9);

    // The moves between the states, with what causes them.
    p.setPen(QPen(pal.color(QPalette::WindowText), 1.5));
    p.setFont(small);
    arrow(p, {QPointF(45, 60), QPointF(45, 136)});
    label(p, QRect(50, 74, 70, 40), u"挨拶\n+OK"_s, Qt::AlignLeft | Qt::AlignVCenter);
    arrow(p, {QPointF(125, 136), QPointF(125, 60)});
    label(p, QRect(130, 88, 80, 20), u"QUIT"_s, Qt::AlignLeft | Qt::AlignVCenter);
    arrow(p, {QPointF(150, 166), QPointF(255, 166)});
    label(p, QRect(152, 118, 101, 44), u"USER＋PASS か APOP に +OK"_s,
          Qt::AlignHCenter | Qt::AlignBottom);
    arrow(p, {QPointF(385, 166), QPointF(490, 166)});
    label(p, QRect(387, 142, 101, 20), u"QUIT"_s);
    arrow(p, {QPointF(555, 136), QPointF(555, 38), QPointF(150, 38)});
    label(p, QRect(160, 18, 390, 18), u"+OK のあと接続を閉じる"_s);
    loopBelow(p, boxOf(Pop3State::Authorization));
    label(p, QRect(0, 230, 170, 20), u"-ERR：そのまま"_s);
    loopBelow(p, boxOf(Pop3State::Transaction));
    label(p, QRect(215, 230, 210, 40), u"STAT・LIST・RETR・DELE など\n-ERR もそのまま"_s);
    label(p, QRect(470, 200, 170, 40), u"削除フラグのたったメールを消す"_s);

    // The states, the current one highlighted.
    for (Pop3State state : allPop3States) {
        const bool current = state == current_;
        const QRect box = boxOf(state);
        p.setPen(QPen(pal.color(QPalette::WindowText), current ? 3 : 1));
        p.setBrush(pal.brush(current ? QPalette::Highlight : QPalette::Base));
        p.drawRoundedRect(box, 6, 6);
        p.setPen(pal.color(current ? QPalette::HighlightedText : QPalette::Text));
        QFont title = font();
        title.setBold(true);
        title.setPointSizeF(font().pointSizeF() * 1.2);
        const QString rfc = pop3StateRfcName(state);
        p.setFont(title);
        if (rfc.isEmpty()) {
            label(p, box, pop3StateJapanese(state));
            continue;
        }
        label(p, box.adjusted(0, 4, 0, -box.height() / 2), pop3StateJapanese(state));
        p.setFont(small);
        label(p, box.adjusted(0, box.height() / 2, 0, -4), rfc);
    }
}

QString flowDescription(Pop3State current)
{
    const auto name = [](Pop3State state) { return pop3StateName(state); };
    return u"POP3 のセッションは三つの状態を順に進みます。\n"_s + u"1. "_s +
           name(Pop3State::Authorization) +
           u"：接続してサーバの挨拶（+OK）が届くと、この状態になります。"
           u"USER と PASS、または APOP に +OK が返ると処理の状態に移ります。"
           u"-ERR のときは認証の状態のままです。"
           u"ここで QUIT を送ると、何も消さずに接続が閉じます。\n"_s +
           u"2. "_s + name(Pop3State::Transaction) +
           u"：STAT、LIST、RETR、DELE などでメールを扱います。"
           u"-ERR が返っても状態は変わりません。QUIT を送ると更新の状態に移ります。\n"_s +
           u"3. "_s + name(Pop3State::Update) +
           u"：サーバが削除フラグのたったメールを消し、+OK を返して接続を閉じます。"
           u"そのあとは"_s +
           name(Pop3State::Disconnected) + u"です。\n"_s + u"現在の状態："_s + name(current);
}

FlowDialog::FlowDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(u"FlowDialog"_s);
    setWindowTitle(u"POP3の流れ"_s);
    auto* layout = new QVBoxLayout(this);
    Diagram = new FlowDiagram(this);
    layout->addWidget(Diagram);
    Description = new QLabel(this);
    Description->setObjectName(u"FlowDescription"_s);
    Description->setWordWrap(true);
    Description->setTextFormat(Qt::PlainText);
    Description->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Description->setAccessibleName(u"POP3の流れの説明"_s);
    layout->addWidget(Description);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(u"閉じる"_s);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    setState(Pop3State::Disconnected);
}

void FlowDialog::setState(Pop3State state)
{
    Diagram->setCurrent(state);
    Description->setText(flowDescription(state));
}
