#pragma once

#include <QList>
#include <QString>

#include <array>

struct AccountRecord {
    QString Server;
    QString User;
    QString Password; // always the plain password in memory
    // How its connections are protected: "none", "stls" or "tls" as the file says; empty
    // when the file has no such key (written before it existed), which means none. Given a
    // default, so that a record listed as {server, user, password} needs none.
    QString Security{};
};

// Up to eight stored accounts. Account i is AccountNames[i] with Accounts[i], for
// 0 <= i <= AccountLast; names above AccountLast may be left over from before.
struct AccountTable {
    static constexpr int MaxAccounts = 8;
    std::array<QString, MaxAccounts> AccountNames;
    QList<AccountRecord> Accounts; // exactly AccountLast + 1 entries
    qint16 AccountLast = -1;
};
