// The line-scan camera: a 128 x 1 pixel sensor on three pins (start pulse SI, clock CLK, analog
// output AOUT), and the optics that decide what each pixel sees.
//
// Sensor timing, as the pins drive it:
//  - a start pulse is a rising edge of CLK while SI is high; it starts a readout and a new
//    integration period;
//  - the pixels' integrators are held in reset for the first 18 clocks after a start pulse:
//    charge integrates from the 18th rising edge after the start pulse's own edge until the
//    next start pulse (none if fewer clocks came);
//  - the readout after a start pulse shows the integration period that this start pulse ended:
//    each pixel's charge is its light times that period's length;
//  - pixel j's value is on AOUT after rising edge j + 1 (the start pulse's edge is edge 1) until
//    the next rising edge; after the 129th edge the output is off (reads 0);
//  - values saturate at 65535 (the ADC's full scale) and carry seeded Gaussian noise.
// The 128 values of a readout are computed once, at its first conversion.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "mbed/PinNames.h"
#include "simworld/car_description.h"
#include "simworld/noise.h"
#include "simworld/pose.h"
#include "simworld/scene_faults.h"
#include "simworld/timing_checks.h"
#include "simworld/track.h"
#include "vboard/board.h"

namespace sim {

class CameraSensor {
public:
    static constexpr int kPixels = 128;
    static constexpr int kResetClocks = 18;

    struct Pins {
        PinName si;
        PinName clk;
        PinName aout;
    };

    // Fills light[0..127] with each pixel's signal in counts per microsecond of integration,
    // averaged over the integration period from `t0_us` to `t1_us`.
    using Scene = std::function<void(uint64_t t0_us, uint64_t t1_us, float* light)>;

    // Attaches to the pins: listens to SI and CLK, and is the analog source of AOUT. With
    // `timing`, the sensor's datasheet checks get the same SI and CLK edges from the sensor's
    // own listeners (the camera clock is the densest pin the world watches).
    CameraSensor(vboard::Board& board, const Pins& pins, Scene scene, double dark_counts,
                 double noise_lsb, uint64_t seed, timing::CameraTiming* timing = nullptr);
    CameraSensor(const CameraSensor&) = delete;
    CameraSensor& operator=(const CameraSensor&) = delete;

    // Faults of the sensor and its cable: from `t_us` on every conversion reads `value`.
    void stick_at(uint64_t t_us, uint16_t value) {
        stuck_us_ = t_us;
        stuck_value_ = value;
    }
    // Out of its socket from `from_us` until `until_us`: no charge integrates and every
    // conversion reads 0; back in, it integrates again from the 18th clock after a start pulse.
    void unplug(uint64_t from_us, uint64_t until_us) {
        unplugged_from_us_ = from_us;
        unplugged_until_us_ = until_us;
    }

    // Called at the first conversion after a start pulse (so once per readout pass, never for
    // a pass that converts nothing), with the start pulse's time.
    void on_readout(std::function<void(uint64_t start_pulse_us)> listener) {
        readout_listener_ = std::move(listener);
    }

    uint64_t start_pulses() const { return start_pulses_; }
    // The readout being clocked out: its integration period and its values.
    uint64_t integration_us() const { return pending_t1_ - pending_t0_; }
    const std::array<uint16_t, kPixels>& frame();

private:
    timing::CameraTiming* timing_;
    void on_si(const vboard::PinChange& change);
    void on_clk_rise(const vboard::PinChange& change);
    uint16_t convert(uint64_t t_us);
    void compute_frame();

    Scene scene_;
    double dark_counts_;
    double noise_lsb_;
    Random random_;
    std::function<void(uint64_t)> readout_listener_;

    bool si_high_ = false;
    int edges_ = -1;  // rising edges since the last start pulse, its own included; -1: none yet
    bool integrating_ = false;
    uint64_t integration_start_us_ = 0;
    uint64_t start_pulse_us_ = 0;
    uint64_t start_pulses_ = 0;
    // The integration period shown by the current readout.
    uint64_t pending_t0_ = 0;
    uint64_t pending_t1_ = 0;
    bool frame_ready_ = false;
    bool readout_reported_ = true;
    std::array<uint16_t, kPixels> frame_{};
    std::array<float, kPixels> light_{};
    uint64_t stuck_us_ = UINT64_MAX;
    uint16_t stuck_value_ = 0;
    uint64_t unplugged_from_us_ = UINT64_MAX;
    uint64_t unplugged_until_us_ = UINT64_MAX;
    bool unplugged(uint64_t t_us) const {
        return t_us >= unplugged_from_us_ && t_us < unplugged_until_us_;
    }
};

// What the camera's pixels see: the view line on the ground ahead of the car, each pixel's
// stretch of it, and the light that reaches each pixel.
//
// The lens axis points at the ground `camera_look_ahead_m` ahead of the mast, the sensor line
// lies horizontal and across the car, so the pixels see a straight line across the car's path
// at that distance. Pixel 0 sees its left end (as seen from the car), pixel 127 its right end.
// A pixel's signal is the mean reflectance of its stretch times the lighting times the lens's
// cos^n fall-off times the gain.
class CameraOptics {
public:
    explicit CameraOptics(const CarDescription& car);

    // Signal of each pixel (counts per microsecond of integration) with the car at `pose`.
    void render(const Track& track, const Pose& pose, double lighting, float* light) const;
    // The same with the ground and the light changed by `faults`; `piece_hint` is the car's
    // piece of the track (Track::project_near).
    void render(const Track& track, const Pose& pose, double lighting, const SceneFaults& faults,
                int piece_hint, float* light) const;

    // Ground points bounding the pixels' stretches in the car's frame (x forward from the
    // centre of mass, y to the left): 129 points, pixel j between points j and j + 1.
    const std::array<double, CameraSensor::kPixels + 1>& edge_y_m() const { return edge_y_; }
    double view_x_m() const { return view_x_; }
    // Gain times fall-off of each pixel, counts per microsecond for reflectance 1.
    const std::array<double, CameraSensor::kPixels>& pixel_gain() const { return gain_; }

private:
    // The 129 ground points bounding the pixels' stretches, with the car at `pose`.
    void ground_points(const Pose& pose, double* xs, double* ys) const;

    double view_x_ = 0.0;
    std::array<double, CameraSensor::kPixels + 1> edge_y_{};
    std::array<double, CameraSensor::kPixels> gain_{};
};

}  // namespace sim
