#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The key-level reading and writing of POP3.INI, done on the file's code page 932 bytes so
// that a rewrite keeps every byte it does not have to change. Section and key names are
// compared as text, without regard to letter case.
namespace ini {

// The longest value a read gives back, in bytes.
constexpr qsizetype MaxValueBytes = 254;

// One line of the file: its text is [begin, end), its line break [end, next).
struct Line {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype next = 0;
};

// CR LF, a lone LF and a lone CR each end a line; a last line without a break counts too.
QList<Line> splitLines(QByteArrayView content);

// The value of the key in the first section of that name, without the blanks around it and
// one pair of enclosing quotes, cut to MaxValueBytes; empty when the section or key is missing.
QByteArray readValue(QByteArrayView content, const QString& section, const QString& key);

// The content with the key set to the value, or nothing when the names or the value cannot
// be stored as one line that reads back the same (a line break or NUL anywhere, "]" in the
// section name, "=" in the key name).
std::optional<QByteArray> writeValue(QByteArrayView content, const QString& section,
                                     const QString& key, const QString& value);

} // namespace ini
