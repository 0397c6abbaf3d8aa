// Discrete PID controller with a bounded integrator and a bounded output. The caller steps it
// once per control cycle at a fixed period, so the integral and derivative gains are per step.
#pragma once

#include "atoms/numeric/value.h"

namespace atoms {

template <typename T>
class Pid {
public:
    struct Config {
        T p;       // proportional gain
        T i;       // integral gain, applied to each step's error
        T d;       // derivative gain, applied to the change of the input since the last step
        T bottom;  // lower bound of the integrator and of the output
        T top;     // upper bound of the integrator and of the output
    };

    struct State {
        State(const T& bottom, const T& top) : integrator(0, {bottom, top}), last_input(0) {}

        Value<T, Clamped> integrator;  // running sum of i * error, bounded on every write
        T last_input;                  // the input of the previous step
    };

    explicit Pid(const Config& config) : params(config), state(config.bottom, config.top) {}

    // One update from the measured `input` towards `desired_value`; returns the new output.
    // The derivative acts on the input, not on the error, so a change of the set-point alone
    // gives no derivative kick. Every operation is rounded on its own, in this order.
    T step(T input, T desired_value) {
        const T error = desired_value - input;
        state.integrator = state.integrator.get() + (params.i * error);
        const T raw =
            ((params.p * error) + state.integrator.get()) - (params.d * (input - state.last_input));
        const Value<T, Clamped> output(raw, {params.bottom, params.top});
        state.last_input = input;
        return output;
    }

private:
    Config params;
    State state;
};

}  // namespace atoms
