/*
 * Records level changes of chosen board pins and writes them as a VCD waveform. The constructor
 * takes each pin's starting level and registers callbacks that hold the recorder's address, so it
 * must stay in place while the board can call them. Pin changes and decoded serial bytes both go
 * through one filter that drops repeats and applies the time window. Writing leaves the recording
 * untouched, so it can be repeated.
 */
#include <algorithm>
#include <fstream>
#include <ostream>

#include "vboard/vcd.h"

namespace vboard {

namespace {

constexpr uint64_t kNsPerUs = 1000;

// Saturates instead of wrapping, so a huge end time means no end.
uint64_t to_ns(uint64_t us) {
    return us > std::numeric_limits<uint64_t>::max() / kNsPerUs
               ? std::numeric_limits<uint64_t>::max()
               : us * kNsPerUs;
}

// Short printable identifier of signal `index`: "!", "\"", ... then two characters.
std::string identifier(uint32_t index) {
    // Digits are base 94 from '!' to '~', least significant first: index 93 gives "~", index 94
    // gives "!" followed by a double quote.
    constexpr uint32_t kFirst = 33;
    constexpr uint32_t kCount = 94;
    std::string id;
    do {
        id += static_cast<char>(kFirst + index % kCount);
        index /= kCount;
    } while (index != 0);
    return id;
}

// Whitespace would end the name inside a $var line, and '$' introduces VCD keywords.
std::string sanitized(std::string name) {
    for (char& c : name) {
        if (c == ' ' || c == '\t' || c == '$') {
            c = '_';
        }
    }
    return name;
}

}  // namespace

VcdRecorder::VcdRecorder(Board& board, std::vector<VcdSignal> signals, uint64_t from_us,
                         uint64_t to_us)
    : signals_(std::move(signals)), from_ns_(to_ns(from_us)), to_ns_(to_ns(to_us)) {
    for (uint32_t i = 0; i < signals_.size(); ++i) {
        VcdSignal& s = signals_[i];
        if (s.name.empty()) {
            s.name = pin_name(s.pin);
        }
        s.name = sanitized(s.name);
        const auto level = static_cast<uint8_t>(board.level(s.pin));
        initial_.push_back(level);
        last_.push_back(level);
        board.on_pin_change(s.pin,
                            [this, i](const PinChange& c) { record(i, c.time_ns, c.level); });
    }
    board.on_serial_byte([this](const SerialByte& byte) {
        for (uint32_t i = 0; i < signals_.size(); ++i) {
            if (signals_[i].pin == byte.tx) {
                record_serial_byte(i, byte);
            }
        }
    });
}

void VcdRecorder::record(uint32_t signal, uint64_t time_ns, uint8_t level) {
    if (last_[signal] == level) {
        return;
    }
    // Updated outside the window too, so repeats are judged against the true previous level.
    last_[signal] = level;
    if (time_ns < from_ns_) {
        // Changes before the window only move the level that $dumpvars reports at its start.
        initial_[signal] = level;
    } else if (time_ns <= to_ns_) {
        changes_.push_back({time_ns, signal, level});
    }
}

void VcdRecorder::record_serial_byte(uint32_t signal, const SerialByte& byte) {
    const uint64_t start_ns = byte.time_ns;
    // Start bit, 8 data bits LSB first, stop bit; bit k starts k bit times after the start.
    for (uint32_t k = 0; k < 10; ++k) {
        uint8_t level = 1;
        if (k == 0) {
            level = 0;
        } else if (k <= 8) {
            level = (byte.value >> (k - 1)) & 1u;
        }
        // Rounds picoseconds to the nearest nanosecond from the frame start, so errors don't add
        // up: with bit_ps 104166667, bit 3 lands at 312500, not 3 * 104167 = 312501.
        const uint64_t offset_ns = (k * byte.bit_ps + 500u) / 1000u;
        record(signal, start_ns + offset_ns, level);
    }
}

void VcdRecorder::write(std::ostream& out) const {
    out << "$comment pin trace of the virtual board $end\n";
    out << "$timescale 1ns $end\n";
    out << "$scope module board $end\n";
    for (uint32_t i = 0; i < signals_.size(); ++i) {
        out << "$var wire 1 " << identifier(i) << ' ' << signals_[i].name << " $end\n";
    }
    out << "$upscope $end\n";
    out << "$enddefinitions $end\n";
    out << '#' << from_ns_ << "\n$dumpvars\n";
    for (uint32_t i = 0; i < signals_.size(); ++i) {
        out << static_cast<int>(initial_[i]) << identifier(i) << '\n';
    }
    out << "$end\n";

    std::vector<Change> sorted = changes_;
    // A serial byte records its whole frame at once, so later entries can have earlier times.
    // Stability keeps same-time changes in recorded order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Change& a, const Change& b) { return a.time_ns < b.time_ns; });
    // Changes exactly at the window start need no second timestamp.
    uint64_t last_time = from_ns_;
    for (const Change& c : sorted) {
        if (c.time_ns != last_time) {
            out << '#' << c.time_ns << '\n';
            last_time = c.time_ns;
        }
        out << static_cast<int>(c.level) << identifier(c.signal) << '\n';
    }
}

bool VcdRecorder::write_file(const std::string& path, std::string* error) const {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        if (error != nullptr) {
            *error = "cannot open " + path + " for writing";
        }
        return false;
    }
    write(out);
    // Forces buffered data out so that a late write error shows in the check below.
    out.flush();
    if (!out) {
        if (error != nullptr) {
            *error = "cannot write " + path;
        }
        return false;
    }
    return true;
}

}  // namespace vboard
