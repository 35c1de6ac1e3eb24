#pragma once

#include <functional>

// A clock that rings once, for waits on the world outside (a server that stops answering).
// Behind an interface so that tests ring it themselves.
class Alarm {
public:
    virtual ~Alarm() = default;
    // Rings once, ms milliseconds from now, unless set again or cancelled first.
    virtual void set(int ms, std::function<void()> ring) = 0;
    virtual void cancel() = 0;
};
