// The camera's scans as CSV: one row per control cycle.
#include <cstdio>
#include <fstream>

#include "carsim/camera_view.h"
#include "carsim/config.h"

namespace carsim {

// Builds the whole table in memory and writes it in one go. The header has 128 pixel columns, p0
// to p127, while a row has as many values as its scan holds, so the two must agree.
std::vector<std::string> write_scans_csv(const std::string& dir, const RunResult& result) {
    std::string text = "t_s";
    for (int j = 0; j < 128; ++j) {
        text += ",p" + std::to_string(j);
    }
    text += "\n";
    char buf[32];
    for (const CycleRecord& c : result.cycles) {
        std::snprintf(buf, sizeof buf, "%.6f", c.world.t_s);
        text += buf;
        for (uint16_t v : c.scan) {
            text += ',';
            text += std::to_string(v);
        }
        text += '\n';
    }
    const std::string path = dir + "/scans.csv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so the one test below catches a failed open, write or
    // flush.
    out.close();
    if (!out) {
        throw InputError("--out: cannot write " + path);
    }
    return {path};
}

}  // namespace carsim
