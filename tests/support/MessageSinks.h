#pragma once

#include "protocol/MessageSink.h"

#include <QByteArray>

using namespace Qt::StringLiterals;

// Keeps the body in memory: what a file would hold, without the disk.
class MemorySink : public MessageSink {
public:
    bool append(QByteArrayView octets) override
    {
        ++appends;
        data.append(octets);
        return true;
    }
    QString error() const override { return {}; }

    QByteArray data;
    int appends = 0; // the first, empty, one included
};

// Takes `room` octets, then fails every append, as a disk that fills up.
class FailAfter : public MemorySink {
public:
    explicit FailAfter(qsizetype room) : room_(room) {}
    bool append(QByteArrayView octets) override
    {
        if (data.size() + octets.size() > room_) {
            ++failures;
            return false;
        }
        return MemorySink::append(octets);
    }
    QString error() const override { return u"no room"_s; }

    int failures = 0;

private:
    qsizetype room_;
};
