/*
 * Judges one finished drive and sums up many. check_drive holds the plan, the run's result and the
 * recorded allocations against each other and adds a sentence for each rule broken, without
 * stopping at the first, so one drive can report several. compare_reruns works on files instead,
 * so both folders must be written before it is called. Figures::add takes its totals from the plan
 * and the result; reruns, start-up allocations and failed drives are raised by the caller, and
 * text only formats the sums.
 */
#include "soak/drive_checks.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace soak {

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does, so callers must
// look at `ok`. Binary mode keeps the bytes as written, which an exact comparison needs.
std::string read_file(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The firmware's start-up: from each power-on (0, or a reset) to the start of its first control
// cycle, which is the second camera readout after it (the first is the start-up scan).
bool in_startup(uint64_t t_us, const DrivePlan& plan, const carsim::RunResult& r) {
    // In whole microseconds, as the world schedules its faults and the board keeps its time.
    auto us = [](double s) { return static_cast<uint64_t>(std::llround(s * 1e6)); };
    std::vector<uint64_t> boots = {0};
    for (const sim::Fault& f : plan.config.noise.faults) {
        if (f.kind == "mcu_reset") {
            boots.push_back(us(f.get("at_s")));
        }
    }
    // Each power-on has its own window, and t_us need only fall in one of them. With a reset at 2
    // s and cycles at 1.98, 2.03 and 2.05 s, the reset's window runs from 2000000 to 2049999 us:
    // the cycle at 1.98 s lies before the boot and is not counted.
    for (uint64_t boot : boots) {
        if (t_us < boot) {
            continue;
        }
        int readouts = 0;
        // Stays at the maximum when fewer than two readouts follow the boot, so every time from
        // the boot on counts as start-up.
        uint64_t end = UINT64_MAX;
        for (const carsim::CycleRecord& c : r.cycles) {
            if (us(c.world.t_s) >= boot && ++readouts == 2) {
                end = us(c.world.t_s);
                break;
            }
        }
        if (t_us < end) {
            return true;  // that start-up is still going on (or the drive ended in it)
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> check_drive(const DrivePlan& plan, const carsim::RunResult& r,
                                     const std::vector<FirmwareAllocation>& allocations) {
    std::vector<std::string> problems;
    // A known end state.
    if (r.end != carsim::RunEnd::kDurationDone && r.end != carsim::RunEnd::kLeftTrack) {
        problems.push_back(std::string("ended with \"") + carsim::to_string(r.end) + "\"" +
                           (r.failure.empty() ? "" : ": " + r.failure));
    }
    // Every byte on the line is accounted for: lost by the receiver, or decoded as a frame, the
    // start-up text or skipped bytes.
    const telemetry::Stats& t = r.telemetry;
    const sim::FaultCounts& f = r.fault_counts;
    // The byte checks form a chain: sent by the board, seen on the line, lost plus decoded, then
    // what the decoded bytes became. For example, 1000 sent with 40 lost leaves 960, which 110
    // frames of 8 bytes, 5 skipped bytes and 75 of text make up.
    if (f.bt_line_bytes != r.tx_bytes.size()) {
        problems.push_back("the receiver saw " + std::to_string(f.bt_line_bytes) +
                           " bytes on the line, the board sent " +
                           std::to_string(r.tx_bytes.size()));
    }
    if (f.bt_line_bytes != f.bt_lost_bytes + t.bytes) {
        problems.push_back("telemetry: " + std::to_string(f.bt_line_bytes) + " bytes sent, " +
                           std::to_string(f.bt_lost_bytes) + " lost and " +
                           std::to_string(t.bytes) + " decoded do not add up");
    }
    if (t.bytes != 8 * t.frames + t.skipped_bytes + t.text_bytes) {
        problems.push_back("telemetry: " + std::to_string(t.bytes) + " bytes decoded, but " +
                           std::to_string(t.frames) + " frames, " +
                           std::to_string(t.skipped_bytes) + " skipped and " +
                           std::to_string(t.text_bytes) + " of text do not add up");
    }
    if (t.frames != static_cast<uint64_t>(r.frames)) {
        problems.push_back("telemetry: the decoder counted " + std::to_string(t.frames) +
                           " frames, the receiver kept " + std::to_string(r.frames));
    }
    // Either fault in the plan lifts the clean-line check below, since lost bytes or a reset can
    // break a frame in the middle of the drive; a reset also excuses overruns further down.
    bool line_faults = false;
    bool reset = false;
    for (const sim::Fault& fault : plan.config.noise.faults) {
        line_faults = line_faults || fault.kind == "bt_loss";
        reset = reset || fault.kind == "mcu_reset";
    }
    // On a clean line only a frame cut by the end of the drive may be skipped.
    if (!line_faults && !reset && (t.resyncs != 0 || t.skipped_bytes > 7 * t.cut_frames)) {
        // A cut frame holds at most 7 of its 8 bytes, so with one cut frame 7 skipped bytes pass
        // and 8 are reported; with none, a single skipped byte is.
        problems.push_back("telemetry on a clean line: " + std::to_string(t.skipped_bytes) +
                           " bytes skipped, " + std::to_string(t.resyncs) + " resyncs");
    }
    // No heap after start-up.
    uint64_t startup = 0;
    for (const FirmwareAllocation& a : allocations) {
        if (in_startup(a.t_us, plan, r)) {
            ++startup;
            continue;
        }
        problems.push_back("the firmware allocated " + std::to_string(a.bytes) +
                           " bytes on the heap at " + std::to_string(a.t_us) +
                           " us, after its start-up");
        break;
    }
    // Guards the check above: a counter that records nothing gives an empty list, which holds no
    // late allocation and would pass.
    if (startup == 0) {
        problems.push_back("no heap allocation seen at start-up: the counter does not count");
    }
    // Overruns only where a fault explains them: a reset cuts a cycle short.
    if (r.overruns > 0 && !reset) {
        problems.push_back(std::to_string(r.overruns) +
                           " overrun cycles without a fault that "
                           "explains them");
    }
    return problems;
}

std::vector<std::string> compare_reruns(const std::string& first_dir,
                                        const std::string& second_dir) {
    std::vector<std::string> problems;
    for (const char* name : {"cycles.csv", "bt_tx.bin"}) {
        bool ok1 = false;
        bool ok2 = false;
        const std::string a = read_file(first_dir + "/" + name, &ok1);
        const std::string b = read_file(second_dir + "/" + name, &ok2);
        // Tested before the contents, since two missing files both read as empty and would compare
        // equal.
        if (!ok1 || !ok2) {
            problems.push_back(std::string("rerun: ") + name + " missing");
        } else if (a != b) {
            problems.push_back(std::string("rerun: ") + name + " differs from the first run's");
        }
    }
    return problems;
}

void Figures::add(const DrivePlan& plan, const carsim::RunResult& r) {
    ++drives;
    simulated_s += r.sim_s;
    for (const sim::Fault& f : plan.config.noise.faults) {
        ++faults;
        ++faults_by_kind[f.kind];
    }
    ++ends[carsim::to_string(r.end)];
    line_bytes += r.fault_counts.bt_line_bytes;
    lost_bytes += r.fault_counts.bt_lost_bytes;
    overruns += static_cast<uint64_t>(r.overruns);
}

std::string Figures::text(double wall_s) const {
    std::ostringstream out;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.3f", simulated_s / 3600.0);
    out << "drives       " << drives << " (" << failed_drives << " failed), " << buf
        << " simulated hours (" << static_cast<uint64_t>(simulated_s) << " s) in "
        << static_cast<uint64_t>(wall_s) << " s of wall time\n";
    out << "ends        ";
    // The map is sorted by key, so the order printed does not depend on which end came first.
    for (const auto& [end, n] : ends) {
        out << " " << end << ": " << n << ";";
    }
    out << "\nfaults       " << faults << " injected:";
    for (const auto& [kind, n] : faults_by_kind) {
        out << " " << kind << " " << n << ";";
    }
    out << "\nreruns       " << reruns << " drives run twice, identical files\n";
    out << "telemetry    " << line_bytes << " bytes on the line, all accounted for (" << lost_bytes
        << " lost by the receiver)\n";
    out << "heap         " << startup_allocations << " firmware allocations, all during start-up\n";
    out << "overruns     " << overruns << ", all in drives with an MCU reset\n";
    return out.str();
}

}  // namespace soak
