// The world: wires the models to the car's pins and steps the physics in virtual time.
//
// The physics runs as a periodic board event, every `physics_step_us` (1 ms by default). At
// each step t_k it
//   1. checks the car's state at t_k against the track (lap line, departure),
//   2. closes the motors' duty measurement over the previous step,
//   3. moves the servo and the car on to t_k + step with those duties (the motors' force
//      reacts one step late: 1 ms against a mechanical time constant of about a second),
//   4. hands each wheel's travel over the step to its encoder, which puts the edges on the
//      pins at their times within the step.
// So the world always knows the car one step ahead; poses between steps are interpolated.
// 1 ms keeps the car's travel per step at 4 mm at full speed, two whole PWM periods of the
// motors per step (no beat between the step and the PWM), and the servo's travel per step at
// 0.6 degrees, at a cost of about a thousand steps per simulated second.
#include "simworld/world.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "simworld/bluetooth_receiver.h"
#include "simworld/camera_sensor.h"
#include "simworld/car_wiring.h"
#include "simworld/encoder.h"
#include "simworld/keypad.h"
#include "simworld/motor.h"
#include "simworld/scene_faults.h"
#include "simworld/servo.h"
#include "simworld/vehicle.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

using namespace wiring;  // the car's pins

// How far along the centreline the car's projection is looked for around its last piece: far
// more than the car moves between two looks (4 mm per step), far less than the distance
// between the branches where the track crosses itself.
constexpr double kTrackingReachM = 0.25;

double wrap(double a) {
    while (a > kPi) {
        a -= 2.0 * kPi;
    }
    while (a < -kPi) {
        a += 2.0 * kPi;
    }
    return a;
}

uint64_t seconds_to_us(double s) {
    return s < 0.0 ? UINT64_MAX : static_cast<uint64_t>(std::llround(s * 1e6));
}

// Each fault that draws random numbers gets a stream of its own from the run's seed.
uint64_t fault_seed(uint64_t seed, uint64_t stream) {
    return seed * 0x9E3779B97F4A7C15ull + 0xFA017000ull + stream * 0xD1B54A32D192ED03ull;
}

Pose start_pose(const Track& track) {
    const TrackPoint p = track.point_at(0.0);
    return Pose{p.x_m, p.y_m, p.heading_rad};
}

}  // namespace

struct World::Impl {
    // The car's state at one step boundary.
    struct Sample {
        uint64_t t_us = 0;
        VehicleState state;
        double servo_deg = 90.0;
        double wheel_left = 0.0;
        double wheel_right = 0.0;
    };
    static constexpr std::size_t kHistory = 64;

    Impl(vboard::Board& b, const WorldOptions& o)
        : board(b),
          options(o),
          optics(o.car),
          vehicle(o.car, start_pose(o.track)),
          servo(b, kServo, o.car),
          motor_left(b, kMotorLeftIn0, kMotorLeftIn1, o.car),
          motor_right(b, kMotorRightIn0, kMotorRightIn1, o.car),
          encoder_left(b, kEncoderLeft, o.car),
          encoder_right(b, kEncoderRight, o.car),
          keypad(b, kKeypad, o.car, o.keys),
          bluetooth(b, kBluetoothTx),
          camera(
              b, CameraSensor::Pins{kCameraSi, kCameraClk, kCameraAout},
              [this](uint64_t t0, uint64_t t1, float* light) { scene(t0, t1, light); },
              o.car.camera_dark_counts, o.noise.camera_noise_lsb,
              o.seed * 0x9E3779B97F4A7C15ull + 0x5CA1AB1Eull, &camera_timing),
          camera_timing(o.edge_resolution_ns, o.coarse_edges),
          servo_timing(o.edge_resolution_ns, o.coarse_edges),
          serial_timing(o.edge_resolution_ns, o.coarse_edges),
          physics(b, [this] { step(); }),
          scene_faults(o.track, o.noise.faults) {
        step_us = options.physics_step_us > 0 ? options.physics_step_us : 1000;
        uint64_t encoder_fail_us[2] = {seconds_to_us(options.noise.encoder_left_fail_s),
                                       seconds_to_us(options.noise.encoder_right_fail_s)};
        set_up_faults(encoder_fail_us);
        encoder_left.fail_at(encoder_fail_us[0]);
        encoder_right.fail_at(encoder_fail_us[1]);
        camera.on_readout([this](uint64_t t_us) { readout(t_us); });
        watch_timing();

        const TrackProjection p =
            options.track.project(vehicle.state().pose.x_m, vehicle.state().pose.y_m);
        piece = p.piece;
        last_s = p.s_m;
        // A start a hair before the line (s just below the length) counts from -0.
        progress =
            p.s_m > options.track.length_m() / 2.0 ? p.s_m - options.track.length_m() : p.s_m;
        Sample first;
        first.t_us = board.now_us();
        first.state = vehicle.state();
        first.servo_deg = servo.angle_deg();
        push(first);
        lap_start_us = board.now_us();
        physics.every(step_us, board.now_us());
    }

    // The faults that act on the models (those of the scene act in scene()).
    void set_up_faults(uint64_t* encoder_fail_us) {
        uint64_t stream = 0;
        for (const Fault& f : options.noise.faults) {
            ++stream;
            const int side = static_cast<int>(f.get("side"));
            EncoderModel* encoders[2] = {&encoder_left, &encoder_right};
            auto each_encoder = [&](auto action) {
                for (int i = 0; i < 2; ++i) {
                    if (side == 2 || side == i) {
                        action(*encoders[i], static_cast<uint64_t>(i));
                    }
                }
            };
            if (f.kind == "camera_stuck") {
                camera.stick_at(seconds_to_us(f.get("at_s")), f.get("level") != 0.0 ? 65535 : 0);
            } else if (f.kind == "camera_unplugged") {
                const uint64_t from = seconds_to_us(f.get("at_s"));
                camera.unplug(from, from + seconds_to_us(f.get("for_s")));
            } else if (f.kind == "encoder_bounce") {
                each_encoder([&](EncoderModel& e, uint64_t i) {
                    e.bounce(f.get("rate"), static_cast<uint64_t>(f.get("within_us")),
                             fault_seed(options.seed, stream * 2 + i));
                });
            } else if (f.kind == "encoder_missing") {
                each_encoder([&](EncoderModel& e, uint64_t i) {
                    e.miss(f.get("rate"), fault_seed(options.seed, stream * 2 + i));
                });
            } else if (f.kind == "encoder_dead") {
                uint64_t& t = encoder_fail_us[side == 0 ? 0 : 1];
                t = std::min(t, seconds_to_us(f.get("at_s")));
            } else if (f.kind == "bridge_dead") {
                uint64_t& t = bridge_dead_us[side == 0 ? 0 : 1];
                t = std::min(t, seconds_to_us(f.get("at_s")));
            } else if (f.kind == "battery_sag") {
                sag = true;
                sag_from_v = f.get("from_v");
                sag_to_v = f.get("to_v");
                sag_over_s = f.get("over_s");
                motor_left.set_battery_v(sag_from_v);
                motor_right.set_battery_v(sag_from_v);
            } else if (f.kind == "low_grip") {
                grip_patches.push_back({f.get("at_m"), f.get("length_m"), f.get("factor")});
            } else if (f.kind == "servo_slow") {
                servo.slow_down(f.get("factor"));
            } else if (f.kind == "servo_stuck") {
                servo_stuck_us = std::min(servo_stuck_us, seconds_to_us(f.get("at_s")));
            } else if (f.kind == "keypad_noise") {
                keypad.add_noise(f.get("lsb"), fault_seed(options.seed, stream * 2));
            } else if (f.kind == "mcu_reset") {
                auto& reset = resets.emplace_back(
                    std::make_unique<vboard::Event>(board, [this] { board.reset_firmware(); }));
                reset->at(seconds_to_us(f.get("at_s")));
            } else if (f.kind == "bt_loss") {
                bluetooth.lose_bytes(f.get("rate"), fault_seed(options.seed, stream * 2));
            }
        }
    }

    // The tyres' grip where the car is (arc length `s` along the track).
    double grip_at(double s) const {
        double factor = 1.0;
        const double length = options.track.length_m();
        for (const GripPatch& g : grip_patches) {
            double d = std::fmod(s - g.from_m, length);
            d = d < 0.0 ? d + length : d;
            if (d < g.length_m) {
                factor = std::min(factor, g.factor);
            }
        }
        return factor;
    }

    void push(const Sample& s) {
        history[head % kHistory] = s;
        ++head;
    }
    const Sample& latest() const { return history[(head - 1) % kHistory]; }

    // The car's pose at `t_us`, interpolated between the step boundaries around it.
    Pose pose_at(uint64_t t_us) const {
        const std::size_t count = head < kHistory ? head : kHistory;
        const Sample* later = &latest();
        for (std::size_t i = 1; i < count; ++i) {
            const Sample& earlier = history[(head - 1 - i) % kHistory];
            if (earlier.t_us <= t_us) {
                if (later->t_us <= t_us || later->t_us == earlier.t_us) {
                    return later->state.pose;
                }
                const double f = static_cast<double>(t_us - earlier.t_us) /
                                 static_cast<double>(later->t_us - earlier.t_us);
                const Pose& a = earlier.state.pose;
                const Pose& b = later->state.pose;
                return Pose{a.x_m + f * (b.x_m - a.x_m), a.y_m + f * (b.y_m - a.y_m),
                            wrap(a.heading_rad + f * wrap(b.heading_rad - a.heading_rad))};
            }
            later = &earlier;
        }
        return later->state.pose;  // older than the history: the oldest pose known
    }

    // The state the car has at the current step boundary (t_k): the sample before the latest.
    const Sample& current() const { return head >= 2 ? history[(head - 2) % kHistory] : latest(); }

    void scene(uint64_t t0_us, uint64_t t1_us, float* light) {
        const Pose pose = pose_at(t0_us + (t1_us - t0_us) / 2);
        if (scene_faults.empty()) {
            optics.render(options.track, pose, options.noise.lighting, light);
        } else {
            optics.render(options.track, pose, options.noise.lighting, scene_faults, piece, light);
        }
    }

    void step() {
        const uint64_t now = board.now_us();
        track_check(now);

        const double dt = static_cast<double>(step_us) * 1e-6;
        // A dead bridge leaves its motor open, whatever its inputs say.
        const BridgeDuty duty_l = now >= bridge_dead_us[0] ? BridgeDuty{} : motor_left.measure(now);
        const BridgeDuty duty_r =
            now >= bridge_dead_us[1] ? BridgeDuty{} : motor_right.measure(now);
        duty_left = duty_l.net();
        duty_right = duty_r.net();
        if (sag) {
            const double f = std::min(1.0, static_cast<double>(now) * 1e-6 / sag_over_s);
            const double v = sag_from_v + (sag_to_v - sag_from_v) * f;
            motor_left.set_battery_v(v);
            motor_right.set_battery_v(v);
        }
        if (!grip_patches.empty()) {
            vehicle.set_grip(grip_at(last_s));
        }
        const double servo_before = servo.angle_deg();
        if (now < servo_stuck_us) {
            servo.step(dt);
        }
        const double steer = servo.steer_for(0.5 * (servo_before + servo.angle_deg()));
        const double wl0 = vehicle.wheel_left_mps();
        const double wr0 = vehicle.wheel_right_mps();
        vehicle.step(dt, steer, motor_left.wheel_force_n(duty_l, wl0),
                     motor_right.wheel_force_n(duty_r, wr0));
        const double wl1 = vehicle.wheel_left_mps();
        const double wr1 = vehicle.wheel_right_mps();
        encoder_left.advance(now, now + step_us, 0.5 * (wl0 + wl1) * dt);
        encoder_right.advance(now, now + step_us, 0.5 * (wr0 + wr1) * dt);

        Sample s;
        s.t_us = now + step_us;
        s.state = vehicle.state();
        s.servo_deg = servo.angle_deg();
        s.wheel_left = wl1;
        s.wheel_right = wr1;
        push(s);
        ++steps;
    }

    // Lap line and departure, with the car where it is at `now` (a step boundary).
    void track_check(uint64_t now) {
        const Pose& pose = latest().t_us == now ? latest().state.pose : pose_at(now);
        const Track& track = options.track;
        const TrackProjection p = track.project_near(pose.x_m, pose.y_m, piece, kTrackingReachM);
        piece = p.piece;
        double ds = p.s_m - last_s;
        const double length = track.length_m();
        if (ds > length / 2.0) {
            ds -= length;
        } else if (ds < -length / 2.0) {
            ds += length;
        }
        last_s = p.s_m;
        progress += ds;
        while (progress >= static_cast<double>(laps + 1) * length) {
            ++laps;
            const double lap_time = static_cast<double>(now - lap_start_us) * 1e-6;
            lap_start_us = now;
            for (auto& listener : lap_listeners) {
                listener(laps, lap_time);
            }
        }
        if (!departed && std::fabs(p.offset_m) > track.outer_edge_m()) {
            departed = true;
            departure = snapshot_at(now);
        }
    }

    void readout(uint64_t start_pulse_us) {
        if (cycle_listeners.empty()) {
            return;
        }
        const WorldSnapshot s = snapshot_at(start_pulse_us);
        for (auto& listener : cycle_listeners) {
            listener(s);
        }
    }

    WorldSnapshot snapshot_at(uint64_t t_us) const {
        WorldSnapshot s;
        s.t_s = static_cast<double>(t_us) * 1e-6;
        s.pose = pose_at(t_us);
        const Sample& at = current();
        s.speed_mps = at.state.vx_mps;
        s.wheel_left_mps = at.wheel_left;
        s.wheel_right_mps = at.wheel_right;
        s.servo_deg = at.servo_deg;
        s.steer_rad = servo.steer_for(at.servo_deg);
        const TrackProjection p =
            options.track.project_near(s.pose.x_m, s.pose.y_m, piece, kTrackingReachM);
        s.offset_m = p.offset_m;
        s.progress_m = p.s_m;
        s.laps = laps;
        s.on_track = !departed || (departure.t_s > s.t_s);
        s.sliding = at.state.sliding;
        s.yaw_rate_radps = at.state.yaw_rate_radps;
        s.lateral_accel_mps2 = at.state.lateral_accel_mps2;
        s.duty_left = duty_left;
        s.duty_right = duty_right;
        return s;
    }

    // The datasheet timing checks listen to the same pins as the devices (the camera's SI and
    // CLK through the sensor's listeners).
    void watch_timing() {
        if (camera_timing.judges_samples()) {
            board.on_analog_sample(kCameraAout, [this](uint64_t t_ns) {
                camera_timing.sampled(static_cast<timing::Nanos>(t_ns));
            });
        }
        board.on_pin_change(kServo, [this](const vboard::PinChange& c) {
            servo_timing.edge(static_cast<timing::Nanos>(c.time_ns), c.level != 0);
        });
        board.on_serial_byte([this](const vboard::SerialByte& b) {
            if (b.tx == kBluetoothTx && b.bit_ps > 0) {
                serial_timing.byte(static_cast<timing::Nanos>(b.time_ns),
                                   static_cast<double>(b.bit_ps) / 1000.0);
            }
        });
    }

    vboard::Board& board;
    WorldOptions options;
    CameraOptics optics;
    Vehicle vehicle;
    ServoModel servo;
    MotorModel motor_left;
    MotorModel motor_right;
    EncoderModel encoder_left;
    EncoderModel encoder_right;
    KeypadModel keypad;
    BluetoothReceiver bluetooth;
    CameraSensor camera;
    timing::CameraTiming camera_timing;
    timing::ServoTiming servo_timing;
    timing::SerialTiming serial_timing;
    vboard::Event physics;
    uint32_t step_us = 1000;

    // Faults.
    struct GripPatch {
        double from_m, length_m, factor;
    };
    SceneFaults scene_faults;
    uint64_t bridge_dead_us[2] = {UINT64_MAX, UINT64_MAX};
    bool sag = false;
    double sag_from_v = 0.0;
    double sag_to_v = 0.0;
    double sag_over_s = 1.0;
    std::vector<GripPatch> grip_patches;
    uint64_t servo_stuck_us = UINT64_MAX;
    std::vector<std::unique_ptr<vboard::Event>> resets;

    std::array<Sample, kHistory> history{};
    std::size_t head = 0;
    uint64_t steps = 0;
    double duty_left = 0.0;
    double duty_right = 0.0;

    int piece = -1;
    double last_s = 0.0;
    double progress = 0.0;  // along the centreline since the start, laps included
    int laps = 0;
    uint64_t lap_start_us = 0;
    bool departed = false;
    WorldSnapshot departure;

    std::vector<std::function<void(const WorldSnapshot&)>> cycle_listeners;
    std::vector<std::function<void(int, double)>> lap_listeners;
};

World::World(vboard::Board& board, const WorldOptions& options)
    : impl_(std::make_unique<Impl>(board, options)) {}

World::~World() = default;

WorldSnapshot World::snapshot() const {
    return impl_->snapshot_at(impl_->board.now_us());
}

void World::on_cycle(std::function<void(const WorldSnapshot&)> listener) {
    impl_->cycle_listeners.push_back(std::move(listener));
}

void World::on_lap(std::function<void(int lap, double lap_time_s)> listener) {
    impl_->lap_listeners.push_back(std::move(listener));
}

const std::array<uint16_t, 128>& World::scan() {
    return impl_->camera.frame();
}

bool World::left_track() const {
    return impl_->departed;
}

WorldSnapshot World::departure() const {
    return impl_->departure;
}

const std::string& World::startup_text() const {
    return impl_->bluetooth.startup_text();
}

const std::vector<ReceivedFrame>& World::frames() const {
    return impl_->bluetooth.frames();
}

const Track& World::track() const {
    return impl_->options.track;
}

const CarDescription& World::car() const {
    return impl_->options.car;
}

FaultCounts World::fault_counts() const {
    FaultCounts c;
    c.encoder_bounces = impl_->encoder_left.bounces() + impl_->encoder_right.bounces();
    c.encoder_missed_periods =
        impl_->encoder_left.missed_periods() + impl_->encoder_right.missed_periods();
    c.bt_line_bytes = impl_->bluetooth.line_bytes();
    c.bt_lost_bytes = impl_->bluetooth.lost_bytes();
    c.mcu_resets = impl_->board.firmware_resets();
    return c;
}

std::vector<timing::CheckResult> World::timing() const {
    std::vector<timing::CheckResult> results;
    impl_->camera_timing.results(&results);
    impl_->servo_timing.results(&results);
    impl_->serial_timing.results(&results);
    return results;
}

const telemetry::Stats& World::telemetry_stats() const {
    return impl_->bluetooth.stats();
}

void World::finish_telemetry() {
    impl_->bluetooth.finish();
}

}  // namespace sim
