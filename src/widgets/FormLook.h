#pragma once

#include <QFont>
#include <QRect>

class QWidget;

// The windows' layouts were drawn in twips; 15 of them make a pixel at 96 dots per inch.
constexpr int twips(int length)
{
    return length / 15;
}

constexpr QRect twips(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

// The font the windows were drawn with, "ＭＳ Ｐゴシック", at a size in points (IPA P Gothic
// stands in for it, registerFontSubstitutes). Each window sets it itself: no font passes
// from one window to another.
QFont gothic(qreal points);

// A box painted in the face colour of a button, in every state, as the forms' boxes are.
void setButtonFaceBackground(QWidget* widget);
