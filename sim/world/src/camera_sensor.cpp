/*
 * Turns clock and start-pulse edges on the camera's pins into the voltages the ADC reads, and
 * works out what each pixel sees of the ground. A start pulse closes one exposure window and opens
 * the readout of its charge, while later clock edges select the pixel and start the next exposure.
 * The frame is computed on first demand from that window, through the scene callback, then held
 * until the next start pulse. The optics precompute each pixel's ground edges and gain in the
 * car's frame, so rendering needs just the pose, the track and the lighting.
 */
#include "simworld/camera_sensor.h"

#include <algorithm>
#include <cmath>

namespace sim {

// The pin callbacks capture this object's address, so it must stay in place for as long as the
// board can call them. The SI level is read here because a listener hears changes, not the level
// already present.
CameraSensor::CameraSensor(vboard::Board& board, const Pins& pins, Scene scene, double dark_counts,
                           double noise_lsb, uint64_t seed, timing::CameraTiming* timing)
    : timing_(timing),
      scene_(std::move(scene)),
      dark_counts_(dark_counts),
      noise_lsb_(noise_lsb),
      random_(seed),
      si_high_(board.level(pins.si) != 0) {
    board.on_pin_change(pins.si, [this](const vboard::PinChange& c) { on_si(c); });
    board.on_pin_change(pins.clk, [this](const vboard::PinChange& c) {
        if (c.level != 0) {
            on_clk_rise(c);
        } else if (timing_ != nullptr) {
            timing_->clock_fall(static_cast<timing::Nanos>(c.time_ns));
        }
    });
    board.set_analog_source(pins.aout, [this](uint64_t t_us) { return convert(t_us); });
}

void CameraSensor::on_si(const vboard::PinChange& change) {
    if (timing_ != nullptr) {
        timing_->si(static_cast<timing::Nanos>(change.time_ns), change.level != 0);
    }
    si_high_ = change.level != 0;
}

void CameraSensor::on_clk_rise(const vboard::PinChange& change) {
    if (timing_ != nullptr) {
        timing_->clock_rise(static_cast<timing::Nanos>(change.time_ns));
    }
    // SI acts as a level sampled on the rising clock. If it is still high on a second rising edge,
    // the readout restarts with integrating_ already false, so the window has zero length and the
    // frame is dark.
    if (si_high_) {
        if (unplugged(change.time_us)) {
            integrating_ = false;
        }
        // Start pulse: the integration period ends here and its charge moves to the outputs.
        pending_t0_ = integrating_ ? integration_start_us_ : change.time_us;
        pending_t1_ = change.time_us;
        frame_ready_ = false;
        readout_reported_ = false;
        integrating_ = false;
        start_pulse_us_ = change.time_us;
        // The start edge itself is edge 1, which puts pixel 0 on the output at once.
        edges_ = 1;
        ++start_pulses_;
        return;
    }
    if (edges_ < 0) {
        return;
    }
    ++edges_;
    if (unplugged(change.time_us)) {
        integrating_ = false;  // unpowered: nothing integrates until the next start pulse
        return;
    }
    // Equality makes this happen once per readout. A start pulse arriving before this edge finds
    // no integration running and yields a dark frame.
    if (edges_ == kResetClocks + 1) {
        integrating_ = true;
        integration_start_us_ = change.time_us;
    }
}

// Edges 1 to kPixels map to pixels 0 to kPixels - 1. The readout listener runs on the first
// conversion after a start pulse, ahead of the fault checks, so a stuck or unplugged camera still
// reports its cycles.
uint16_t CameraSensor::convert(uint64_t t_us) {
    if (edges_ < 1 || edges_ > kPixels) {
        return 0;  // no start pulse yet, or past the last pixel: the output is off
    }
    if (!readout_reported_) {
        readout_reported_ = true;
        if (readout_listener_) {
            readout_listener_(start_pulse_us_);
        }
    }
    if (t_us >= stuck_us_) {
        return stuck_value_;
    }
    if (unplugged(t_us)) {
        return 0;
    }
    // Computing once per start pulse fixes the noise: repeated conversions of a pixel, and a
    // listener calling frame(), get the same values.
    if (!frame_ready_) {
        compute_frame();
    }
    return frame_[static_cast<std::size_t>(edges_ - 1)];
}

const std::array<uint16_t, CameraSensor::kPixels>& CameraSensor::frame() {
    if (!frame_ready_) {
        compute_frame();
    }
    return frame_;
}

// Light is in counts per microsecond, so 0.02 over a 5000 us window adds 100 counts to the dark
// level. An empty window skips the scene and leaves dark level and noise.
void CameraSensor::compute_frame() {
    frame_ready_ = true;
    const double t_int = static_cast<double>(pending_t1_ - pending_t0_);
    if (t_int > 0.0) {
        scene_(pending_t0_, pending_t1_, light_.data());
    } else {
        light_.fill(0.0f);
    }
    for (int j = 0; j < kPixels; ++j) {
        double v = dark_counts_ + static_cast<double>(light_[static_cast<std::size_t>(j)]) * t_int;
        if (noise_lsb_ > 0.0) {
            v += noise_lsb_ * random_.gaussian();
        }
        // The ADC's range; anything not a number (a nonsense lighting) reads 0. Below full scale
        // rounded half away from zero as std::round does, without its call: v - trunc(v) is exact.
        if (!(v > 0.0)) {
            v = 0.0;
        } else if (v >= 65535.0) {
            v = 65535.0;
        } else {
            // For example, 41.5 gives whole = 41 and a remainder of 0.5, so it becomes 42. The
            // branches above keep the result within 16 bits.
            const auto whole = static_cast<double>(static_cast<int64_t>(v));
            v = v - whole >= 0.5 ? whole + 1.0 : whole;
        }
        frame_[static_cast<std::size_t>(j)] = static_cast<uint16_t>(v);
    }
}

CameraOptics::CameraOptics(const CarDescription& car) {
    const double h = car.camera_height_m;
    const double ahead = car.camera_look_ahead_m;
    const double range = std::sqrt(h * h + ahead * ahead);  // lens to the view line's middle
    const double f = car.camera_focal_length_mm * 1e-3;
    const double pitch = car.camera_pixel_pitch_um * 1e-6;
    view_x_ = car.camera_ahead_of_cg_m + ahead;
    // A sensor point u from the lens axis (u > 0 towards pixel 127) images the ground point
    // range * u / f to the right of the car's axis, on the view line.
    for (int k = 0; k <= CameraSensor::kPixels; ++k) {
        const double u = (k - CameraSensor::kPixels / 2) * pitch;
        // By similar triangles, edge 0 has u = -64 pitches and lands to the left (positive y),
        // while edge 64 lies on the axis at y = 0.
        edge_y_[static_cast<std::size_t>(k)] = -range * u / f;
    }
    for (int j = 0; j < CameraSensor::kPixels; ++j) {
        // Pixel centres sit half a pitch from the edges, from -63.5 to +63.5 pitches, so the
        // falloff is symmetric.
        const double u = (j + 0.5 - CameraSensor::kPixels / 2) * pitch;
        const double off_axis = std::atan(u / f);
        gain_[static_cast<std::size_t>(j)] =
            car.camera_counts_per_us * std::pow(std::cos(off_axis), car.camera_falloff_exponent);
    }
}

// Rotates body coordinates (x forward, y left) by the heading and shifts them to the pose. Both
// arrays need room for kPixels + 1 points.
void CameraOptics::ground_points(const Pose& pose, double* xs, double* ys) const {
    const double c = std::cos(pose.heading_rad);
    const double s = std::sin(pose.heading_rad);
    for (int k = 0; k <= CameraSensor::kPixels; ++k) {
        const double y = edge_y_[static_cast<std::size_t>(k)];
        xs[k] = pose.x_m + c * view_x_ - s * y;
        ys[k] = pose.y_m + s * view_x_ + c * y;
    }
}

void CameraOptics::render(const Track& track, const Pose& pose, double lighting,
                          float* light) const {
    constexpr int kEdges = CameraSensor::kPixels + 1;
    double xs[kEdges];
    double ys[kEdges];
    ground_points(pose, xs, ys);
    double means[CameraSensor::kPixels];
    track.mean_reflectance(xs, ys, kEdges, means);
    for (int j = 0; j < CameraSensor::kPixels; ++j) {
        light[j] = static_cast<float>(means[j] * lighting * gain_[static_cast<std::size_t>(j)]);
    }
}

void CameraOptics::render(const Track& track, const Pose& pose, double lighting,
                          const SceneFaults& faults, int piece_hint, float* light) const {
    constexpr int kEdges = CameraSensor::kPixels + 1;
    double xs[kEdges];
    double ys[kEdges];
    ground_points(pose, xs, ys);
    double means[CameraSensor::kPixels];
    double shares[CameraSensor::kPixels];
    track.mean_reflectance(xs, ys, kEdges, means);
    // The view line's middle is about a metre of arc length from the car's own piece.
    const TrackProjection view =
        track.project_near(xs[kEdges / 2], ys[kEdges / 2], piece_hint, 1.5);
    // Must follow mean_reflectance(), since it modifies those means in place; it also fills
    // shares, which the loop below multiplies in.
    faults.apply(view, xs, ys, kEdges, means, shares);
    for (int j = 0; j < CameraSensor::kPixels; ++j) {
        light[j] = static_cast<float>(means[j] * lighting * shares[j] *
                                      gain_[static_cast<std::size_t>(j)]);
    }
}

}  // namespace sim
