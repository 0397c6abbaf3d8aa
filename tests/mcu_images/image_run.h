// One bare-metal image on the emulated K66F on a board without the car's world: what it printed
// on its UARTs, every edge the chip drove with its exact time, and how the run ended.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mcu/emulated_mcu.h"
#include "vboard/board.h"

namespace mcu_images {

using mcu::Picos;
constexpr Picos kUs = mcu::kPicosPerUs;
constexpr Picos kMs = 1000 * kUs;

struct Edge {
    PinName pin;
    int level;
    Picos t;
};

class ImageRun {
public:
    // Loads images/<name>.elf; a test fails at once if it cannot.
    explicit ImageRun(const std::string& name) {
        std::string error;
        loaded_ = chip_.load(std::string(MCU_IMAGE_DIR) + "/" + name + ".elf", &error);
        EXPECT_TRUE(loaded_) << error;
        chip_.on_drive([this](PinName pin, int level, Picos t) {
            edges_.push_back({pin, level, t});
        });
    }

    vboard::Board& board() { return board_; }
    mcu::EmulatedMcu& chip() { return chip_; }

    // Runs until the image exits (semihosting) or `seconds` of emulated time have passed;
    // true when it exited.
    bool run(double seconds) {
        if (!loaded_) {
            return false;
        }
        if (!booted_) {
            tick_.every(100, 100);  // the board looks at the exit condition every 100 us
            board_.boot(chip_);
            booted_ = true;
        }
        const mcu::Machine& m = chip_.machine();
        board_.run_until([&m] { return m.exit_status().has_value(); },
                         board_.now_us() + static_cast<uint64_t>(std::llround(seconds * 1e6)));
        return m.exit_status().has_value();
    }

    // The run's failure ("" while it has not failed).
    std::string failure() const { return board_.halted() ? board_.fatal_message() : ""; }
    int exit_status() const { return chip_.machine().exit_status().value_or(-1); }

    // What UART `n` sent ("" if nothing).
    std::string uart(int n) const {
        for (const mcu::EmulatedMcu::UartStream& u : chip_.uarts()) {
            if (u.uart == n) {
                return u.bytes;
            }
        }
        return "";
    }

    // The chip's drive changes at `pin` (level and exact time), in order.
    std::vector<Edge> edges(PinName pin) const {
        std::vector<Edge> out;
        for (const Edge& e : edges_) {
            if (e.pin == pin && (out.empty() || out.back().level != e.level)) {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    vboard::Board board_;
    mcu::EmulatedMcu chip_{board_};
    vboard::Event tick_{board_, [] {}};
    std::vector<Edge> edges_;
    bool loaded_ = false;
    bool booted_ = false;
};

// Times of the rising edges at `pin` from `edges` (picoseconds).
inline std::vector<Picos> rising(const std::vector<Edge>& edges) {
    std::vector<Picos> t;
    for (const Edge& e : edges) {
        if (e.level == 1) {
            t.push_back(e.t);
        }
    }
    return t;
}

}  // namespace mcu_images
