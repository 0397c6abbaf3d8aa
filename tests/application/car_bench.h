// A test bench around the virtual board for the car's application: a line-scan sensor that
// follows the camera's CLK and SI pins, a keypad on its analog pin, and readers of the pin and
// serial traces.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "Image.h"
#include "mbed.h"
#include "vboard/board.h"

namespace app_test {

// The car's pins.
constexpr PinName kCameraAout = PTB3;
constexpr PinName kCameraClk = PTA26;
constexpr PinName kCameraSi = PTA27;
constexpr PinName kKeypad = PTB5;
constexpr PinName kBluetoothTx = PTC4;
constexpr PinName kServo = PTB18;
constexpr PinName kMotorLeft0 = PTC2;
constexpr PinName kMotorLeft1 = PTC5;
constexpr PinName kMotorRight0 = PTC8;
constexpr PinName kMotorRight1 = PTC12;

// Keypad readings: no key, and a reading in each key's band.
constexpr uint16_t kNoKey = 65535;
constexpr uint16_t kKeyS1 = 0;
constexpr uint16_t kKeyS6 = 130 * 256;

// Default conversion time of the board, microseconds.
constexpr uint32_t kAdcUs = vboard::Costs{}.adc_conversion_us;

// A dark line across the track: `width` pixels from `first`, `contrast` below the floor.
struct Stripe {
    uint32_t first;
    uint32_t width;
    uint16_t contrast;
};

// A bright floor with dark stripes.
inline rovik::Image track(uint16_t floor, std::initializer_list<Stripe> stripes) {
    rovik::Image image;
    image.data.fill(floor);
    for (const Stripe& s : stripes) {
        for (uint32_t i = s.first; i < s.first + s.width && i < rovik::Image::size; ++i) {
            image[i] = static_cast<uint16_t>(floor - s.contrast);
        }
    }
    return image;
}

// The 128-pixel sensor on the camera pins. A start pulse is SI high at a CLK rising edge; it
// begins a pass, and after the (j+1)-th rising edge of the pass pixel j is on the analog output
// (128 and above: past the last pixel). Passes are numbered from 0 in the order they start.
class LineScanSensor {
public:
    // What the analog output carries for pixel `pixel` of pass `pass`.
    using Scene = std::function<uint16_t(uint32_t pass, uint32_t pixel)>;
    // Time of one conversion, microseconds; without it every conversion takes the board's
    // conversion time as it was when the sensor was attached.
    using ConversionCost = std::function<uint32_t(uint32_t pass, uint32_t pixel)>;

    struct Conversion {
        uint64_t time_us;
        uint32_t pass;
        uint32_t pixel;
    };

    static constexpr uint32_t kNoPass = 0xFFFFFFFFu;

    LineScanSensor(vboard::Board& board, Scene scene, ConversionCost cost = nullptr)
        : board_(board),
          scene_(std::move(scene)),
          cost_(std::move(cost)),
          default_us_(board.costs().adc_conversion_us) {
        board_.on_pin_change(kCameraClk, [this](const vboard::PinChange& c) {
            if (c.level != 1) {
                return;
            }
            if (board_.level(kCameraSi) == 1) {
                pass_ = pass_ == kNoPass ? 0 : pass_ + 1;
                pixel_ = 0;
            } else if (pass_ != kNoPass) {
                ++pixel_;
            }
        });
        board_.set_analog_source(kCameraAout, [this](uint64_t t_us) -> uint16_t {
            conversions_.push_back(Conversion{t_us, pass_, pixel_});
            vboard::Costs costs = board_.costs();
            costs.adc_conversion_us = cost_ ? cost_(pass_, pixel_) : default_us_;
            board_.set_costs(costs);
            if (pass_ == kNoPass || pixel_ >= rovik::Image::size) {
                return 0;
            }
            return scene_(pass_, pixel_);
        });
    }

    const std::vector<Conversion>& conversions() const { return conversions_; }

private:
    vboard::Board& board_;
    Scene scene_;
    ConversionCost cost_;
    uint32_t default_us_;
    uint32_t pass_ = kNoPass;
    uint32_t pixel_ = 0;
    std::vector<Conversion> conversions_;
};

// In a run of the car's firmware: pass 0 and 1 are the start-up scan (clock-only pass, readout
// pass), cycle k (from 1) takes passes 2k and 2k + 1.
constexpr uint32_t readout_pass(uint32_t cycle) {
    return 2 * cycle + 1;
}

// The scene of a firmware run: `startup` for the start-up scan, then `cycles[k - 1]` in cycle
// k, the last one repeated.
inline LineScanSensor::Scene scans(rovik::Image startup, std::vector<rovik::Image> cycles) {
    return [startup, cycles](uint32_t pass, uint32_t pixel) -> uint16_t {
        const uint32_t cycle = pass / 2;
        if (cycle == 0 || cycles.empty()) {
            return startup[pixel];
        }
        const size_t index = cycle - 1 < cycles.size() ? cycle - 1 : cycles.size() - 1;
        return cycles[index].data[pixel];
    };
}

// The keypad's resistor ladder: the reading the firmware gets at its k-th keypad conversion
// (k from 1, one per control cycle), and optionally what that conversion costs (else the
// board's conversion time as it was when the keypad was attached).
class Keypad {
public:
    using Reading = std::function<uint16_t(uint32_t cycle)>;
    using Cost = std::function<uint32_t(uint32_t cycle)>;

    Keypad(vboard::Board& board, Reading reading, Cost cost = nullptr)
        : board_(board),
          reading_(std::move(reading)),
          cost_(std::move(cost)),
          default_us_(board.costs().adc_conversion_us) {
        board_.set_analog_source(kKeypad, [this](uint64_t t_us) -> uint16_t {
            times_.push_back(t_us);
            const uint32_t cycle = static_cast<uint32_t>(times_.size());
            vboard::Costs costs = board_.costs();
            costs.adc_conversion_us = cost_ ? cost_(cycle) : default_us_;
            board_.set_costs(costs);
            return reading_(cycle);
        });
    }

    // Start of each keypad conversion: the start of each control cycle.
    const std::vector<uint64_t>& times() const { return times_; }

private:
    vboard::Board& board_;
    Reading reading_;
    Cost cost_;
    uint32_t default_us_;
    std::vector<uint64_t> times_;
};

// A high phase of a pin: [rise, fall).
struct HighPhase {
    uint64_t rise_us;
    uint64_t fall_us;  // 0 while still high
};

inline std::vector<HighPhase> high_phases(const vboard::Board& board, PinName pin) {
    std::vector<HighPhase> out;
    for (const vboard::PinChange& c : board.pin_changes(pin)) {
        if (c.level == 1) {
            out.push_back(HighPhase{c.time_us, 0});
        } else if (!out.empty()) {
            out.back().fall_us = c.time_us;
        }
    }
    return out;
}

// One camera pass read back from the trace of CLK and SI: from a rising edge of SI to the next.
struct PassTrace {
    uint32_t clk_rising_edges = 0;
    // Rising edges of CLK while SI is high: 1 when the start pulse spans exactly the first.
    uint32_t edges_with_si_high = 0;
    bool first_edge_inside_start_pulse = false;  // SI still high at CLK's first rising edge
    uint64_t si_rise_us = 0;
    uint64_t last_clk_fall_us = 0;
    int clk_level_at_end = -1;
    int si_level_at_end = -1;
};

// Splits the recorded changes of CLK and SI (in the order they happened) into passes, each from
// a rising edge of SI to the next: a second start pulse inside a pass shows as an extra pass.
inline std::vector<PassTrace> camera_passes(const vboard::Board& board) {
    std::vector<PassTrace> passes;
    int clk = 0;
    int si = 0;
    for (const vboard::PinChange& c : board.pin_changes()) {
        if (c.pin == kCameraSi) {
            si = c.level;
            if (c.level == 1) {
                passes.push_back(PassTrace{});
                passes.back().si_rise_us = c.time_us;
            }
        } else if (c.pin == kCameraClk) {
            clk = c.level;
            if (!passes.empty()) {
                PassTrace& p = passes.back();
                if (c.level == 1) {
                    if (p.clk_rising_edges == 0) {
                        p.first_edge_inside_start_pulse = si == 1;
                    }
                    ++p.clk_rising_edges;
                    if (si == 1) {
                        ++p.edges_with_si_high;
                    }
                } else {
                    p.last_clk_fall_us = c.time_us;
                }
            }
        } else {
            continue;
        }
        if (!passes.empty()) {
            passes.back().clk_level_at_end = clk;
            passes.back().si_level_at_end = si;
        }
    }
    return passes;
}

}  // namespace app_test
