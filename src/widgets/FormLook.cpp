#include "widgets/FormLook.h"

#include <QPalette>
#include <QWidget>

using namespace Qt::StringLiterals;

QFont gothic(qreal points)
{
    QFont font(u"ＭＳ Ｐゴシック"_s);
    font.setPointSizeF(points);
    return font;
}

void setButtonFaceBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Button));
    widget->setPalette(palette);
}
