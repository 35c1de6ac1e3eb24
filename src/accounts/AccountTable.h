#pragma once

#include <QList>
#include <QString>

#include <array>

struct AccountRecord {
    QString Server;
    QString User;
    QString Password; // always the plain password in memory
};

// Up to eight stored accounts. Account i is AccountNames[i] with Accounts[i], for
// 0 <= i <= AccountLast; names above AccountLast may be left over from before.
struct AccountTable {
    static constexpr int MaxAccounts = 8;
    std::array<QString, MaxAccounts> AccountNames;
    QList<AccountRecord> Accounts; // exactly AccountLast + 1 entries
    qint16 AccountLast = -1;
};
