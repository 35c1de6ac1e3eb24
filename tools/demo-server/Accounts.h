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
    struct Account {
        QByteArray password;
        QList<bool> removed; // by message index in the store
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

    // A users file: one account a line, its name, a blank and its password (the rest of the
    // line, blanks included), in UTF-8. Empty lines and lines that begin with "#" are left
    // out. nullopt with the line at fault in `error`.
    static std::optional<QList<Credentials>> parseUsers(const QByteArray& text, QString* error);

private:
    const MailStore* store_;
    std::map<QByteArray, Account> accounts_;
};
