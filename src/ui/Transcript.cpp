#include "ui/Transcript.h"

#include "ui/TranscriptView.h"

#include <QPalette>

using namespace Qt::StringLiterals;

namespace {

// The Mincho has no Control Pictures (␍ ␊ ␉ ...), which 制御文字を表示 shows: FreeSerif
// (Debian's fonts-freefont-ttf) draws them, rather than whatever fontconfig would find first.
QFont transcriptFont()
{
    QFont font;
    font.setFamilies({u"ＭＳ Ｐ明朝"_s, u"FreeSerif"_s});
    font.setPointSizeF(11.25);
    return font;
}

} // namespace

Transcript::Transcript(QWidget* parent) : view_(new TranscriptView(transcriptFont(), parent))
{
    QPalette palette = view_->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::white);
    }
    view_->setPalette(palette);

    append(u"\r\nOrvantaシリーズ第１弾「Post Office Protocol Version3」\r\n"_s);
}

void Transcript::append(const QString& piece)
{
    view_->append(piece);
}

void Transcript::appendReceived(const QString& piece, qint64 number, qint64 octets)
{
    view_->appendReceived(piece, number, octets);
}

void Transcript::moveCaretToEnd()
{
    view_->moveCaretToEnd();
}

void Transcript::replace(const QString& text)
{
    view_->setText(text);
}

void Transcript::clear()
{
    view_->clear();
}

QString Transcript::text() const
{
    return view_->text();
}
