// The track and the car a run drives: a built-in track, a random one or a track file, and the
// car description with the run's overrides, each override within its limits.
#include <cstdio>
#include <filesystem>

#include "carsim/limits.h"
#include "carsim/run.h"
#include "simworld/random_track.h"

namespace carsim {

namespace {

// A number as a person writes it: 0.25, 1000, 1e-06.
std::string fixed_text(double value) {
    // Six significant digits keep the text to a dozen or so characters even with a sign and
    // exponent, so 32 is ample.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

std::string builtin_list() {
    std::string list;
    for (const std::string& name : sim::builtin_track_names()) {
        // The separator goes in before each name except the first, so nothing has to be trimmed
        // from the end.
        list += list.empty() ? "" : ", ";
        list += name;
    }
    return list;
}

}  // namespace

// Tries three readings of config.track in a fixed order: built-in name, "random:" seed, file. A
// built-in name therefore wins over a file of the same name, and text starting with "random:" is
// never looked up on disk. The file loader's own message is passed on as it stands.
sim::Track resolve_track(const RunConfig& config) {
    sim::Track track;
    if (sim::builtin_track(config.track, &track)) {
        return track;
    }
    if (config.track.rfind("random:", 0) == 0) {
        const std::string where =
            config.scenario_path.empty() ? "--track" : config.scenario_path + ": track";
        const std::string seed_text = config.track.substr(7);
        // Nineteen digits is the most that fits whatever the digits are: 9999999999999999999 is
        // below the 64-bit maximum of 18446744073709551615, so std::stoull below cannot overflow.
        // Checking each character also refuses signs and spaces, which std::stoull would accept.
        bool digits = !seed_text.empty() && seed_text.size() <= 19;
        for (char ch : seed_text) {
            digits = digits && ch >= '0' && ch <= '9';
        }
        if (!digits) {
            throw InputError(where + ": \"" + config.track +
                             "\": the seed of a random track must be a whole number from 0 (e.g. "
                             "random:7)");
        }
        return sim::random_track(std::stoull(seed_text));
    }
    std::string path = config.track;
    // A relative name is taken from the scenario's folder, not the working directory. The join is
    // plain concatenation, so track_base_dir must end in a slash: "runs/" and "oval.txt" give
    // "runs/oval.txt".
    if (!config.track_base_dir.empty() && !path.empty() && path[0] != '/') {
        path = config.track_base_dir + path;
    }
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as absent and gives the
    // message below instead of a filesystem exception.
    if (!std::filesystem::exists(path, ec)) {
        const std::string where =
            config.scenario_path.empty() ? "--track" : config.scenario_path + ": track";
        throw InputError(where + ": \"" + config.track + "\" is neither a built-in track (" +
                         builtin_list() + ") nor an existing track file" +
                         (path != config.track ? " (looked for " + path + ")" : ""));
    }
    if (std::filesystem::is_directory(path, ec)) {
        throw InputError(path + ": is a folder, not a track file");
    }
    std::string error;
    if (!sim::load_track_file(path, &track, &error)) {
        throw InputError(error);
    }
    return track;
}

namespace {

void check_setting(const CarSetting& setting, double default_value) {
    const auto [lo, hi] = car_parameter_range(setting.name, default_value);
    const double v = setting.value;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. The two ends of the range are allowed.
    if (!(v >= lo && v <= hi)) {
        throw InputError(setting.where + ": " + fixed_text(v) + " is out of range for \"" +
                         setting.name + "\" (" + fixed_text(lo) + " to " + fixed_text(hi) +
                         "; the default is " + fixed_text(default_value) + ")");
    }
}

}  // namespace

// Applies the overrides in order to a default car, so a later setting of the same parameter wins.
// The relations between parameters are tested only once all are in place, which lets two settings
// that depend on each other come in either order.
sim::CarDescription resolve_car(const RunConfig& config) {
    const sim::CarDescription defaults;
    sim::CarDescription car;
    for (const CarSetting& setting : config.car) {
        double default_value = 0.0;
        std::string names;
        // This pass reads the untouched defaults, so a repeated setting is still judged against
        // the original default and not against the earlier override. It also gathers the names for
        // the unknown-parameter message.
        sim::for_each_parameter(defaults, [&](const auto& name, const double& value, const auto&) {
            const std::string n(name);
            names += names.empty() ? "" : ", ";
            names += n;
            if (n == setting.name) {
                default_value = value;
            }
        });
        bool found = false;
        sim::for_each_parameter(car, [&](const auto& name, double& value, const auto&) {
            if (setting.name == name) {
                check_setting(setting, default_value);
                value = setting.value;
                found = true;
            }
        });
        if (!found) {
            throw InputError(setting.where + ": unknown car parameter \"" + setting.name +
                             "\" (carsim --describe-car lists them: " + names + ")");
        }
    }
    if (!config.car.empty()) {
        auto fail = [&config](const std::string& problem) {
            throw InputError(
                (config.scenario_path.empty() ? "--car" : config.scenario_path + ": car") + ": " +
                problem);
        };
        // Equality is refused as well: with a wheelbase of 0.2, a cg_to_front_m of 0.2 would put
        // the whole weight on the rear axle.
        if (!(car.cg_to_front_m < car.wheelbase_m)) {
            fail("the centre of mass (cg_to_front_m " + fixed_text(car.cg_to_front_m) +
                 ") must lie between the axles (wheelbase_m " + fixed_text(car.wheelbase_m) + ")");
        }
        if (!(car.servo_pulse_min_us < car.servo_pulse_max_us)) {
            fail("servo_pulse_min_us must be below servo_pulse_max_us");
        }
    }
    return car;
}

}  // namespace carsim
