/*
 * Measures the length and work time of control cycles from the board's pin changes and serial
 * bytes. Rising clock edges go to clock_edge, which recognises a complete camera pass and hands
 * its start time to cycle_start; two successive starts make one record. Serial byte times queue up
 * in between, and cycle_start takes them off as it closes a record, so that sending time does not
 * count as work.
 */
#include "carsim/cycle_monitor.h"

#include <algorithm>

#include "vboard/costs.h"

namespace carsim {

namespace {

// Clock edges of one pass: the start pulse's edge and one after each of the 128 pixels.
constexpr int kEdgesPerPass = 129;

}  // namespace

// The handlers capture this, so the monitor must stay at one address while the board can still
// call them.
CycleMonitor::CycleMonitor(vboard::Board& board, Pins pins, uint64_t period_us,
                           uint64_t min_readout_us, uint64_t jitter_us)
    : board_(board),
      pins_(pins),
      period_us_(period_us),
      min_readout_us_(min_readout_us),
      jitter_us_(jitter_us),
      si_high_(board.level(pins.si) == 1) {
    board_.on_pin_change(pins_.si, [this](const vboard::PinChange& c) { si_high_ = c.level == 1; });
    board_.on_pin_change(pins_.clk, [this](const vboard::PinChange& c) {
        if (c.level == 1) {
            clock_edge(c.time_us);
        }
    });
    board_.on_serial_byte([this](const vboard::SerialByte& b) {
        if (b.tx == pins_.tx) {
            serial_starts_us_.push_back(b.time_us);
            byte_time_us_ = vboard::serial_byte_time_us(b.baud);
        }
    });
}

void CycleMonitor::clock_edge(uint64_t t_us) {
    if (si_high_) {
        in_pass_ = true;
        pass_start_us_ = t_us;
        pass_edges_ = 1;
        return;
    }
    if (!in_pass_) {
        return;
    }
    if (++pass_edges_ == kEdgesPerPass) {
        in_pass_ = false;
        // The pass is judged at its last edge but dated from its first; one quicker than
        // min_readout_us_ starts no cycle.
        if (t_us - pass_start_us_ >= min_readout_us_) {
            cycle_start(pass_start_us_);
        }
    }
}

void CycleMonitor::cycle_start(uint64_t t_us) {
    if (have_cycle_) {
        CycleTiming c;
        c.start_us = cycle_start_us_;
        c.length_us = t_us - cycle_start_us_;
        size_t used = 0;
        for (uint64_t byte_us : serial_starts_us_) {
            // This runs at the end of a pass, so bytes sent since its first edge are already
            // queued; they stay for the next record.
            if (byte_us >= t_us) {
                break;
            }
            ++used;
            if (byte_us >= cycle_start_us_) {
                c.serial_us += byte_time_us_;
            }
        }
        serial_starts_us_.erase(serial_starts_us_.begin(),
                                serial_starts_us_.begin() + static_cast<std::ptrdiff_t>(used));
        // The min keeps the unsigned subtraction from wrapping. With a 20000 us period and 100 us
        // of jitter, 20100 us of work passes and 20101 is an overrun.
        const uint64_t work_us = c.length_us - std::min(c.length_us, c.serial_us);
        longest_cycle_us_ = std::max(longest_cycle_us_, work_us);
        c.overrun = work_us > period_us_ + jitter_us_;
        overruns_ += c.overrun ? 1 : 0;
        cycles_.push_back(c);
    } else {
        // Bytes before the first cycle (the start-up text) belong to no cycle.
        serial_starts_us_.erase(
            serial_starts_us_.begin(),
            std::lower_bound(serial_starts_us_.begin(), serial_starts_us_.end(), t_us));
    }
    have_cycle_ = true;
    cycle_start_us_ = t_us;
}

}  // namespace carsim
