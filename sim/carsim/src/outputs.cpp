/*
 * Creates the folders a run's outputs need and afterwards writes the files the configuration asks
 * for. prepare_outputs is meant to be called before the run, so that a bad path is reported before
 * any simulation time is spent; write_outputs follows with the result. Failures here are thrown as
 * InputError with the option's name in front, and the paths written are gathered into the list
 * that the reports show.
 */
#include "carsim/outputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "carsim/camera_view.h"
#include "carsim/replay_page.h"

namespace carsim {

// Uses the error_code overloads so that a failure becomes an InputError naming the option. An
// existing folder is no error.
void make_folder(const std::string& dir, const std::string& what) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The path can exist without being a folder, so success of the creation alone is not enough.
    // The system's reason is added only when there is one.
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        throw InputError(what + ": cannot create the folder " + dir +
                         (ec ? " (" + ec.message() + ")" : ""));
    }
}

// A bare name such as "run.html" has an empty parent and goes into the current folder, so nothing
// is created.
void make_parent_folder(const std::string& file, const std::string& what) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    if (!parent.empty()) {
        make_folder(parent.string(), what);
    }
}

void prepare_outputs(const RunConfig& config) {
    if (config.csv || config.pictures || config.camera_picture || config.scans_csv) {
        make_folder(config.out_dir, "--out");
    }
    if (!config.html_path.empty()) {
        make_parent_folder(config.html_path, "--html");
    }
    if (!config.vcd_path.empty()) {
        make_parent_folder(config.vcd_path, "--vcd");
    }
}

// Writes one line per UART. Escaping line ends keeps each port on its line, and doubling the
// backslash keeps the text unambiguous: a newline byte becomes \n, while a backslash followed by
// the letter n becomes \\n.
void write_uart_log(const std::string& path, const ImageFigures& f) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        throw InputError("--uart-log: cannot open " + path + " for writing");
    }
    for (const ImageFigures::Uart& u : f.uarts) {
        std::string line = "UART" + std::to_string(u.uart) + " " + u.tx + ": ";
        for (const char c : u.bytes) {
            // Where char is signed, a byte such as 0xE9 would be negative and print as more than
            // two hex digits.
            const auto b = static_cast<unsigned char>(c);
            if (c == '\n') {
                line += "\\n";
            } else if (c == '\r') {
                line += "\\r";
            } else if (c == '\t') {
                line += "\\t";
            } else if (c == '\\') {
                line += "\\\\";
            } else if (b < 0x20 || b >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", b);
                line += hex;
            } else {
                line += c;
            }
        }
        line += "\n";
        std::fputs(line.c_str(), out);
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (std::fclose(out) != 0) {
        throw InputError("--uart-log: cannot write " + path);
    }
}

// The returned list follows the order of writing; the UART log is written but not listed.
std::vector<std::string> write_outputs(const RunConfig& config, const sim::Track& track,
                                       const sim::CarDescription& car, const RunResult& result) {
    if (result.image && !config.image.uart_log.empty()) {
        write_uart_log(config.image.uart_log, *result.image);
    }
    std::vector<std::string> files;
    if (!config.vcd_path.empty() && result.vcd_text) {
        std::ofstream out(config.vcd_path, std::ios::binary);
        if (!out) {
            throw InputError("--vcd: cannot open " + config.vcd_path + " for writing");
        }
        out << *result.vcd_text;
        // Pushes the buffered text out so that the test below sees a write error.
        out.flush();
        if (!out) {
            throw InputError("--vcd: cannot write " + config.vcd_path);
        }
        files.push_back(config.vcd_path);
    }
    auto add = [&files](const std::vector<std::string>& written) {
        files.insert(files.end(), written.begin(), written.end());
    };
    if (config.csv) {
        add(write_csv(config.out_dir, result));
    }
    if (config.pictures) {
        add(write_track_picture(config.out_dir, track, result));
        add(write_time_plots(config.out_dir, result));
    }
    if (config.scans_csv) {
        add(write_scans_csv(config.out_dir, result));
    }
    if (config.camera_picture || !config.html_path.empty()) {
        // Both the picture and the page read these rows, so they are built once and go through
        // replay_control before either is written.
        std::vector<CameraRow> rows = camera_rows(result, track, car);
        replay_control(rows, config.keys);
        if (config.camera_picture) {
            add(write_camera_picture(config.out_dir, result, rows));
        }
        if (!config.html_path.empty()) {
            write_replay_page(config.html_path, config, track, car, result, rows);
            files.push_back(config.html_path);
        }
    }
    return files;
}

}  // namespace carsim
