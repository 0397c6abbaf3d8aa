// The simulated world around the car's firmware: track, car physics, camera sensor, steering
// servo, motors, encoders, keypad and the Bluetooth receiver.
//
// The world reaches the firmware only as the real car's surroundings do: through the board's
// pins (pin listeners, input drivers, analog sources), virtual time (vboard::Event) and the
// serial line. It never calls firmware code.
//
// Usage:
//     vboard::Board board(costs);
//     sim::World world(board, options);   // attaches to the pins, before boot
//     board.boot(&rovik_firmware_main);
//     board.run_until(...);               // the world steps itself in virtual time
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simworld/car_description.h"
#include "simworld/faults.h"
#include "simworld/pose.h"
#include "simworld/timing_checks.h"
#include "simworld/track.h"
#include "telemetry/decoder.h"
#include "vboard/board.h"

namespace sim {

// A key held on the keypad: button 1..6 (S1..S6) from `at_s` for `hold_s` seconds.
struct KeyPress {
    int button = 0;
    double at_s = 0.0;
    double hold_s = 0.1;
};

// Disturbances and faults; all off by default.
struct NoiseAndFaults {
    double camera_noise_lsb = 0.0;       // standard deviation of pixel noise, ADC counts
    double lighting = 1.0;               // scale of the light falling on the track
    double encoder_left_fail_s = -1.0;   // time the left encoder signal stops (-1: never)
    double encoder_right_fail_s = -1.0;  // likewise the right one
    std::vector<Fault> faults;           // the faults of faults.h, in the order given
};

// What the faults did so far.
struct FaultCounts {
    uint64_t encoder_bounces = 0;         // extra pulses put on the encoder pins
    uint64_t encoder_missed_periods = 0;  // encoder periods not put on the pins
    uint64_t bt_line_bytes = 0;           // bytes the car sent on its Bluetooth TX line
    uint64_t bt_lost_bytes = 0;           // of them, bytes the receiver lost
    uint64_t mcu_resets = 0;              // resets of the firmware
};

struct WorldOptions {
    CarDescription car;
    Track track;
    uint64_t seed = 1;
    NoiseAndFaults noise;
    std::vector<KeyPress> keys;
    // Period of the physics step in microseconds (a multiple of the motors' 500 us PWM period
    // keeps the measured duty free of beats).
    uint32_t physics_step_us = 1000;
    // How finely the pins' edges are timed, and why not finer: the timing checks that need
    // finer edges are not checked. The host build's pin writes take no time.
    int64_t edge_resolution_ns = 1000;
    std::string coarse_edges = "host build";
};

// What the world knows at one moment; the firmware knows none of it.
struct WorldSnapshot {
    double t_s = 0.0;
    Pose pose;
    double speed_mps = 0.0;       // along the car's heading
    double wheel_left_mps = 0.0;  // rear wheel surface speeds
    double wheel_right_mps = 0.0;
    double servo_deg = 90.0;          // servo output shaft, 0..180 (pulse 1000..2000 us)
    double steer_rad = 0.0;           // front wheel angle, left positive
    double offset_m = 0.0;            // signed distance from the centreline, left positive
    double progress_m = 0.0;          // arc length along the centreline within the lap
    int laps = 0;                     // completed laps
    bool on_track = true;             // false once the car has left the track
    bool sliding = false;             // tyres beyond their grip limit
    double yaw_rate_radps = 0.0;      // counter-clockwise positive
    double lateral_accel_mps2 = 0.0;  // towards the left positive
    double duty_left = 0.0;           // motor duty over the last physics step, forward positive
    double duty_right = 0.0;
};

// One telemetry frame as received by the PC side of the Bluetooth link.
struct ReceivedFrame {
    double t_s = 0.0;
    int road_error = 0;
    int32_t steering_deg = 0;
};

class World {
public:
    World(vboard::Board& board, const WorldOptions& options);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    WorldSnapshot snapshot() const;

    // Called at every start pulse of the camera's readout pass (once per control cycle), with
    // the world as it is at that moment.
    void on_cycle(std::function<void(const WorldSnapshot&)> listener);
    // Called when the car completes a lap (lap number from 1, lap time in seconds).
    void on_lap(std::function<void(int lap, double lap_time_s)> listener);

    // The camera's scan being read out now: in a cycle listener, the 128 values the firmware
    // converts in this cycle (noise included), pixel 0 first.
    const std::array<uint16_t, 128>& scan();

    // Where and when the car left the track, if it did.
    bool left_track() const;
    WorldSnapshot departure() const;

    // The start-up text and the telemetry frames received so far.
    const std::string& startup_text() const;
    const std::vector<ReceivedFrame>& frames() const;

    const Track& track() const;
    const CarDescription& car() const;

    FaultCounts fault_counts() const;
    // The devices' datasheet timing checks on the edges they received so far.
    std::vector<timing::CheckResult> timing() const;
    // The receiver's decoder counts. Call finish_telemetry() first at the end of a run, so a
    // frame cut off by the end counts as such.
    const telemetry::Stats& telemetry_stats() const;
    void finish_telemetry();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
