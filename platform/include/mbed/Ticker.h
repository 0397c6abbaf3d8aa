// Ticker (periodic) and Timeout (one-shot): calls from the microsecond ticker's interrupt.
//
// Times given as float seconds become whole microseconds as trunc(t * 1000000.0f), the product
// formed in single precision: pulsewidth 247 us -> 0.000247f s -> 246 us.
#pragma once

#include <cstdint>

#include "Callback.h"
#include "hal.h"

namespace mbed {

using us_timestamp_t = uint64_t;

namespace detail {

// Whole microseconds of a delay given in float seconds.
inline uint64_t seconds_to_us(float seconds) {
    const float us = seconds * 1000000.0f;  // rounded to single precision here
    if (!(us >= 0.0f)) {
        hal::fatal("timer delay is negative or not a number");
    }
    if (!(us < 18446744073709551616.0f)) {
        hal::fatal("timer delay too long for the microsecond ticker");
    }
    return static_cast<uint64_t>(us);
}

// Shared by Ticker and Timeout: one scheduled call of a Callback.
class TimerEvent {
public:
    TimerEvent() {
        _event.fire = &TimerEvent::fire;
        _event.owner = this;
    }
    ~TimerEvent() { detach(); }

    TimerEvent(const TimerEvent&) = delete;
    TimerEvent& operator=(const TimerEvent&) = delete;

    // Cancels the pending call, if any.
    void detach() { hal::event_cancel(_event); }

protected:
    // Replaces whatever schedule this event had: first call `delay_us` from now, then every
    // `period_us` (0: once).
    void schedule(Callback<void()> func, uint64_t delay_us, uint64_t period_us) {
        hal::critical_enter();
        _func = func;
        hal::event_schedule(_event, hal::now_us() + delay_us, period_us);
        hal::critical_exit();
    }

private:
    static void fire(void* owner) { static_cast<TimerEvent*>(owner)->_func(); }

    hal::TimedEvent _event;
    Callback<void()> _func;
};

}  // namespace detail

class Ticker : public detail::TimerEvent {
public:
    // Calls `func` every `t` seconds, the first call `t` after this one. Each call is scheduled
    // at the previous scheduled time plus the period, so latency never accumulates into drift.
    void attach(Callback<void()> func, float t) { attach_us(func, detail::seconds_to_us(t)); }

    template <typename T, typename M>
    void attach(T* object, M method, float t) {
        attach(callback(object, method), t);
    }

    void attach_us(Callback<void()> func, us_timestamp_t period_us) {
        if (period_us < 1) {
            hal::fatal("Ticker period below 1 us");
        }
        schedule(func, period_us, period_us);
    }
};

class Timeout : public detail::TimerEvent {
public:
    // Calls `func` once, `t` seconds from now; attaching again before it fires replaces the
    // pending call. The timeout disarms itself before it calls.
    void attach(Callback<void()> func, float t) { attach_us(func, detail::seconds_to_us(t)); }

    template <typename T, typename M>
    void attach(T* object, M method, float t) {
        attach(callback(object, method), t);
    }

    void attach_us(Callback<void()> func, us_timestamp_t delay_us) { schedule(func, delay_us, 0); }
};

}  // namespace mbed
