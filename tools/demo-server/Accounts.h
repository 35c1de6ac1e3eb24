#pragma once

#include "MailStore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <map>
#include <optional>

struct Credentials {
    QByteArray user;
    QByteArray password;
};

// Who may log in, each with a maildrop of their own over the one set of messages: what that
// account's QUIT has removed, and whether a session holds it. RFC 1939 section 4: a maildrop
// is locked from a successful login to the end of the session, so that a second client of
// the same account cannot see messages the first one is about to delete.
class Accounts {
public:
    // What one account's delivered messages may hold, in count and octets (after the line
    // ends are made CR LF), and the largest message delivered.
    static constexpr qsizetype MaxDelivered = 100;
    static constexpr qsizetype MaxDeliveredOctets = 4 * 1024 * 1024;
    static constexpr qsizetype MaxMessageOctets = 1024 * 1024;

    struct Account {
        QByteArray password;
        // The server's messages, then those delivered to this account.
        MailStore drop;
        QList<bool> removed; // by message index in the drop
        // With --store: the folder that keeps its delivered mail, and the next file's number.
        QString folder;
        int nextFile = 1;
        bool locked = false;
        // For the quirks: when it last logged in (login-delay), and whether a login of it
        // was already turned away (sys-temp).
        QElapsedTimer sinceLogin; // invalid before the first
        bool turnedAway = false;
    };

    Accounts(const MailStore* store, const QList<Credentials>& credentials);

    const MailStore& store() const { return *store_; }
    // nullptr for a name without an account.
    Account* find(const QByteArray& name);
    qsizetype count() const { return qsizetype(accounts_.size()); }
    // The account names, in order.
    QList<QByteArray> names() const;

    // Adds a message at the end of an account's maildrop; false with the reason when it is
    // too large or the maildrop is full. A session that holds the maildrop sees it after its
    // next login, as RFC 1939 keeps a maildrop still while it is locked.
    bool deliver(Account* account, const QString& origin, const QByteArray& message, QString* why);
    // The maildrop as the server started with it; false while a session holds it.
    bool reset(Account* account);
    // The end of a session that held the maildrop: what its QUIT removed goes for good.
    void unlock(Account* account);

    // Keeps delivered mail in `dir` from now on (a folder for each account, one file a
    // message, owner-only), and takes back what an earlier run kept there. False with the
    // reason when a folder cannot be made or read.
    bool useStore(const QString& dir, QString* error);
    // An account's folder in the store: its name, percent-encoded so that no name can step
    // out of the store ("..", "/").
    static QString folderName(const QByteArray& name);

    // A users file: one account a line, its name, a blank and its password (the rest of the
    // line, blanks included), in UTF-8. Empty lines and lines that begin with "#" are left
    // out. nullopt with the line at fault in `error`.
    static std::optional<QList<Credentials>> parseUsers(const QByteArray& text, QString* error);

private:
    // Drops what QUIT removed, files too, once no session holds the maildrop by its indexes.
    static void compact(Account* account);

    const MailStore* store_;
    std::map<QByteArray, Account> accounts_;
};
