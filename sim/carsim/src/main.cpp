// carsim: drives the car's unchanged firmware round a simulated track and reports how it went.
#include <fstream>
#include <iomanip>
#include <iostream>

#include "carsim/command_line.h"
#include "carsim/fault_table.h"
#include "carsim/outputs.h"
#include "carsim/report.h"
#include "carsim/run.h"
#include "carsim/sweep_command.h"

namespace {

// Goes over the parameters twice: once to find the longest name, so that the value column can
// start two spaces past it, and once to print or collect them. JSON has to wait until the second
// pass is over, because it is printed as a single object.
void describe_car(const sim::CarDescription& car, bool json) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    size_t widest = 0;
    sim::for_each_parameter(car, [&](const auto& name, const double&, const auto&) {
        widest = std::max(widest, std::string(name).size());
    });
    sim::for_each_parameter(car, [&](const auto& name, const double& value, const auto& doc) {
        if (json) {
            j[name] = {{"value", value}, {"doc", doc}};
        } else {
            std::cout << std::left << std::setw(static_cast<int>(widest) + 2) << name
                      << std::setw(12) << value << doc << "\n";
        }
    });
    if (json) {
        std::cout << j.dump(2) << "\n";
    }
}

// Returns the exit status: 0 for success, 1 for a failed expectation or a fault table that reports
// a problem, 3 for a run that broke down. Bad input leaves as an exception for main to turn into
// 2. The modes that need no run return before the outputs are prepared.
int run_command(int argc, char** argv) {
    using namespace carsim;
    // Shifting argv by one puts "sweep" where a program name is expected, so the options again
    // start at index 1.
    if (argc > 1 && std::string(argv[1]) == "sweep") {
        return sweep::sweep_command(argc - 1, argv + 1, std::cout);
    }
    const CommandLine command = parse_command_line(argc, argv, std::cout);
    if (command.help) {
        return 0;
    }
    const RunConfig& config = command.config;
    if (command.describe_car) {
        describe_car(resolve_car(config), config.json);
        return 0;
    }
    if (!command.fault_table_dir.empty()) {
        return print_fault_table(command.fault_table_dir, std::cout) == 0 ? 0 : 1;
    }
    const sim::Track track = resolve_track(config);
    if (!command.write_track_path.empty()) {
        std::ofstream file(command.write_track_path, std::ios::binary);
        file << sim::track_to_json(track.description());
        // Closing first flushes the buffer, so this one test catches a failed open, a failed write
        // and a full disk.
        file.close();
        if (!file) {
            throw InputError("--write-track: cannot write " + command.write_track_path);
        }
        std::cout << "wrote        " << command.write_track_path << " (" << track.name() << ", "
                  << track.length_m() << " m)\n";
        return 0;
    }
    const sim::CarDescription car = resolve_car(config);
    // Make sure the outputs can be written before spending time on the run.
    prepare_outputs(config);
    const RunResult result = run(config, track, car);
    const std::vector<std::string> files = write_outputs(config, track, car, result);

    const std::vector<ExpectationCheck> checks = check_expectations(config.expect, result);
    if (config.json) {
        std::cout << summary_json(config, result, checks, files).dump(2) << "\n";
    } else {
        print_summary(std::cout, config, result, checks, files);
    }
    // Comes after the outputs and the summary, so a broken run still leaves its files and report.
    // It also takes precedence over failed expectations.
    if (result.end == RunEnd::kFatal || result.end == RunEnd::kWorldFailed) {
        std::cerr << "carsim: the run failed: " << result.failure << "\n";
        return 3;
    }
    // Failures go to stderr, which keeps the JSON on stdout parseable. Each one is printed before
    // the next loop settles the status.
    for (const ExpectationCheck& check : checks) {
        if (!check.passed) {
            std::cerr << "carsim: " << config.scenario_path << ": expectation " << check.name
                      << " failed: " << check.detail << "\n";
        }
    }
    for (const ExpectationCheck& check : checks) {
        if (!check.passed) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Handlers are tried in order, so the InputError one stays ahead of the general one: 2 means the
// input was wrong, 3 that something inside failed.
int main(int argc, char** argv) {
    try {
        return run_command(argc, argv);
    } catch (const carsim::InputError& e) {
        std::cerr << "carsim: error: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "carsim: internal error: " << e.what() << "\n";
        return 3;
    }
}
