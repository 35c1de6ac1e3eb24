#pragma once

#include "accounts/AccountTable.h"
#include "accounts/Security.h"

#include <QString>

class PasswordProtector;

// Writes every account of the table (server, user, protected password, protection: "none"
// for an account that has none yet) to POP3.INI in one rewrite. Every password is protected
// before anything is written, so a password that cannot be protected, a crash or a failed
// write leaves the file as it was: never one account half new. Other sections, keys and
// lines stay as they are. False when nothing was written.
bool SaveAccounts(const QString& iniPath, const AccountTable& table,
                  const PasswordProtector& protector);

// Stores the protection of account index alone, as the 接続 menu
// chose it; the rest of the file stays as it is. The table changes only once the file holds
// it. False when nothing was written: no such account, or the write failed.
bool saveAccountSecurity(const QString& iniPath, AccountTable& table, int index, Security security);
