#pragma once

#include "common/Alarm.h"

#include <QTimer>

class EventGate;

// An Alarm on Qt's event loop. It rings through the event gate, so it never interrupts a
// handler, a waiting message box included.
class QtAlarm : public Alarm {
public:
    explicit QtAlarm(EventGate& gate);
    void set(int ms, std::function<void()> ring) override;
    void cancel() override;

private:
    EventGate& gate_;
    QTimer timer_;
    std::function<void()> ring_;
    unsigned generation_ = 0; // a ring queued behind a handler is stale once set again
};
