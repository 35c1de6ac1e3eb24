#pragma once

#include "accounts/Application.h"

#include <QString>
#include <QStringList>

class PasswordProtector;

// The first steps of start-up: IniPath, the section scan, every account's server, user
// name, (plain) password and protection, and the program's own settings, before the main
// window is shown. Returns the warnings start-up shows before the window, in order: a
// POP3.INI that is there but cannot be read (a FIFO or a directory in its place, no
// permission), and what is wrong with the key file when stored passwords could not be read.
QStringList LoadAccounts(Application& app, const QString& programDir,
                         const PasswordProtector& protector);
