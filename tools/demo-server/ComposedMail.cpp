#include "ComposedMail.h"

#include <QDateTime>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

QString oneLine(QString value)
{
    value.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    return value.trimmed();
}

// "名前 <address>" with the name encoded, or the whole as words when there is no address.
QByteArray mailbox(const QString& text)
{
    const QString value = oneLine(text);
    const qsizetype angle = value.indexOf(u'<');
    if (angle <= 0)
        return encodedWords(value);
    return encodedWords(value.left(angle).trimmed()) + ' ' + value.mid(angle).toUtf8();
}

} // namespace

QByteArray encodedWords(const QString& text)
{
    bool plain = true;
    for (const QChar c : text)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (plain)
        return text.toLatin1();
    // RFC 2047 section 2: an encoded word is at most 75 characters; 45 octets of UTF-8 make
    // 60 of base64.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray one = text.mid(i, width).toUtf8();
        i += width - 1;
        if (chunk.size() + one.size() > 45)
            flush();
        chunk += one;
    }
    flush();
    return out;
}

QByteArray composedMail(const QString& from, const QString& to, const QString& subject,
                        const QString& body)
{
    static std::atomic<int> written{0};
    const QByteArray id = "<composed-" + QByteArray::number(++written) + '.' +
                          QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                          "@demo.quillon.invalid>";
    return "From: " + mailbox(from) + "\r\nTo: " + mailbox(to) +
           "\r\nSubject: " + encodedWords(oneLine(subject)) +
           "\r\nDate: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() +
           "\r\nMessage-ID: " + id +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" +
           body.toUtf8();
}
