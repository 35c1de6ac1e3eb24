#pragma once

#include "message/HeaderField.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class MessageSink;

// A stored message as the three views of the message window show it. GMime reads the MIME
// structure; this class turns its tree into plain lists and decodes a part only when asked,
// so that a message of any size costs its octets once and a chosen part a bounded amount.
// Malformed mail is read as far as it goes, and notes() says what was wrong. No widgets.
class MessageModel {
public:
    enum class Kind { Multipart, Message, Text, Image, Other };

    // One node of the MIME tree, in document order: a part's children follow it.
    struct Part {
        int parent = -1; // index in parts(); -1 for the top
        int depth = 0;
        QString number;           // "" for the top, then "1", "2", "2.1", ... as in IMAP
        QString type;             // type/subtype as Content-Type names it
        QString charset;          // its charset parameter; empty when none
        QString transferEncoding; // Content-Transfer-Encoding as sent; empty when none
        QString fileName;         // decoded; empty when none
        Kind kind = Kind::Other;
        qint64 size = 0;  // a leaf: its body as stored; a container: the sum of its leaves
        int children = 0; // parts directly inside
        QList<HeaderField> headers;
        QStringList notes; // what is wrong with this part
    };

    // What the 構造 view shows of a chosen part.
    struct Content {
        QString text;           // Text: the body in its charset; a container: what it holds
        QByteArray image;       // Image: the decoded octets, for a picture to be made of
        qint64 decodedSize = 0; // all octets once the transfer encoding is undone
        bool cut = false;       // the part holds more than text or image shows
        QStringList notes;
    };

    struct Limits {
        qint64 text = 1024 * 1024;       // decoded octets turned into text
        qint64 image = 32 * 1024 * 1024; // decoded octets kept for a picture
    };

    // The octets are copied once; the model keeps them for the 原文 view and for GMime.
    explicit MessageModel(QByteArrayView octets);
    // A regular file only, read without blocking; fileError() says why one could not be.
    static MessageModel fromFile(const QString& path);
    ~MessageModel();
    MessageModel(MessageModel&& other) noexcept;
    MessageModel& operator=(MessageModel&& other) noexcept;
    MessageModel(const MessageModel&) = delete;
    MessageModel& operator=(const MessageModel&) = delete;

    QString fileError() const;
    QByteArrayView octets() const;
    const QList<HeaderField>& headers() const; // the message's own fields, in order
    const QList<Part>& parts() const;
    const QStringList& notes() const; // what was wrong with the message as a whole

    Content content(int index, const Limits& limits) const;
    Content content(int index) const { return content(index, Limits()); }
    // The decoded octets of a leaf part, whole, written in pieces; false when the sink fails
    // (its error() says why) or the part is a container.
    bool save(int index, MessageSink& sink) const;

    // The largest file fromFile reads.
    static constexpr qint64 largestFile = qint64(1) << 30;

private:
    struct Private;
    MessageModel();
    std::unique_ptr<Private> d_;
};
