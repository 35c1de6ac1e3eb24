#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// An entry of the message list: the message number, one blank, and the size text of its
// listing line (RFC 1939 section 5), e.g. "12 3456".

// The number at its head (12); nullopt when the entry has no blank behind a number, or
// the number holds anything but digits or is too large to address.
std::optional<int> messageEntryNumber(QStringView entry);

// The size behind the number (3456), read as the number box reads it: blanks around it
// and a sign are allowed. With no blank the whole entry is read. nullopt when it is no
// number.
std::optional<qint64> messageEntrySize(QStringView entry);
