#pragma once

#include "accounts/AccountTable.h"

#include <QString>

// What lives from start-up to the end of the program and both windows share.
struct Application {
    AccountTable table;
    QString IniPath;
    bool PasswordMasked = true;
};
