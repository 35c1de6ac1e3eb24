#include "HttpRequest.h"

#include "common/Decimal.h"

HttpRequest::Progress HttpRequest::fail(int status)
{
    failure_ = status;
    buffer_.clear();
    return progress_ = Progress::Failed;
}

HttpRequest::Progress HttpRequest::feed(QByteArrayView bytes)
{
    if (progress_ != Progress::NeedMore)
        return progress_;
    if (!headDone_) {
        buffer_ += bytes;
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return buffer_.size() > MaxHead ? fail(431) : Progress::NeedMore;
        if (end > MaxHead)
            return fail(431);
        if (parseHead(QByteArrayView(buffer_).first(end)) == Progress::Failed)
            return progress_;
        headDone_ = true;
        body_ = buffer_.mid(end + 4);
        buffer_.clear();
    } else {
        body_ += bytes;
    }
    if (body_.size() < bodyLength_)
        return Progress::NeedMore;
    // Anything after the body would be a second request: one request a connection.
    body_.truncate(bodyLength_);
    return progress_ = Progress::Complete;
}

HttpRequest::Progress HttpRequest::parseHead(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return fail(400);
    method_ = requestLine[0];
    const QByteArray& target = requestLine[1];
    if (!target.startsWith('/'))
        return fail(400);
    const qsizetype question = target.indexOf('?');
    path_ = question < 0 ? target : target.left(question);
    query_ = question < 0 ? QByteArray() : target.mid(question + 1);
    if (lines.size() - 1 > MaxFields)
        return fail(431);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // RFC 9112 section 5: no blank before the colon; obsolete line folding is refused.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' ||
            line.left(colon).contains(' '))
            return fail(400);
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Two Host or Content-Length fields could be read two ways (RFC 9110 section 7.2).
        if ((name == "host" || name == "content-length") && fields_.contains(name))
            return fail(400);
        fields_.insert(name, fields_.contains(name) ? fields_[name] + ", " + value : value);
    }
    if (!fields_.contains("host"))
        return fail(400);
    if (fields_.contains("transfer-encoding"))
        return fail(501);
    if (fields_.contains("content-length")) {
        const QByteArray length = fields_.value("content-length");
        if (!isDecimal(length))
            return fail(400);
        const std::optional<qint64> value = parseDecimal(length, MaxBody + 1);
        if (!value || *value > MaxBody)
            return fail(413);
        bodyLength_ = qsizetype(*value);
    }
    return Progress::NeedMore;
}
