#pragma once

#include <QString>

#include <optional>

// Passwords are kept in POP3.INI encrypted (libsodium secretbox) under a random key that
// belongs to the user and lives outside the program's directory. There is no built-in key:
// a file copied to another user or machine yields empty passwords, never wrong ones.
class PasswordProtector {
public:
    explicit PasswordProtector(QString keyPath);

    // $XDG_CONFIG_HOME/quillon/key, else ~/.config/quillon/key.
    static QString defaultKeyPath();

    // The form to store; creates the key file (mode 0600) on first use. Nothing when the
    // password is longer than maxPasswordBytes(), or the key cannot be made, or a key file is
    // there that cannot be used (it is never replaced).
    std::optional<QString> protect(const QString& plain) const;

    // The plain password: a value without the protected form's prefix is taken as the
    // password itself (files written before protection); one that cannot be decrypted
    // (another user's key, a lost key, a damaged value) gives "".
    QString reveal(const QString& stored) const;

    // Whether the stored value is in the protected form, which needs the key. An empty
    // password is never stored so, so one that reveals as "" could not be read.
    static bool isProtected(const QString& stored);

    // What start-up tells the user when stored passwords could not be revealed: what is wrong
    // with the key file and how to mend it, or, when the key file is sound, that it is not the
    // key they were stored with. A key that others may read or that belongs to another user
    // is never used, as ssh refuses such a private key.
    QString unreadableMessage() const;

    // The longest password, in code page 932 bytes, whose protected form fits a value.
    static int maxPasswordBytes();

    const QString& keyPath() const { return keyPath_; }

private:
    QString keyPath_;
};
