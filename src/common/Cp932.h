#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Code page 932 (the Microsoft variant of Shift_JIS): the encoding of POP3.INI, of the
// commands we send and of the replies we show.
namespace cp932 {

QString decode(QByteArrayView bytes);
QByteArray encode(QStringView text);

} // namespace cp932
