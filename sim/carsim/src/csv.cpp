#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "carsim/outputs.h"

namespace carsim {

void make_folder(const std::string& dir, const std::string& what) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        throw InputError(what + ": cannot create the folder " + dir +
                         (ec ? " (" + ec.message() + ")" : ""));
    }
}

namespace {

constexpr double kRadToDeg = 57.29577951308232;

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw InputError("--out: cannot write " + path);
    }
}

}  // namespace

std::string cycles_csv(const RunResult& result) {
    std::string text =
        "t_s,x_m,y_m,heading_deg,speed_mps,wheel_left_mps,wheel_right_mps,servo_deg,steer_deg,"
        "offset_m,progress_m,laps,on_track,frame_t_s,road_error,steering_deg\n";
    char line[512];
    for (const CycleRecord& c : result.cycles) {
        const sim::WorldSnapshot& w = c.world;
        int n = std::snprintf(
            line, sizeof line, "%.6f,%.5f,%.5f,%.3f,%.4f,%.4f,%.4f,%.3f,%.3f,%.5f,%.4f,%d,%d,",
            w.t_s, w.pose.x_m, w.pose.y_m, w.pose.heading_rad * kRadToDeg, w.speed_mps,
            w.wheel_left_mps, w.wheel_right_mps, w.servo_deg, w.steer_rad * kRadToDeg, w.offset_m,
            w.progress_m, w.laps, w.on_track ? 1 : 0);
        text.append(line, static_cast<size_t>(n));
        if (c.frame) {
            n = std::snprintf(line, sizeof line, "%.6f,%d,%d\n", c.frame->t_s, c.frame->road_error,
                              static_cast<int>(c.frame->steering_deg));
            text.append(line, static_cast<size_t>(n));
        } else {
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
