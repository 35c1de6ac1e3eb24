#pragma once

#include "common/Clock.h"

// A clock that moves only when the test moves it.
class FakeClock : public Clock {
public:
    qint64 microseconds() const override { return now; }
    void advanceMs(qint64 ms) { now += ms * 1000; }

    qint64 now = 0;
};
