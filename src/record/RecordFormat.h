#pragma once

#include "record/SessionRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The record format (docs/record-format.md): a text of lines, one piece or event a line,
// each piece's bytes escaped where they are not printable ASCII. The same reader takes a
// teacher's hand-written scenario, whose directives (pause, cut) the demo server plays.
namespace recordformat {

// What is read of a file at most; a longer one is refused, not read in part.
inline constexpr qsizetype MaxFileBytes = 64 * 1024 * 1024;
// A line of the file at most, its line end included.
inline constexpr qsizetype MaxLineBytes = 1024 * 1024;
// The writer puts at most this many octets of a piece on a line, and the rest on lines of
// "+" after it: every line stays far below MaxLineBytes, even with every octet escaped.
inline constexpr qsizetype OctetsPerLine = 64 * 1024;
// A scenario's pause at most, and its cut.
inline constexpr qint64 MaxPauseMs = 60 * 1000;
inline constexpr int MaxCutOctets = 64 * 1024;

// The bytes as a record line holds them: printable ASCII as it is, "\\" for the backslash,
// "\r", "\n", "\t", and "\xHH" for every other octet (a space too when it ends the text, so
// that no editor can trim it away).
QByteArray escape(QByteArrayView bytes);
// The reverse; nullopt on a malformed escape. An octet above 0x7F stands for itself, so a
// hand-written line may hold UTF-8 or Shift_JIS as it is.
std::optional<QByteArray> unescape(QByteArrayView text);

QByteArray write(const SessionRecord& record);

struct Reading {
    std::optional<SessionRecord> record;
    QString error; // in Japanese, with the line number, when there is no record
};
Reading read(QByteArrayView text);
// The file at `path`, refused unread when larger than MaxFileBytes.
Reading readFile(const QString& path);

// A client line as the record holds it matches the line sent: byte for byte, where the
// record's Mask stands for any credential of one octet or more.
bool clientLineMatches(QByteArrayView recorded, QByteArrayView sent);

} // namespace recordformat
