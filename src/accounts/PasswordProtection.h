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
    // password is longer than maxPasswordBytes() or the key cannot be read or made.
    std::optional<QString> protect(const QString& plain) const;

    // The plain password: a value without the protected form's prefix is taken as the
    // password itself (files written before protection); one that cannot be decrypted
    // (another user's key, a lost key, a damaged value) gives "".
    QString reveal(const QString& stored) const;

    // The longest password, in code page 932 bytes, whose protected form fits a value.
    static int maxPasswordBytes();

    const QString& keyPath() const { return keyPath_; }

private:
    QString keyPath_;
};
