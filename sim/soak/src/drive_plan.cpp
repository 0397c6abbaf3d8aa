/*
 * Draws a whole drive from one random stream seeded by the pair of seed and index. The order of
 * the draws is therefore part of the result: adding, removing or moving one changes what the later
 * draws give for the same seed. plan_drive fills the configuration and calls draw_fault for each
 * fault, and command turns the finished configuration back into options.
 */
#include "soak/drive_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "simworld/faults.h"
#include "simworld/noise.h"

namespace soak {

namespace {

// Six significant digits are enough for the lengths, key times and camera noise drawn here, which
// are already rounded or fixed.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

double uniform(sim::Random& r, double lo, double hi) {
    return lo + (hi - lo) * r.uniform();
}

// Gives 0 to n - 1; n must not be 0.
uint64_t pick(sim::Random& r, uint64_t n) {
    return r.next() % n;
}

// A fault of a random kind with parameters drawn within their ranges: times within the drive,
// places anywhere on a lap, other values between half and one and a half times the default.
sim::Fault draw_fault(sim::Random& r, double drive_s) {
    const auto& kinds = sim::fault_kinds();
    const sim::FaultKind& kind = kinds[pick(r, kinds.size())];
    sim::Fault fault;
    std::string error;
    sim::default_fault(kind.name, &fault, &error);
    for (const sim::FaultParameter& p : kind.parameters) {
        const std::string name = p.name;
        double v = p.default_value;
        if (!p.choices.empty()) {
            // An index for now; the call below turns it back into the choice's text.
            v = static_cast<double>(pick(r, p.choices.size()));
        } else if (name == "at_s") {
            v = uniform(r, 0.2, drive_s);
        } else if (name == "at_m") {
            v = uniform(r, 0.0, 30.0);
        } else if (name == "count" || name == "lines") {
            // Whole numbers, capped at 20 even where the parameter allows more.
            v = std::round(uniform(r, p.min, std::min(p.max, 20.0)));
        } else {
            // A default of 10 with a maximum of 12 can draw up to 15, which becomes 12.
            v = std::clamp(p.default_value * uniform(r, 0.5, 1.5), p.min, p.max);
        }
        set_fault_parameter(&fault, name,
                            p.choices.empty() ? number(v) : p.choices[static_cast<std::size_t>(v)],
                            &error);
    }
    return fault;
}

}  // namespace

DrivePlan plan_drive(uint64_t seed, uint64_t index) {
    sim::Random r(seed * 0x9E3779B97F4A7C15ull + index * 0xBF58476D1CE4E5B9ull + 0x50A4ull);
    DrivePlan plan;
    plan.index = index;
    carsim::RunConfig& c = plan.config;
    c.pictures = false;
    c.csv = false;
    // Mostly random tracks, now and then a built-in one.
    if (r.uniform() < 0.8) {
        c.track = "random:" + std::to_string(r.next() % 1000000);
    } else {
        const char* builtin[] = {"default", "tight", "chicane", "figure8"};
        c.track = builtin[pick(r, 4)];
    }
    c.seed = r.next() % 100000;
    // Whole tenths of a second: 4.5678 becomes 4.6.
    c.seconds = std::round(uniform(r, 3.0, 8.0) * 10.0) / 10.0;
    const uint64_t key = pick(r, 7);  // 0: the start-up preset
    if (key > 0) {
        sim::KeyPress press;
        press.button = static_cast<int>(key);
        press.at_s = 0.1;
        c.keys.push_back(press);
    }
    if (r.uniform() < 0.2) {
        c.noise.camera_noise_lsb = std::round(uniform(r, 0.0, 1500.0));
    }
    const uint64_t faults = pick(r, 3);
    for (uint64_t i = 0; i < faults; ++i) {
        // Needs the length drawn above, as it bounds the fault's time. The same kind can come up
        // twice.
        c.noise.faults.push_back(draw_fault(r, *c.seconds));
    }
    return plan;
}

std::string DrivePlan::command() const {
    std::string cmd = "carsim --no-pictures --track " + config.track + " --seconds " +
                      number(config.seconds ? *config.seconds : 0.0) + " --seed " +
                      std::to_string(config.seed);
    for (const sim::KeyPress& k : config.keys) {
        cmd += " --key S" + std::to_string(k.button) + "@" + number(k.at_s);
    }
    if (config.noise.camera_noise_lsb > 0.0) {
        cmd += " --camera-noise " + number(config.noise.camera_noise_lsb);
    }
    for (const sim::Fault& f : config.noise.faults) {
        cmd += " --fault " + sim::fault_text(f);
    }
    return cmd;
}

}  // namespace soak
