#pragma once

#include <QtGlobal>

#include <chrono>

// How long things take in the world outside (a reply, the pause between two pieces), in
// microseconds from a fixed moment. Behind an interface so that tests move it themselves.
class Clock {
public:
    virtual ~Clock() = default;
    // Never goes back, whatever the system's time of day does.
    virtual qint64 microseconds() const = 0;
};

class SteadyClock : public Clock {
public:
    qint64 microseconds() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
