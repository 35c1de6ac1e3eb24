#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <initializer_list>
#include <optional>
#include <vector>

// An entry of the message list: the message number, one blank, and the size text of its
// listing line (RFC 1939 section 5), e.g. "12 3456".

// The number at its head (12); nullopt when the entry has no blank behind a number, or
// the number holds anything but digits or is too large to address.
std::optional<int> messageEntryNumber(QStringView entry);

// The size behind the number (3456), read as the number box reads it: blanks around it
// and a sign are allowed. With no blank the whole entry is read. nullopt when it is no
// number.
std::optional<qint64> messageEntrySize(QStringView entry);

// Entries in listing order, end to end in one text: a listing of hundreds of thousands of
// messages is then one string and a table of ends, not as many strings.
class MessageEntries {
public:
    MessageEntries() = default;
    MessageEntries(std::initializer_list<QString> entries);

    void append(QLatin1StringView entry);
    void append(QStringView entry);
    // Room for entries of this many characters in all, and for as many entries as the
    // shortest listing line ("1 1" and its CR LF) allows in them.
    void reserve(qsizetype characters);
    // No entries, the memory kept for the next ones.
    void clear();
    qsizetype size() const { return qsizetype(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    QStringView at(qsizetype i) const;
    QStringList toStringList() const;

    // Where entry i ends in text(); it starts where the one before ends.
    const QString& text() const { return text_; }
    const std::vector<qsizetype>& ends() const { return ends_; }

private:
    QString text_;
    std::vector<qsizetype> ends_;
};
