#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QString>
#include <QStyleFactory>

// Password boxes show "*" for each hidden character, as the learner's desktop did; Qt's
// own styles mask with a bullet. Header-only so that both windows can use it.
class AsteriskPasswordStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The one way a window masks a box with "*": a style of the box's own, over the
// application's style, that the box owns. A widget does not own the style it is given; as
// its child, the style goes only once the box is gone.
inline void maskWithAsterisks(QLineEdit* box)
{
    auto* style = new AsteriskPasswordStyle(QStyleFactory::create(QApplication::style()->name()));
    style->setParent(box);
    box->setStyle(style);
}

// What screen readers call the "*" button beside the passwords, which shows or hides them;
// "*" alone would be read as a bare asterisk.
inline QString passwordShowHideName()
{
    return QStringLiteral("パスワードの表示・非表示");
}
