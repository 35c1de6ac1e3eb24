#pragma once

#include <QString>

// The program's own settings live in POP3.INI too, in a section that older files lack and
// that is no account: the section scan passes it by, so the editor never shows it, and the
// account writes leave it and its keys as they are.

// "Quillon"; an account of that name could not be told from it, so the editor refuses one.
QString programSection();
// Whether a section name is programSection(), compared without regard to letter case as the
// file's names are.
bool isProgramSection(const QString& name);

// ファイル › 受信したメールをこの画面で開く, as the key OpenInWindow: "1" is on; a file
// without it (or with anything else) is off.
bool readOpenInWindow(const QString& iniPath);
// False when the file could not be written; it is left as it was then.
bool saveOpenInWindow(const QString& iniPath, bool on);
