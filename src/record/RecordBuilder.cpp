#include "record/RecordBuilder.h"

#include <QList>

#include <utility>

namespace {

QByteArrayView lineEnd(QByteArrayView line)
{
    if (line.endsWith("\r\n"))
        return line.last(2);
    if (line.endsWith('\n'))
        return line.last(1);
    return {};
}

// The first `count` words of the line and the blank after them; empty when it has fewer.
QByteArrayView leadingWords(QByteArrayView line, int count)
{
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        at = line.indexOf(' ', at);
        if (at < 0)
            return {};
        ++at;
    }
    return line.first(at);
}

bool isNameOctet(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '-' || c == '_';
}

QByteArray replaceWord(const QByteArray& bytes, const QByteArray& word, QByteArrayView by)
{
    if (word.isEmpty())
        return bytes;
    QByteArray out;
    qsizetype from = 0;
    for (qsizetype at = bytes.indexOf(word); at >= 0; at = bytes.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at > 0 && isNameOctet(bytes[at - 1])) ||
            (end < bytes.size() && isNameOctet(bytes[end])) || at < from)
            continue;
        out += bytes.sliced(from, at - from);
        out.append(by);
        from = end;
    }
    if (from == 0)
        return bytes;
    out += bytes.sliced(from);
    return out;
}

} // namespace

void RecordBuilder::start(SessionRecord header)
{
    header.entries.clear();
    record_ = std::move(header);
    octets_ = 0;
    full_ = false;
    inSasl_ = false;
    atLineStart_ = true;
}

bool RecordBuilder::add(RecordEntry entry)
{
    if (full_)
        return false;
    if (octets_ + entry.bytes.size() > MaxOctets) {
        full_ = true;
        RecordEntry limit;
        limit.kind = RecordEntry::Kind::Limit;
        limit.us = entry.us;
        record_.entries.append(limit);
        return false;
    }
    octets_ += entry.bytes.size();
    record_.entries.append(std::move(entry));
    return true;
}

void RecordBuilder::received(qint64 us, QByteArrayView bytes)
{
    // Once full, nothing more is copied: a retrieval of any size costs no more than before.
    if (bytes.isEmpty() || full_)
        return;
    // The end of an AUTH exchange: a status line of the server's (RFC 5034 section 4).
    for (qsizetype at = 0; at < bytes.size() && inSasl_;) {
        if (atLineStart_) {
            const QByteArrayView rest = bytes.sliced(at);
            if (rest.startsWith("+OK") || rest.startsWith("-ERR"))
                inSasl_ = false;
        }
        const qsizetype end = bytes.indexOf('\n', at);
        atLineStart_ = end >= 0;
        at = end < 0 ? bytes.size() : end + 1;
    }
    if (!inSasl_)
        atLineStart_ = bytes.endsWith('\n');
    RecordEntry entry;
    entry.kind = RecordEntry::Kind::Server;
    entry.us = us;
    entry.bytes = bytes.toByteArray();
    add(std::move(entry));
}

void RecordBuilder::sent(qint64 us, QByteArrayView bytes)
{
    if (bytes.isEmpty() || full_)
        return;
    RecordEntry entry;
    entry.kind = RecordEntry::Kind::Client;
    entry.us = us;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', at);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        entry.bytes += masked(bytes.sliced(at, next - at));
        at = next;
    }
    add(std::move(entry));
}

QByteArray RecordBuilder::masked(QByteArrayView line)
{
    const QByteArrayView end = lineEnd(line);
    const QByteArrayView text = line.first(line.size() - end.size());
    const QByteArrayView mask(SessionRecord::Mask.data(), SessionRecord::Mask.size());
    if (inSasl_) {
        // "*" cancels the exchange (RFC 5034 section 4); every other line answers a challenge.
        if (text == "*")
            return line.toByteArray();
        return mask.toByteArray().append(end);
    }
    const qsizetype blank = text.indexOf(' ');
    const QByteArray word = (blank < 0 ? text : text.first(blank)).toByteArray().toUpper();
    QByteArrayView kept;
    if (word == "PASS")
        kept = leadingWords(text, 1);
    else if (word == "APOP")
        kept = leadingWords(text, 2);
    else if (word == "AUTH") {
        inSasl_ = true;
        kept = leadingWords(text, 2); // the mechanism stays; an initial response does not
    }
    if (kept.isEmpty())
        return line.toByteArray();
    return kept.toByteArray().append(mask).append(end);
}

void RecordBuilder::event(RecordEntry::Kind kind, qint64 us, const QString& text, int number)
{
    RecordEntry entry;
    entry.kind = kind;
    entry.us = us;
    entry.text = text;
    entry.number = number;
    add(std::move(entry));
}

SessionRecord withNamesHidden(SessionRecord record, const QByteArray& user, const QByteArray& host)
{
    auto hide = [&](const QByteArray& bytes) {
        return replaceWord(replaceWord(bytes, host, HiddenHost), user, HiddenUser);
    };
    record.server = QString::fromUtf8(hide(record.server.toUtf8()));
    record.folder.clear(); // a user's folder names the user
    for (RecordEntry& e : record.entries) {
        e.bytes = hide(e.bytes);
        e.text = QString::fromUtf8(hide(e.text.toUtf8()));
    }
    return record;
}
