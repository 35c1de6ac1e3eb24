#include "common/QtAlarm.h"

#include "common/EventGate.h"

#include <utility>

QtAlarm::QtAlarm(EventGate& gate) : gate_(gate)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        gate_.deliver([this, generation = generation_] {
            if (generation == generation_ && ring_)
                std::exchange(ring_, {})();
        });
    });
}

void QtAlarm::set(int ms, std::function<void()> ring)
{
    ++generation_;
    ring_ = std::move(ring);
    timer_.start(ms);
}

void QtAlarm::cancel()
{
    ++generation_;
    ring_ = {};
    timer_.stop();
}
