/*
 * Turns a finished run into its reports: the text summary, the JSON summary and the verdicts on a
 * scenario's expectations. check_expectations comes first, and its list is handed to print_summary
 * or summary_json, which show the verdicts without judging the run again. The text form rounds for
 * reading and leaves out parts that do not apply, while the JSON form keeps more digits and more
 * counts. Nothing here changes the result, so both forms can be made from the same run.
 */
#include "carsim/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

namespace carsim {

// fixed(2.5, 3) gives "2.500". snprintf cannot overrun the buffer; a number longer than 63
// characters would be cut.
std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

namespace {

// The share of the chip's own time that was skipped idle, in percent. Against the chip's time,
// not the board's: a run that fails in its first microseconds has skipped within a slice the
// board never finished.
double skipped_share(const ImageFigures& f) {
    // A chip that never ran has no share to give, and dividing by its zero time would yield NaN or
    // infinity.
    if (f.chip_s <= 0.0) {
        return 0.0;
    }
    // 3 s skipped of 4 s gives 75; the cap holds the figure to 100 if the skipped time comes out
    // larger than the chip's time.
    return std::min(100.0, 100.0 * f.skipped_s / f.chip_s);
}

// A number for JSON, rounded so that the summary stays readable.
double rounded(double value, int decimals) {
    // With 3 decimals, 1.23456 becomes 1234.56, then 1235, then 1.235.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Means something only when r.left_track is set, which each caller tests first. d.laps counts
// completed laps, so a car that leaves with 0 of them done is in lap 1.
std::string where_left(const RunResult& r) {
    const sim::WorldSnapshot& d = r.departure;
    return "at " + fixed(d.t_s, 3) + " s, x " + fixed(d.pose.x_m, 2) + " m, y " +
           fixed(d.pose.y_m, 2) + " m, " + fixed(d.progress_m, 2) + " m into lap " +
           std::to_string(d.laps + 1) + (d.sliding ? ", sliding" : "");
}

}  // namespace

// Puts the receiver's counts next to the line's own, so bytes lost on the way can be told from
// bytes the decoder skipped or rejected. The encoder and reset parts appear only when they have
// something to report.
std::string telemetry_text(const RunResult& r) {
    const telemetry::Stats& t = r.telemetry;
    const sim::FaultCounts& f = r.fault_counts;
    std::string text =
        std::to_string(t.bytes) + " bytes received of " + std::to_string(f.bt_line_bytes) +
        " sent (" + std::to_string(f.bt_lost_bytes) + " lost), " + std::to_string(t.skipped_bytes) +
        " skipped, " + std::to_string(t.resyncs) + " resyncs, " + std::to_string(t.rejected) +
        " rejected, " + std::to_string(t.cut_frames) + " cut";
    // Testing the sum prints both counts as soon as either is above zero.
    if (f.encoder_bounces + f.encoder_missed_periods > 0) {
        text += "; encoders: " + std::to_string(f.encoder_bounces) + " bounces, " +
                std::to_string(f.encoder_missed_periods) + " periods missed";
    }
    if (f.mcu_resets > 0) {
        text += "; " + std::to_string(f.mcu_resets) + " MCU reset" + (f.mcu_resets > 1 ? "s" : "");
    }
    return text;
}

// Each expectation is optional, and one that is not set adds no check, so an empty list means that
// nothing was asked. The detail text is filled in for passes too, because the summaries show it
// for both outcomes.
std::vector<ExpectationCheck> check_expectations(const Expectations& e, const RunResult& r) {
    std::vector<ExpectationCheck> checks;
    if (e.laps_at_least) {
        checks.push_back({"laps_at_least", r.laps >= *e.laps_at_least,
                          "wanted at least " + std::to_string(*e.laps_at_least) + " laps, got " +
                              std::to_string(r.laps)});
    }
    if (e.stays_on_track) {
        // The value false is a demand of its own: the car must leave the track, and staying on
        // fails the check.
        if (*e.stays_on_track) {
            checks.push_back(
                {"stays_on_track", !r.left_track,
                 r.left_track ? "left the track " + where_left(r) : "stayed on the track"});
        } else {
            checks.push_back({"stays_on_track", r.left_track,
                              r.left_track ? "left the track " + where_left(r) + ", as expected"
                                           : "was expected to leave the track but stayed on"});
        }
    }
    // The slowest lap decides, and it must be strictly below the bound: laps of 12.1 s and 12.9 s
    // fail a bound of 12.5 s. A run without a lap fails too; without the empty test the starting
    // value of 0 would satisfy any positive bound.
    if (e.lap_time_below_s) {
        double slowest = 0.0;
        for (double t : r.lap_times_s) {
            slowest = std::max(slowest, t);
        }
        const bool ok = !r.lap_times_s.empty() && slowest < *e.lap_time_below_s;
        checks.push_back({"lap_time_below_s", ok,
                          r.lap_times_s.empty()
                              ? "no lap completed"
                              : "slowest lap " + fixed(slowest, 3) + " s, bound " +
                                    fixed(*e.lap_time_below_s, 3) + " s"});
    }
    if (e.no_overruns) {
        // Comparing the two flags serves both wishes: true asks for no overruns, false for at
        // least one. With 2 overruns none is false, so only a wanted false passes.
        const bool none = r.overruns == 0;
        checks.push_back({"no_overruns", none == *e.no_overruns,
                          std::to_string(r.overruns) + " overrun cycles"});
    }
    if (e.frames_at_least) {
        checks.push_back({"frames_at_least", r.frames >= *e.frames_at_least,
                          "wanted at least " + std::to_string(*e.frames_at_least) +
                              " frames, got " + std::to_string(r.frames)});
    }
    // Mirrors the check above with the fastest lap, which must be strictly above the bound. Here
    // the infinite starting value would pass any finite bound, so the empty test is needed again.
    if (e.lap_time_above_s) {
        double fastest = std::numeric_limits<double>::infinity();
        for (double t : r.lap_times_s) {
            fastest = std::min(fastest, t);
        }
        const bool ok = !r.lap_times_s.empty() && fastest > *e.lap_time_above_s;
        checks.push_back({"lap_time_above_s", ok,
                          r.lap_times_s.empty()
                              ? "no lap completed"
                              : "fastest lap " + fixed(fastest, 3) + " s, bound " +
                                    fixed(*e.lap_time_above_s, 3) + " s"});
    }
    if (e.resyncs_at_least) {
        const auto resyncs = static_cast<int64_t>(r.telemetry.resyncs);
        checks.push_back({"resyncs_at_least", resyncs >= *e.resyncs_at_least,
                          "wanted at least " + std::to_string(*e.resyncs_at_least) +
                              " resynchronisations, got " + std::to_string(resyncs)});
    }
    // Asks for an exact count, not a minimum: a wanted 3 fails with 2 and also with 4.
    if (e.timing_violations) {
        const auto found = static_cast<int64_t>(sim::timing::violations(r.timing));
        checks.push_back({"timing_violations", found == *e.timing_violations,
                          "wanted " + std::to_string(*e.timing_violations) +
                              " timing violations, got " + std::to_string(found)});
    }
    return checks;
}

// The first line always gives the totals, even for an empty list; after it comes one line for each
// check with violations, in the order of the results.
std::vector<std::string> timing_lines(const std::vector<sim::timing::CheckResult>& results) {
    size_t checked = 0;
    size_t not_checked = 0;
    std::string why;
    for (const sim::timing::CheckResult& t : results) {
        checked += t.checked ? 1 : 0;
        if (!t.checked) {
            ++not_checked;
            // Each unchecked result overwrites the reason, so the first line shows the last one
            // found as the reason for the whole group.
            why = t.not_checked;
        }
    }
    std::string first = std::to_string(checked) + " checks, " +
                        std::to_string(sim::timing::violations(results)) + " violations";
    if (not_checked != 0) {
        first += "; " + std::to_string(not_checked) + " not checked (" + why + ")";
    }
    std::vector<std::string> lines{first};
    for (const sim::timing::CheckResult& t : results) {
        if (t.violations != 0) {
            // Nine decimals of a second keep single nanoseconds visible: 1500 ns is printed as
            // 0.000001500 s.
            lines.push_back(
                t.device + " " + t.check + " " + t.limit + ": " + std::to_string(t.violations) +
                " violations, worst " + fixed(t.worst, 1) + ", first at " +
                fixed(static_cast<double>(t.first_time_ns) * 1e-9, 9) + " s on " + t.first_pin);
        }
    }
    return lines;
}

// The labels are padded to 13 columns so that the values line up; a new line should keep to that
// width.
void print_summary(std::ostream& out, const RunConfig& c, const RunResult& r,
                   const std::vector<ExpectationCheck>& checks,
                   const std::vector<std::string>& files) {
    if (!c.scenario_path.empty()) {
        out << "scenario     " << c.scenario_name << " (" << c.scenario_path << ")\n";
    }
    // A run asked for by time shows its seconds; otherwise the lap count is what was asked.
    out << "track        " << r.track_name << " (" << fixed(r.track_length_m, 2) << " m), seed "
        << c.seed << ", "
        << (c.seconds ? fixed(*c.seconds, 2) + " s" : std::to_string(c.laps) + " laps")
        << " asked\n";
    out << "laps         " << r.laps;
    if (!r.lap_times_s.empty()) {
        out << ":";
        for (size_t i = 0; i < r.lap_times_s.size(); ++i) {
            out << (i == 0 ? " " : ", ") << fixed(r.lap_times_s[i], 3) << " s";
        }
    }
    out << "\n";
    out << "centreline   mean distance " << fixed(r.mean_offset_m * 1000.0, 1) << " mm, largest "
        << fixed(r.max_offset_m * 1000.0, 1) << " mm\n";
    out << "speed        top " << fixed(r.top_speed_mps, 2) << " m/s, mean "
        << fixed(r.mean_speed_mps, 2) << " m/s\n";
    out << "left track   " << (r.left_track ? "YES, " + where_left(r) : std::string("no")) << "\n";
    out << "cycles       " << r.cycle_timings.size() << ", overruns " << r.overruns << " (longest "
        << fixed(static_cast<double>(r.longest_cycle_us) / 1000.0, 2)
        << " ms without its serial bytes, period 20 ms)\n";
    // Works on a copy and strips only line ends at the back, which would push the closing quote
    // onto a new line. The JSON summary keeps the text as it was received.
    std::string text = r.startup_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    out << "telemetry    " << r.frames << " frames"
        << (text.empty() ? "" : ", start-up text \"" + text + "\"") << "\n";
    // The decoder line comes only with configured faults; the JSON summary carries these counts
    // for every run.
    if (!c.noise.faults.empty()) {
        for (const sim::Fault& f : c.noise.faults) {
            out << "fault        " << sim::fault_text(f) << "\n";
        }
        out << "decoder      " << telemetry_text(r) << "\n";
    }
    for (const std::string& line : timing_lines(r.timing)) {
        out << "timing       " << line << "\n";
    }
    out << "ended        " << to_string(r.end);
    if (!r.failure.empty()) {
        out << ": " << r.failure;
    }
    out << "\n";
    if (r.image) {
        const ImageFigures& f = *r.image;
        out << "processor    emulated K66F at " << fixed(static_cast<double>(f.core_hz) / 1e6, 2)
            << " MHz: " << f.instructions << " instructions, " << f.exceptions << " exceptions, "
            << fixed(skipped_share(f), 1) << " % of the time skipped idle";
        if (f.resets != 0) {
            out << ", " << f.resets << " resets";
        }
        out << "\n";
        // The core's faults, which a handler that recovers would otherwise hide.
        constexpr size_t kFaultLines = 10;
        // Shows at most ten faults, so that a handler faulting over and over cannot flood the
        // summary.
        for (size_t i = 0; i < f.faults.size() && i < kFaultLines; ++i) {
            out << "fault        " << f.faults[i] << "\n";
        }
        // fault_count can be larger than the number of texts kept, so the rest is worked out from
        // the count: 25 faults with 16 texts print ten lines and "... 15 more". The comparison
        // also keeps the unsigned subtraction from wrapping round.
        if (f.fault_count > std::min(f.faults.size(), kFaultLines)) {
            out << "fault        ... " << f.fault_count - std::min(f.faults.size(), kFaultLines)
                << " more\n";
        }
        // The mean divides by the number of entries, so an empty list has to be skipped.
        if (!f.work_us.empty()) {
            // A 32-bit sum of microseconds would wrap after about 4295 s of work, a little over 71
            // minutes.
            uint64_t sum = 0;
            uint32_t most = 0;
            for (uint32_t w : f.work_us) {
                sum += w;
                most = std::max(most, w);
            }
            out << "image        cycle work mean "
                << fixed(static_cast<double>(sum) / static_cast<double>(f.work_us.size()) / 1000.0,
                         3)
                << " ms, longest " << fixed(most / 1000.0, 3) << " ms; main stack "
                << f.main_stack_bytes << " bytes; motor PWM period " << fixed(f.pwm_period_us, 1)
                << " us, jitter up to " << fixed(f.pwm_jitter_us, 2) << " us\n";
        }
    }
    out << "realtime     " << fixed(r.sim_s, 2) << " s simulated in " << fixed(r.wall_s, 3)
        << " s of wall time";
    if (r.wall_s >= kMinWallSecondsForSpeed) {
        // Two significant figures below 100 (the emulated chip runs near real time, the host
        // build hundreds of times faster).
        auto speed = [](double x) { return fixed(x, x < 10.0 ? 2 : (x < 100.0 ? 1 : 0)); };
        // 3.456 is shown as 3.46, 45.67 as 45.7 and 250.4 as 250. When no processor time was
        // measured the second figure is 0 instead of a division by zero.
        out << ": " << speed(r.realtime_factor) << " x real time ("
            << speed(r.cpu_s > 0.0 ? r.sim_s / r.cpu_s : 0.0) << " per processor second)\n";
    } else {
        out << ": too short to measure the speed (under " << fixed(kMinWallSecondsForSpeed, 0)
            << " s of wall time; bench/sim/carsim_bench measures it)\n";
    }
    for (const std::string& f : files) {
        out << "wrote        " << f << "\n";
    }
    // No verdict is printed when nothing was checked. Otherwise a single failed check fails the
    // scenario, though the loop still lists them all.
    if (!checks.empty()) {
        bool all = true;
        for (const ExpectationCheck& check : checks) {
            all = all && check.passed;
            out << (check.passed ? "  pass  " : "  FAIL  ") << check.name << ": " << check.detail
                << "\n";
        }
        out << (all ? "scenario passed" : "scenario FAILED") << "\n";
    }
}

// nlohmann::json sorts its keys, so the order of the assignments does not show in the output.
// Optional parts are left out when they do not apply, so a reader must test for "failure",
// "processor" and "scenario" before using them.
nlohmann::json summary_json(const RunConfig& c, const RunResult& r,
                            const std::vector<ExpectationCheck>& checks,
                            const std::vector<std::string>& files) {
    nlohmann::json j;
    j["track"] = r.track_name;
    j["track_length_m"] = rounded(r.track_length_m, 3);
    j["seed"] = c.seed;
    j["end"] = to_string(r.end);
    if (!r.failure.empty()) {
        j["failure"] = r.failure;
    }
    j["laps"] = r.laps;
    nlohmann::json laps = nlohmann::json::array();
    for (double t : r.lap_times_s) {
        laps.push_back(rounded(t, 6));
    }
    j["lap_times_s"] = laps;
    // The key holds an object with the place of departure, or false if the car stayed on, so a
    // reader has to tell the two types apart.
    if (r.left_track) {
        const sim::WorldSnapshot& d = r.departure;
        j["left_track"] = {{"t_s", rounded(d.t_s, 6)},
                           {"x_m", rounded(d.pose.x_m, 4)},
                           {"y_m", rounded(d.pose.y_m, 4)},
                           {"progress_m", rounded(d.progress_m, 4)},
                           {"lap", d.laps + 1},
                           {"sliding", d.sliding}};
    } else {
        j["left_track"] = false;
    }
    j["max_offset_m"] = rounded(r.max_offset_m, 5);
    j["mean_offset_m"] = rounded(r.mean_offset_m, 5);
    j["top_speed_mps"] = rounded(r.top_speed_mps, 4);
    j["mean_speed_mps"] = rounded(r.mean_speed_mps, 4);
    j["cycles"] = r.cycle_timings.size();
    j["overruns"] = r.overruns;
    j["longest_cycle_us"] = r.longest_cycle_us;
    j["frames"] = r.frames;
    j["startup_text"] = r.startup_text;
    // These are the counts that telemetry_text puts into words, where line_bytes is the number
    // sent, with text_bytes added.
    j["telemetry"] = {{"bytes", r.telemetry.bytes},
                      {"line_bytes", r.fault_counts.bt_line_bytes},
                      {"lost_bytes", r.fault_counts.bt_lost_bytes},
                      {"skipped_bytes", r.telemetry.skipped_bytes},
                      {"text_bytes", r.telemetry.text_bytes},
                      {"resyncs", r.telemetry.resyncs},
                      {"rejected", r.telemetry.rejected},
                      {"cut_frames", r.telemetry.cut_frames}};
    nlohmann::json faults = nlohmann::json::array();
    for (const sim::Fault& f : c.noise.faults) {
        faults.push_back(sim::fault_text(f));
    }
    j["faults"] = faults;
    j["fault_counts"] = {{"encoder_bounces", r.fault_counts.encoder_bounces},
                         {"encoder_missed_periods", r.fault_counts.encoder_missed_periods},
                         {"mcu_resets", r.fault_counts.mcu_resets}};
    nlohmann::json timing = nlohmann::json::array();
    for (const sim::timing::CheckResult& t : r.timing) {
        // "worst" starts as null so that the key is there for each check. It gets a number only if
        // the check ran and measured something, which keeps "nothing measured" apart from a
        // measured 0.
        nlohmann::json check = {{"device", t.device},         {"check", t.check},
                                {"limit", t.limit},           {"worst", nullptr},
                                {"violations", t.violations}, {"measurements", t.measurements}};
        if (!t.checked) {
            check["not_checked"] = t.not_checked;
        } else if (t.measured) {
            check["worst"] = t.worst;
        }
        if (t.violations != 0) {
            // The first violation's time, pin and value exist only when there was one, so the key
            // is left out otherwise.
            check["first"] = {{"t_s", static_cast<double>(t.first_time_ns) * 1e-9},
                              {"pin", t.first_pin},
                              {"value", t.first_value}};
        }
        timing.push_back(std::move(check));
    }
    j["timing"] = timing;
    j["sim_s"] = rounded(r.sim_s, 6);
    j["wall_s"] = rounded(r.wall_s, 4);
    j["realtime_factor"] = rounded(r.realtime_factor, 1);
    j["cpu_s"] = rounded(r.cpu_s, 4);
    // false: the run was too short for realtime_factor to say much.
    j["realtime_measured"] = r.wall_s >= kMinWallSecondsForSpeed;
    // Only a run that carries image figures has a "processor" part.
    if (r.image) {
        const ImageFigures& f = *r.image;
        nlohmann::json uarts = nlohmann::json::array();
        for (const ImageFigures::Uart& u : f.uarts) {
            // Gives only the number of bytes; the bytes themselves go to the UART log when one is
            // asked for.
            uarts.push_back({{"uart", u.uart}, {"tx", u.tx}, {"bytes", u.bytes.size()}});
        }
        j["processor"] = {{"core_hz", f.core_hz},
                          {"instructions", f.instructions},
                          {"cycles", f.cycles},
                          {"exceptions", f.exceptions},
                          {"skipped_s", rounded(f.skipped_s, 6)},
                          {"resets", f.resets},
                          {"slices", f.slices},
                          {"probes", f.probes},
                          {"uarts", uarts},
                          {"work_us", f.work_us},
                          {"main_stack_bytes", f.main_stack_bytes},
                          {"pwm_period_us", rounded(f.pwm_period_us, 3)},
                          {"pwm_jitter_us", rounded(f.pwm_jitter_us, 3)}};
    }
    j["files"] = files;
    // Depends on the scenario file, not on the checks: a scenario without expectations still gets
    // this part, with an empty list and passed set to true, while the text summary prints no
    // verdict for it.
    if (!c.scenario_path.empty()) {
        nlohmann::json s;
        s["name"] = c.scenario_name;
        s["file"] = c.scenario_path;
        bool all = true;
        nlohmann::json list = nlohmann::json::array();
        for (const ExpectationCheck& check : checks) {
            all = all && check.passed;
            list.push_back(
                {{"name", check.name}, {"passed", check.passed}, {"detail", check.detail}});
        }
        s["passed"] = all;
        s["expectations"] = list;
        j["scenario"] = s;
    }
    return j;
}

}  // namespace carsim
