// A stopwatch on the microsecond ticker.
#pragma once

#include <cstdint>

#include "hal.h"

namespace mbed {

class Timer {
public:
    // A new timer is stopped with zero elapsed time.
    Timer() = default;

    void start() {
        if (!_running) {
            _start_us = hal::now_us();
            _running = true;
        }
    }

    void stop() {
        if (_running) {
            _elapsed_us += hal::now_us() - _start_us;
            _running = false;
        }
    }

    // Zero elapsed time; a running timer keeps running.
    void reset() {
        _elapsed_us = 0;
        _start_us = hal::now_us();
    }

    uint64_t read_high_resolution_us() const {
        return _elapsed_us + (_running ? hal::now_us() - _start_us : 0);
    }
    int read_us() const { return static_cast<int>(read_high_resolution_us()); }
    // Milliseconds, truncated.
    int read_ms() const { return static_cast<int>(read_high_resolution_us() / 1000u); }
    float read() const { return static_cast<float>(read_high_resolution_us()) / 1000000.0f; }
    operator float() const { return read(); }

private:
    uint64_t _start_us = 0;
    uint64_t _elapsed_us = 0;
    bool _running = false;
};

}  // namespace mbed
