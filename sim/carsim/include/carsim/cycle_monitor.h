// Control cycles and their overruns as seen on the pins, like a logic analyser on the car.
//
// A start pulse is a rising edge of the camera clock while the start line is high. Each camera
// update shows two passes of 129 clock edges: a clock-only pass, whose edges follow each other
// at once, and the readout pass, which converts a pixel after each of its first 128 edges and
// so lasts at least 128 conversions. The monitor tells the two apart by that length and takes
// the readout pass's start pulse as the start of a control cycle.
//
// A cycle runs from one cycle start to the next. The firmware pads each cycle to its period;
// one in eight cycles is then lengthened by the telemetry frame, whose bytes the main thread
// writes after the padding (they show on the TX line). So a cycle is an overrun when its
// length, less the line time of the serial bytes that started within it, exceeds the period by
// more than the start pulse's jitter: on a real chip the interrupts that come before the camera
// starts (PWM edges, encoder edges) move the start pulse by tens of microseconds either way,
// and the few microseconds of the loop that the firmware does not time add to every cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/board.h"

namespace carsim {

struct CycleTiming {
    uint64_t start_us = 0;   // start pulse of the cycle's readout pass
    uint64_t length_us = 0;  // to the next cycle's start
    uint64_t serial_us = 0;  // line time of the serial bytes started within the cycle
    bool overrun = false;
};

class CycleMonitor {
public:
    struct Pins {
        PinName clk;
        PinName si;
        PinName tx;
    };

    // Listens to the board from now on. `min_readout_us`: a pass that takes at least this long
    // from its first to its last clock edge is a readout pass. `jitter_us`: how much longer than
    // the period a cycle may look on the pins without being an overrun.
    CycleMonitor(vboard::Board& board, Pins pins, uint64_t period_us, uint64_t min_readout_us,
                 uint64_t jitter_us = 0);
    CycleMonitor(const CycleMonitor&) = delete;
    CycleMonitor& operator=(const CycleMonitor&) = delete;

    // Complete cycles so far (the cycle still running is not among them).
    const std::vector<CycleTiming>& cycles() const { return cycles_; }
    int overruns() const { return overruns_; }
    // The longest cycle less its serial time, in microseconds (0 before the first cycle). A
    // padded cycle shows as the period itself: the pins do not show how much of it was work.
    uint64_t longest_cycle_us() const { return longest_cycle_us_; }

private:
    void clock_edge(uint64_t t_us);
    void cycle_start(uint64_t t_us);

    vboard::Board& board_;
    Pins pins_;
    uint64_t period_us_;
    uint64_t min_readout_us_;
    uint64_t jitter_us_;

    bool si_high_ = false;  // the start line's level, from its own changes (asked at every clock)
    bool in_pass_ = false;
    uint64_t pass_start_us_ = 0;
    int pass_edges_ = 0;

    bool have_cycle_ = false;
    uint64_t cycle_start_us_ = 0;
    std::vector<uint64_t> serial_starts_us_;  // bytes since the last cycle start
    uint64_t byte_time_us_ = 0;
    std::vector<CycleTiming> cycles_;
    int overruns_ = 0;
    uint64_t longest_cycle_us_ = 0;
};

}  // namespace carsim
