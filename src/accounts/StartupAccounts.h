#pragma once

#include "accounts/Application.h"

#include <QString>

class PasswordProtector;

// The first steps of start-up: IniPath, the section scan, and every account's server, user
// name and (plain) password, before the main window is shown.
void LoadAccounts(Application& app, const QString& programDir, const PasswordProtector& protector);
