#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>

#include <limits>
#include <optional>

namespace decimal_detail {

inline char16_t code(char c)
{
    return static_cast<unsigned char>(c);
}
inline char16_t code(QChar c)
{
    return c.unicode();
}

template <typename View> bool isDecimal(View digits)
{
    if (digits.isEmpty())
        return false;
    for (const auto c : digits) {
        if (code(c) < u'0' || code(c) > u'9')
            return false;
    }
    return true;
}

template <typename View> std::optional<qint64> parseDecimal(View digits, qint64 max)
{
    if (!isDecimal(digits))
        return std::nullopt;
    qint64 value = 0;
    for (const auto c : digits) {
        const int digit = code(c) - u'0';
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace decimal_detail

// One or more ASCII digits and nothing else: no sign, no blank, no full-width digit.
inline bool isDecimal(QByteArrayView digits)
{
    return decimal_detail::isDecimal(digits);
}
inline bool isDecimal(QStringView digits)
{
    return decimal_detail::isDecimal(digits);
}

// The value of a decimal number as isDecimal() reads it; nullopt when the text is no such
// number or its value is above max. Servers send numbers of any length, so the check
// against max is made before each digit is added and nothing overflows.
inline std::optional<qint64> parseDecimal(QByteArrayView digits,
                                          qint64 max = std::numeric_limits<qint64>::max())
{
    return decimal_detail::parseDecimal(digits, max);
}
inline std::optional<qint64> parseDecimal(QStringView digits,
                                          qint64 max = std::numeric_limits<qint64>::max())
{
    return decimal_detail::parseDecimal(digits, max);
}
