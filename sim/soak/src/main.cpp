// carsoak: drives the car's firmware through many short drives on random tracks, with random
// presets, seeds and faults, and checks each drive: a known end state, every telemetry byte
// accounted for, no heap allocation by the firmware after its start-up, no overrun without a
// fault that explains it, and for every tenth drive a rerun with identical output files. A
// sanitizer report aborts the run at the drive it happened in (its line is printed first).
//
//     carsoak --minutes 2               # what scripts/test runs
//     carsoak --minutes 30 --seed 7     # a longer soak; its figures at the end
#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "carsim/config.h"
#include "carsim/outputs.h"
#include "carsim/report.h"
#include "carsim/run.h"
#include "soak/drive_checks.h"
#include "soak/drive_plan.h"
#include "soak/heap_count.h"

namespace {

struct Drive {
    carsim::RunResult result;
    std::vector<soak::FirmwareAllocation> allocations;
};

Drive drive(const soak::DrivePlan& plan) {
    const sim::Track track = carsim::resolve_track(plan.config);
    const sim::CarDescription car = carsim::resolve_car(plan.config);
    Drive d;
    soak::record_firmware_allocations(true);
    d.result = carsim::run(plan.config, track, car);
    soak::record_firmware_allocations(false);
    d.allocations.assign(soak::recorded_allocations(),
                         soak::recorded_allocations() + soak::recorded_count());
    return d;
}

int soak_main(int argc, char** argv) {
    CLI::App app{
        "carsoak: many short drives of the car's firmware on random tracks with random "
        "presets, seeds and faults, each checked; exit 1 if any drive fails.",
        "carsoak"};
    double minutes = 2.0;
    uint64_t max_drives = 0;
    uint64_t seed = 1;
    uint64_t rerun_every = 10;
    std::string out = "out/soak";
    app.add_option("--minutes", minutes, "run for about this long, wall-clock (default 2)")
        ->check(CLI::Range(0.01, 10000.0));
    app.add_option("--drives", max_drives, "stop after this many drives (default: no limit)");
    app.add_option("--seed", seed, "seed of the drives' sequence (default 1)");
    app.add_option("--rerun-every", rerun_every,
                   "run every Nth drive twice and compare its files (default 10)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--out", out, "folder for the rerun files (default out/soak)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        carsim::make_folder(out + "/first", "--out");
        carsim::make_folder(out + "/second", "--out");
    } catch (const carsim::InputError& e) {
        std::cerr << "carsoak: error: " << e.what() << "\n";
        return 2;
    }

    soak::Figures figures;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (uint64_t i = 0;; ++i) {
        if ((max_drives > 0 && i >= max_drives) || elapsed() >= minutes * 60.0) {
            break;
        }
        const soak::DrivePlan plan = soak::plan_drive(seed, i);
        std::cout << "drive " << i << ": " << plan.command() << std::flush;
        std::vector<std::string> problems;
        Drive d;
        try {
            d = drive(plan);
            problems = soak::check_drive(plan, d.result, d.allocations);
        } catch (const std::exception& e) {
            problems.push_back(std::string("the drive threw: ") + e.what());
        }
        if (soak::dropped_allocations() > 0) {
            problems.push_back("more firmware allocations than the counter keeps");
        }
        if (i % rerun_every == 0 && problems.empty()) {
            const std::string first = out + "/first";
            const std::string second = out + "/second";
            try {
                carsim::write_csv(first, d.result);
                carsim::write_csv(second, drive(plan).result);
                for (const std::string& p : soak::compare_reruns(first, second)) {
                    problems.push_back(p);
                }
            } catch (const std::exception& e) {
                problems.push_back(std::string("the rerun threw: ") + e.what());
            }
            ++figures.reruns;
        }
        figures.add(plan, d.result);
        figures.startup_allocations += d.allocations.size();
        std::cout << " -> " << carsim::to_string(d.result.end) << ", "
                  << carsim::fixed(d.result.sim_s, 1) << " s\n";
        if (!problems.empty()) {
            ++figures.failed_drives;
            for (const std::string& p : problems) {
                std::cout << "  FAIL drive " << i << ": " << p << "\n";
            }
        }
    }
    std::cout << figures.text(elapsed());
    std::cout << (figures.failed_drives == 0 ? "soak passed\n" : "soak FAILED\n");
    return figures.failed_drives == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return soak_main(argc, argv);
}
