#pragma once

#include "common/Alarm.h"

#include <utility>

// An alarm that rings only when the test says so.
class FakeAlarm : public Alarm {
public:
    void set(int ms, std::function<void()> ring) override
    {
        armedFor = ms;
        ring_ = std::move(ring);
        ++sets;
    }
    void cancel() override
    {
        armedFor = 0;
        ring_ = {};
    }
    bool armed() const { return bool(ring_); }
    // The time has come: rings if armed.
    void ring()
    {
        if (ring_)
            std::exchange(ring_, {})();
    }

    int armedFor = 0;
    int sets = 0;

private:
    std::function<void()> ring_;
};
