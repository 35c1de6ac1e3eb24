#include "protocol/Apop.h"

#include <QCryptographicHash>

std::optional<QByteArray> apopTimestamp(QByteArrayView greeting)
{
    const qsizetype lineEnd = greeting.indexOf('\n');
    const QByteArrayView line = lineEnd < 0 ? greeting : greeting.first(lineEnd);
    const qsizetype open = line.indexOf('<');
    if (open < 0)
        return std::nullopt;
    const qsizetype close = line.indexOf('>', open + 1);
    // A msg-id as RFC 822 has it: something between the brackets, with an "@" in it.
    if (close < 0 || !line.sliced(open, close - open).contains('@'))
        return std::nullopt;
    return line.sliced(open, close + 1 - open).toByteArray();
}

QByteArray apopDigest(QByteArrayView timestamp, QByteArrayView password)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(timestamp);
    md5.addData(password);
    return md5.result().toHex();
}
