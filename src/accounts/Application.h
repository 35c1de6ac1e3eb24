#pragma once

#include "accounts/AccountTable.h"

#include <QString>

// What lives from start-up to the end of the program and both windows share.
struct Application {
    AccountTable table;
    QString IniPath;
    bool PasswordMasked = true;
    bool OpenInWindow = false; // ファイル › 受信したメールをこの画面で開く
};
