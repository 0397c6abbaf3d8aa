/*
 * Runs every scenario file of a folder and prints one Markdown table row for each, setting the
 * faulty run beside the same scenario without its faults. Each file is loaded, run, paired with a
 * clean run and checked against its own expectations. Clean runs are kept in a map by a text key,
 * so scenarios that differ only in their faults or expectations share one. The small text helpers
 * each build one cell from the run results.
 */
#include "carsim/fault_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <vector>

#include "carsim/report.h"
#include "carsim/run.h"
#include "carsim/scenario.h"

namespace carsim {

namespace {

// Gives 0 for an empty list, so callers that divide by the result must rule that case out first.
double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// What decides the clean run: the scenario without its faults.
std::string clean_key(const RunConfig& c) {
    // Two scenarios with equal keys share a clean run, so whatever can change a fault-free drive
    // has to be part of the key; a setting left out would compare a scenario with another one's
    // baseline. Numbers count only to the decimals printed here.
    std::string key = c.track + "|" + c.track_base_dir + "|" + std::to_string(c.seed) + "|" +
                      std::to_string(c.laps) + "|" +
                      (c.seconds ? fixed(*c.seconds, 6) : std::string("-")) + "|" +
                      fixed(c.time_limit_s, 3) + "|" + fixed(c.noise.camera_noise_lsb, 3) + "|" +
                      fixed(c.noise.lighting, 6);
    for (const sim::KeyPress& k : c.keys) {
        key += "|k" + std::to_string(k.button) + "@" + fixed(k.at_s, 6) + "/" + fixed(k.hold_s, 6);
    }
    for (const CarSetting& s : c.car) {
        key += "|" + s.name + "=" + fixed(s.value, 9);
    }
    return key;
}

// A failed run is reported as such even if the car had left the track before. Laps are counted
// from zero, so a departure with laps at 2 reads "into lap 3".
std::string outcome(const RunResult& r) {
    if (r.end == RunEnd::kFatal || r.end == RunEnd::kWorldFailed) {
        return "run failed: " + r.failure;
    }
    if (r.left_track) {
        const sim::WorldSnapshot& d = r.departure;
        return "**leaves** at " + fixed(d.t_s, 2) + " s, " + fixed(d.progress_m, 1) +
               " m into lap " + std::to_string(d.laps + 1);
    }
    return "stays on";
}

std::string laps_text(const RunResult& r, const RunResult& clean) {
    if (r.lap_times_s.empty()) {
        return std::to_string(r.laps) + " laps";
    }
    std::string text =
        std::to_string(r.laps) + " laps, mean " + fixed(mean(r.lap_times_s), 2) + " s";
    // Without a clean lap time there is nothing to divide by, and the comparison is omitted. A
    // mean of 10.50 s against a clean 10.00 s prints +5.0 %; the plus is added by hand, while a
    // negative number brings its own sign.
    if (!clean.lap_times_s.empty()) {
        const double c = mean(clean.lap_times_s);
        const double change = (mean(r.lap_times_s) - c) / c * 100.0;
        text += " (clean " + fixed(c, 2) + " s, " + (change >= 0.0 ? "+" : "") + fixed(change, 1) +
                " %)";
    }
    return text;
}

std::string telemetry_cell(const RunResult& r) {
    std::string text = std::to_string(r.frames) + " frames";
    const telemetry::Stats& t = r.telemetry;
    if (r.fault_counts.bt_lost_bytes > 0) {
        text += ", " + std::to_string(r.fault_counts.bt_lost_bytes) + " bytes lost";
    }
    if (t.skipped_bytes > 0 || t.resyncs > 0 || t.rejected > 0) {
        text += ", " + std::to_string(t.skipped_bytes) + " skipped, " + std::to_string(t.rejected) +
                " rejected, " + std::to_string(t.resyncs) + " resyncs";
    }
    // What the road error showed: how often the car reported itself far off (beyond ±30).
    int far = 0;
    for (const CycleRecord& c : r.cycles) {
        if (c.frame && std::abs(c.frame->road_error) >= 30) {
            ++far;
        }
    }
    if (far > 0) {
        text += ", " + std::to_string(far) + " frames with a road error beyond ±30";
    }
    // The car's last word: what it saw and steered when the run ended.
    for (auto it = r.cycles.rbegin(); it != r.cycles.rend(); ++it) {
        // Cycles can lack a frame, so the search goes backwards to the latest one that has it and
        // stops there.
        if (it->frame) {
            text += "; last frame: road error " + std::to_string(it->frame->road_error) +
                    ", steering " + std::to_string(it->frame->steering_deg) + " deg";
            break;
        }
    }
    if (r.overruns > 0) {
        text += ", " + std::to_string(r.overruns) + " overruns";
    }
    if (r.fault_counts.mcu_resets > 0) {
        text += ", start-up text again after the reset";
    }
    return text;
}

}  // namespace

// Returns how many scenarios missed an expectation, 0 when all were met. A folder that is missing
// or holds no scenario throws before any output, so the table header is never printed alone for
// those cases.
int print_fault_table(const std::string& folder, std::ostream& out) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        throw InputError("--fault-table: " + folder + " is not a folder");
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path().string());
        }
    }
    if (files.empty()) {
        throw InputError("--fault-table: " + folder + " holds no scenario files (*.json)");
    }
    // Directory iteration has no defined order; sorting makes the rows come out the same on each
    // machine.
    std::sort(files.begin(), files.end());

    out << "| Fault | Scenario | Track | Outcome | Laps (against the clean run) | Telemetry | "
           "Expectation |\n";
    out << "|---|---|---|---|---|---|---|\n";
    std::map<std::string, RunResult> clean_runs;
    int failed = 0;
    for (const std::string& file : files) {
        RunConfig c;
        load_scenario(file, &c);
        // Switched off before the clean configuration is copied from this one, so neither run asks
        // for pictures, CSV or a pin trace.
        c.pictures = false;
        c.csv = false;
        c.vcd_path.clear();
        // Track and car are resolved once and passed to both runs, which leaves the faults as the
        // difference between them.
        const sim::Track track = resolve_track(c);
        const sim::CarDescription car = resolve_car(c);
        const RunResult r = run(c, track, car);
        RunConfig clean = c;
        clean.noise.faults.clear();
        // A negative time means the encoder does not fail; the encoder times sit outside the fault
        // list, so clearing the list alone would leave them active.
        clean.noise.encoder_left_fail_s = clean.noise.encoder_right_fail_s = -1.0;
        const std::string key = clean_key(clean);
        // The clean run is simulated only the first time its key appears; later scenarios with
        // that key reuse the stored result.
        if (clean_runs.count(key) == 0) {
            clean_runs.emplace(key, run(clean, track, car));
        }
        const RunResult& base = clean_runs.at(key);
        bool passed = true;
        std::string failures;
        for (const ExpectationCheck& check : check_expectations(c.expect, r)) {
            if (!check.passed) {
                passed = false;
                // All failed checks are collected, not just the first, so the last column names
                // each one with its detail.
                failures += " " + check.name + ": " + check.detail + ";";
            }
        }
        failed += passed ? 0 : 1;
        std::string faults;
        for (const sim::Fault& f : c.noise.faults) {
            // A table row has to stay on one text line, so further faults are separated by an HTML
            // line break, put in only when something is already there.
            faults += (faults.empty() ? "" : "<br>") + ("`" + sim::fault_text(f) + "`");
        }
        if (c.noise.encoder_left_fail_s >= 0.0) {
            faults += (faults.empty() ? "" : "<br>") +
                      std::string("`encoder_dead:side=left,at_s=") +
                      fixed(c.noise.encoder_left_fail_s, 1) + "`";
        }
        out << "| " << faults << " | " << std::filesystem::path(file).filename().string() << " | "
            << r.track_name << " | " << outcome(r) << " | " << laps_text(r, base) << " | "
            << telemetry_cell(r) << " | " << (passed ? "met" : "**FAILED**:" + failures) << " |\n";
    }
    return failed;
}

}  // namespace carsim
