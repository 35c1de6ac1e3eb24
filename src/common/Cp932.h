#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

// Code page 932 (the Microsoft variant of Shift_JIS): the encoding of POP3.INI, of the
// commands we send and of the replies we show.
namespace cp932 {

QString decode(QByteArrayView bytes);
QByteArray encode(QStringView text);
// False when the text holds a character that code page 932 lacks (U+301C WAVE DASH, é,
// emoji, ...): encode would replace it, and the stored text would not come back.
bool canEncode(QStringView text);

// Decodes a stream that arrives in pieces: a double-byte character cut between two pieces
// comes out whole with the second one.
class StreamDecoder {
public:
    StreamDecoder();
    QString decode(QByteArrayView piece);
    void reset()
    {
        decoder_.resetState();
        clean_ = true;
    }

private:
    QStringDecoder decoder_;
    bool clean_ = true; // no byte waits in decoder_ for the rest of its character
};

} // namespace cp932
