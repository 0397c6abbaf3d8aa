// The PID controller, bit for bit: every operation rounded on its own, in the controller's order.
#pragma once

#include <cstddef>

#include "atoms/control/pid.h"
#include "check.h"
#include "numeric_vectors.h"

namespace vectors {

// Capacity of the arrays in PidCase. A row's `steps` must not exceed it, or check_pid reads past
// their ends. Shorter rows are filled with zeros that are never compared.
inline constexpr int kMaxPidSteps = 8;

// A fresh controller built from `config`, stepped `steps` times.
struct PidCase {
    const char* what;
    atoms::Pid<float>::Config config;
    int steps;
    float input[kMaxPidSteps];
    float desired[kMaxPidSteps];
    float output[kMaxPidSteps];
};

// The config lists the proportional, integral and derivative gains, then the bottom and top
// bounds. In the first row, input 10 gives 2.5 * -10 + 0.8 * (0 - 10) = -33, and the same input
// again gives -25 as the derivative vanishes. In the third row the integrator stops at 90, not
// 100, so adding -10 gives 80. The hex floats state exact single-precision results.
inline constexpr PidCase kPid[] = {
    {"steering controller",
     {2.5f, 0.0f, 0.8f, -90.0f, 90.0f},
     5,
     {10, 10, 50, -3, 0},
     {0, 0, 0, 0, 0},
     {-33.0f, -25.0f, -90.0f, 49.9f, -2.4f}},
    {"interval without 0: the integrator starts at the bound", {1, 0, 0, 5, 10}, 1, {0}, {0}, {5}},
    {"integrator bounded, not the sum", {0, 1, 0, -90, 90}, 2, {0, 0}, {100, -10}, {90, 80}},
    {"derivative on the input: first step against 0, no kick from the set-point",
     {0, 0, 5, -100, 100},
     4,
     {4, 4, 6, 11},
     {0, 50, 50, 50},
     {-20, 0, -10, -25}},
    {"inverted bounds: above top yields top, everything else bottom",
     {1, 0, 0, 10, 0},
     3,
     {20, -5, 0},
     {0, 0, 0},
     {10, 0, 10}},
    {"all three terms",
     {0.7f, 0.05f, 0.3f, -50.0f, 50.0f},
     8,
     {3.3f, -12.7f, 40.1f, 41.9f, -60.5f, 0.1f, 7.77f, 7.77f},
     {0, 0, 1.5f, 1.5f, -2.25f, 0, 0, 10},
     {-0x1.bb851ep+1f, 0x1.c51eb8p+3f, -0x1.628f5cp+5f, -0x1.026668p+5f, 0x1.9p+5f, -0x1.2d28f6p+4f,
      -0x1.166e98p+3f, 0x1.6c49b8p-1f}},
    {"a NaN input poisons the integrator for good",
     {2.5f, 0.0f, 0.8f, -90.0f, 90.0f},
     3,
     {1, kNaN, 0},
     {0, 0, 0},
     {-3.3f, kNaN, kNaN}},
};

template <typename Reporter>
void check_pid(Reporter& r) {
    for (std::size_t k = 0; k < sizeof kPid / sizeof kPid[0]; ++k) {
        const PidCase& c = kPid[k];
        // Built anew for each row, so no integral or previous input leaks from one case into the
        // next. Within a row the steps must run in order, as each output depends on the earlier
        // inputs.
        atoms::Pid<float> pid(c.config);
        for (int s = 0; s < c.steps; ++s) {
            const float output = pid.step(c.input[s], c.desired[s]);
            r.check(same_float(output, c.output[s]), "kPid", static_cast<int>(k), c.what);
        }
    }
}

}  // namespace vectors
