// The limits table as CLI11 checks, for carsim's and carsim sweep's options.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "carsim/limits.h"

namespace carsim {

// The option's text must be the setting's kind of number within its range; CLI11 puts the
// option's name before the problem: "--laps: 0 is out of range (1 to 1000)".
inline CLI::Validator in_range(Setting setting) {
    const Limit& l = limit(setting);
    return CLI::Validator(
        [&l](std::string& text) {
            double value = 0.0;
            return text_problem(l, text, &value);
        },
        range_text(l));
}

}  // namespace carsim
