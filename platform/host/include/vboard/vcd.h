// Value change dump of chosen pins, for GTKWave or PulseView.
//
// Times are in nanoseconds: a serial TX line is drawn bit by bit at its true bit times (8.68 us
// at 115200 baud: start bit, 8 data bits LSB first, stop bit), and the emulated chip's edges at
// their own times (a camera clock pulse of a few hundred ns). The host build's pin changes land
// on whole microseconds.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "vboard/board.h"

namespace vboard {

struct VcdSignal {
    PinName pin;
    std::string name;  // empty: the pin's name ("PTC2")
};

class VcdRecorder {
public:
    // Starts listening to the board. Changes before `from_us` only set the initial levels;
    // changes after `to_us` are dropped.
    VcdRecorder(Board& board, std::vector<VcdSignal> signals, uint64_t from_us = 0,
                uint64_t to_us = std::numeric_limits<uint64_t>::max());

    void write(std::ostream& out) const;
    // Returns false and says why in `error` if the file cannot be written.
    bool write_file(const std::string& path, std::string* error) const;

private:
    struct Change {
        uint64_t time_ns;
        uint32_t signal;
        uint8_t level;
    };

    void record(uint32_t signal, uint64_t time_ns, uint8_t level);
    void record_serial_byte(uint32_t signal, const SerialByte& byte);

    std::vector<VcdSignal> signals_;
    std::vector<uint8_t> initial_;
    std::vector<uint8_t> last_;
    uint64_t from_ns_;
    uint64_t to_ns_;
    std::vector<Change> changes_;
};

}  // namespace vboard
