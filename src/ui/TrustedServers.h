#pragma once

#include <QString>

#include <optional>

// The servers whose certificate the user chose to trust although it could not be verified:
// the file trusted-servers, a line "host:port SHA256:…" for each, beside the password key.
// Only the user may read or change it (mode 0600), since a line in it lets a server through
// unasked; a file that others may write, or that belongs to someone else, is not believed.
class TrustedServers {
public:
    explicit TrustedServers(QString path);

    // The file in the folder of the password key (PasswordProtector::keyPath()).
    static QString besideKeyFile(const QString& keyPath);
    // "host:port" as the file names a server: the host in lower case, an IPv6 address in
    // brackets.
    static QString serverName(const QString& host, quint16 port);

    // The fingerprint trusted for the server; none when it has no line, or the file cannot
    // be believed.
    std::optional<QString> fingerprint(const QString& server) const;
    // Stores the server's line, replacing an earlier one, in one atomic rewrite that keeps
    // every other line, under the lock POP3.INI's writers take; false when nothing could be
    // written.
    bool trust(const QString& server, const QString& fingerprint);
    // Why the file is not believed, and how to mend it, in Japanese; empty when it is
    // believed or missing.
    QString whyNotBelieved() const;

    const QString& path() const { return path_; }

private:
    QString path_;
};
