#pragma once

#include <deque>
#include <functional>

// The window's handlers must never be re-entered: a modal box or dialog opened by a
// handler runs a nested event loop, and a socket event arriving then must wait until the
// handler has finished. Every handler runs inside a Scope; outside events go through
// deliver(), which runs them at once when no handler is running and queues them otherwise.
// Queued events run in order as soon as the outermost Scope ends.
class EventGate {
public:
    class Scope {
    public:
        explicit Scope(EventGate& gate);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        EventGate& gate_;
    };

    void deliver(std::function<void()> event);
    bool busy() const { return depth_ > 0; }

private:
    void drain();

    int depth_ = 0;
    bool draining_ = false;
    std::deque<std::function<void()>> queued_;
};
