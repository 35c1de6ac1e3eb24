#pragma once

#include <QList>
#include <QString>

#include <array>

// The account file POP3.INI: the section scan, the single-key read and the key writes. File
// content is code page 932; names and values are converted on the way in and out.

// Stores the names of the section headers, in file order, and returns the index of the last
// one stored: -1 when the file holds no header line, 0 after any failure (the file cannot be
// read, a ninth header, a lone "["), keeping the names stored before it. A header line is
// any line that begins with "["; its name is the line without its first and last character.
// The program's own section (ProgramOptions.h) is no account and is passed by.
qint16 ReadSections(const QString& iniPath, std::array<QString, 8>& accountNames);

// The value of the key in the section, "" when the file, the section or the key is missing.
QString ReadIni(const QString& iniPath, const QString& section, const QString& key);

// Sets the key in the section, creating what is missing; 1 on success, 0 on failure, in
// which case the file is left as it was. One WriteIniKeys of one key.
int WriteIni(const QString& iniPath, const QString& section, const QString& key,
             const QString& value);

// One key to set by WriteIniKeys.
struct IniWrite {
    QString section;
    QString key;
    QString value;
};

// Sets the keys in turn, each as WriteIni would set it, and replaces the file once: all of
// them are stored or none is. 1 on success, 0 on failure, in which case the file is left as
// it was. Every writer of the file takes the same lock, so writers in other processes at the
// same moment lose nothing.
int WriteIniKeys(const QString& iniPath, const QList<IniWrite>& writes);

// The text before its first NUL, or the whole text when it holds none.
QString TrimNull(const QString& text);
