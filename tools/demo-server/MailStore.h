#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The messages the demo server hands out, shared by every account and connection of one
// server run. Nothing is ever written back to the files the messages came from.
class MailStore {
public:
    struct Message {
        QByteArray octets; // as sent on the wire before byte-stuffing: CR LF line ends
        QByteArray uid;    // RFC 1939 section 7: 1 to 70 characters from 0x21 to 0x7E
        QString origin;    // file name, for the log
    };

    // The sample mailbox built into the executable.
    static MailStore builtIn();
    // Every *.eml file of a folder, in name order; nullopt with a reason when the folder
    // or one of its files cannot be read.
    static std::optional<MailStore> fromDirectory(const QString& path, QString* error);
    // Builds a store from messages in memory (tests, and the two loaders above).
    static MailStore fromMessages(const QList<QPair<QString, QByteArray>>& messages);

    // RFC 1939 section 3 wants CR LF after every line: a bare LF gets its CR, and a last
    // line without a line end gets one, so that sizes match what is sent.
    static QByteArray withCrLfLineEnds(const QByteArray& bytes);

    qsizetype count() const { return messages_.size(); }
    const Message& at(qsizetype index) const { return messages_.at(index); }

private:
    QList<Message> messages_;
};
