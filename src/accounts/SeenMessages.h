#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// The unique ids (RFC 1939 section 7) that an account's server gave its messages on earlier
// connections, so that a later one can tell the mail seen before from the new, as clients
// that leave mail on the server do. An account is named as the session names it:
// "user@host:port".
class SeenMessages {
public:
    virtual ~SeenMessages() = default;
    // The ids kept for the account; none when it has none (or they cannot be read).
    virtual QByteArrayList load(const QString& account) = 0;
    // Keeps these ids for the account instead of the earlier ones: 0, or the errno of what
    // failed.
    virtual int save(const QString& account, const QByteArrayList& ids) = 0;
};

// The ids in the data folder, in `seen-messages/`: a text file for each account (its name a
// hash of the account's), its first line "account=" and the account, then one id a line. The
// folder and the files are the owner's alone, each file is written whole or not at all, and
// both are bounded: at most MaxIds ids an account, and the files of at most MaxAccounts
// accounts, those saved longest ago removed first.
class SeenMessageFiles : public SeenMessages {
public:
    static constexpr qsizetype MaxIds = 10000;
    static constexpr int MaxAccounts = 32;

    explicit SeenMessageFiles(QString dataDir);
    QByteArrayList load(const QString& account) override;
    int save(const QString& account, const QByteArrayList& ids) override;

    QString folder() const;
    QString pathOf(const QString& account) const;

private:
    void removeOldest(const QString& kept) const;

    QString dataDir_;
};
