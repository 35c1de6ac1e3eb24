#include "common/EventGate.h"

EventGate::Scope::Scope(EventGate& gate) : gate_(gate)
{
    ++gate_.depth_;
}

EventGate::Scope::~Scope()
{
    if (--gate_.depth_ == 0)
        gate_.drain();
}

void EventGate::deliver(std::function<void()> event)
{
    queued_.push_back(std::move(event));
    if (!busy())
        drain();
}

void EventGate::drain()
{
    if (draining_)
        return;
    draining_ = true;
    while (!queued_.empty() && !busy()) {
        auto event = std::move(queued_.front());
        queued_.pop_front();
        Scope scope(*this);
        event();
    }
    draining_ = false;
}
