#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>

// One HTTP/1.1 request (RFC 9112) read from bytes that come in pieces, within fixed bounds:
// a request larger than them is refused with its status, never buffered.
class HttpRequest {
public:
    static constexpr qsizetype MaxHead = 16 * 1024;  // request line and header fields
    static constexpr qsizetype MaxBody = 256 * 1024; // a message written on the page
    static constexpr int MaxFields = 64;

    enum class Progress { NeedMore, Complete, Failed };

    // Takes the next bytes; once Complete or Failed, further bytes are ignored.
    Progress feed(QByteArrayView bytes);
    // For Failed: 400, 413, 431 or 501.
    int failure() const { return failure_; }

    const QByteArray& method() const { return method_; }
    const QByteArray& path() const { return path_; }   // without the query
    const QByteArray& query() const { return query_; } // after "?", still percent-encoded
    // A header field by its name in lower case; empty when absent.
    QByteArray field(const QByteArray& name) const { return fields_.value(name); }
    const QByteArray& body() const { return body_; }

private:
    Progress fail(int status);
    Progress parseHead(QByteArrayView head);

    QByteArray buffer_;
    Progress progress_ = Progress::NeedMore;
    bool headDone_ = false;
    qsizetype bodyLength_ = 0;
    int failure_ = 0;
    QByteArray method_;
    QByteArray path_;
    QByteArray query_;
    QMap<QByteArray, QByteArray> fields_;
    QByteArray body_;
};
