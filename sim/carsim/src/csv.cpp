/*
 * Turns a finished run into two files in the output folder: a table with one row per cycle record,
 * and the raw transmitted bytes. The table is built whole in memory before anything is written,
 * each number passing through one formatter that also adds the comma after it. Values are tied to
 * their columns only by position, so the appends must keep the order of the header row.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "carsim/outputs.h"

namespace carsim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the test below also catches a write that fails only
    // at that point, such as on a full disk.
    out.close();
    if (!out) {
        throw InputError("--out: cannot write " + path);
    }
}

}  // namespace

namespace {

// `value` with `decimals` decimals; a value that rounds to zero prints as zero, never "-0.000".
void append_fixed(std::string& text, double value, int decimals) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    const char* digits = buf[0] == '-' ? buf + 1 : buf;
    if (buf[0] == '-' && std::strspn(digits, "0.") == std::strlen(digits)) {
        // Here n counts the minus sign too: -0.0004 with 3 decimals gives "-0.000" and n = 6, and
        // the 5 characters after the sign are kept.
        text.append(digits, static_cast<size_t>(n - 1));
    } else {
        text.append(buf, static_cast<size_t>(n));
    }
    text += ',';
}

}  // namespace

std::string cycles_csv(const RunResult& result) {
    std::string text =
        "t_s,x_m,y_m,heading_deg,speed_mps,wheel_left_mps,wheel_right_mps,servo_deg,steer_deg,"
        "offset_m,progress_m,laps,on_track,frame_t_s,road_error,steering_deg\n";
    for (const CycleRecord& c : result.cycles) {
        const sim::WorldSnapshot& w = c.world;
        append_fixed(text, w.t_s, 6);
        append_fixed(text, w.pose.x_m, 5);
        append_fixed(text, w.pose.y_m, 5);
        append_fixed(text, w.pose.heading_rad * kRadToDeg, 3);
        append_fixed(text, w.speed_mps, 4);
        append_fixed(text, w.wheel_left_mps, 4);
        append_fixed(text, w.wheel_right_mps, 4);
        append_fixed(text, w.servo_deg, 3);
        append_fixed(text, w.steer_rad * kRadToDeg, 3);
        append_fixed(text, w.offset_m, 5);
        append_fixed(text, w.progress_m, 4);
        text += std::to_string(w.laps) + (w.on_track ? ",1," : ",0,");
        if (c.frame) {
            append_fixed(text, c.frame->t_s, 6);
            text += std::to_string(c.frame->road_error) + "," +
                    std::to_string(c.frame->steering_deg) + "\n";
        } else {
            // The on_track field has already written its comma, so two more leave the three frame
            // columns empty and the row keeps its full width.
            text += ",,\n";
        }
    }
    return text;
}

std::vector<std::string> write_csv(const std::string& dir, const RunResult& result) {
    const std::string csv_path = dir + "/cycles.csv";
    write_file(csv_path, cycles_csv(result));
    const std::string tx_path = dir + "/bt_tx.bin";
    write_file(tx_path, std::string(result.tx_bytes.begin(), result.tx_bytes.end()));
    return {csv_path, tx_path};
}

}  // namespace carsim
