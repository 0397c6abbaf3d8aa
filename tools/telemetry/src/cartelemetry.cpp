// cartelemetry: receives the car's telemetry from a serial port, a file or standard input,
// prints one line per frame, shows a live status line and plots road error and steering angle.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "plot/plot.h"
#include "telemetry/decoder.h"

namespace {

using telemetry::Frame;
using telemetry::Input;
using telemetry::InputError;
using telemetry::InputKind;

// Returned for bad options and for input, output or plot failures; a stop by signal still ends
// with 0.
constexpr int kExitBadInput = 2;
// Bounds how late a signal is noticed if it lands between the flag checks in pump() and its
// poll().
constexpr int kPollMs = 100;
constexpr std::int64_t kStatusPeriodUs = 200000;

// The handlers do nothing but set these flags, since stdio and memory allocation must not be used
// in a signal handler; pump() does the work between blocks.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_plot_now = 0;

extern "C" void on_stop(int) {
    g_stop = 1;
}
extern "C" void on_plot(int) {
    g_plot_now = 1;
}

// SIGUSR1 gets its handler even without --plot, because its default action would end the process.
void install_signals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking poll or read returns at once
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_plot;
    sigaction(SIGUSR1, &sa, nullptr);
}

// The rules by which Clock::time_of() stamps a byte: from the clock at arrival, or from the byte's
// offset alone, which gives the same times on every run.
enum class TimeBase { kWall, kLine, kCadence };

// Receiver keeps a reference to this struct, so it has to outlive the Receiver.
struct Options {
    std::string file = "-";
    std::string device;
    int baud = 115200;
    bool follow = false;
    bool csv = false;
    bool quiet = false;
    bool any_value = false;
    std::string plot;
    std::string output;
    std::string time_base;  // "", "wall", "line" or "cadence"
    int frame_period_ms = 160;
};

// A steady clock does not jump when the system time is set, but its zero point is arbitrary, so
// the callers use differences.
std::int64_t monotonic_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Gives every byte its arrival time in microseconds since the start of the run.
class Clock {
public:
    // Both byte times are whole nanoseconds: 115200 baud gives 86805 ns, and a period of 160 ms
    // over 8 bytes gives 20000000 ns. A baud rate of zero would divide by zero here; main() checks
    // the option before it gets this far.
    Clock(TimeBase base, int baud, int frame_period_ms)
        : base_(base),
          // 8N1: a start bit, eight data bits and a stop bit per byte.
          byte_ns_(10'000'000'000LL / baud),
          cadence_ns_(static_cast<std::int64_t>(frame_period_ms) * 1'000'000 /
                      static_cast<std::int64_t>(telemetry::kFrameSize)),
          start_us_(monotonic_us()) {}

    // A block of `n` bytes has just been read; returns the time of byte `i` of it.
    void block(std::size_t n) {
        // time_of() counts back from these two values, so block() must run after each read and
        // before the first time_of() for its bytes.
        block_size_ = n;
        block_end_us_ = monotonic_us() - start_us_;
    }
    // `text_bytes`: bytes of the start-up text so far, which take no frame slot.
    std::uint64_t time_of(std::size_t i, std::uint64_t text_bytes) {
        // Call this exactly once per byte, in stream order, even for bytes that complete no frame:
        // offset_ advances on each call. The index i matters for kWall alone.
        std::int64_t t = 0;
        switch (base_) {
            case TimeBase::kWall:
                // The read returns after the block's last byte; the bytes before it came one
                // byte time apart on the line.
                t = block_end_us_ -
                    static_cast<std::int64_t>(block_size_ - 1 - i) * byte_ns_ / 1000;
                // Bytes that came faster than the baud rate, as from a pipe, would be dated before
                // the previous block or even before the start. At 115200 baud, the first of 100
                // bytes read at 5000 us comes out at 5000 - 8593 = -3593 and is raised to
                // last_us_, at least 0. This keeps times from running backwards and the unsigned
                // cast below valid.
                t = std::max(t, last_us_);
                break;
            case TimeBase::kLine:
                // The +1 gives the time at which the byte is complete: the eighth byte at 115200
                // baud is stamped 8 * 86805 / 1000 = 694 us.
                t = (offset_ + 1) * byte_ns_ / 1000;
                break;
            case TimeBase::kCadence:
                // With 21 text bytes counted, the last byte of the first frame has offset 28, so
                // (28 + 1 - 21) * 20000000 / 1000 = 160000 us: the first frame ends after one full
                // period.
                t = (offset_ + 1 - static_cast<std::int64_t>(text_bytes)) * cadence_ns_ / 1000;
                break;
        }
        ++offset_;
        last_us_ = t;
        return static_cast<std::uint64_t>(t);
    }

private:
    TimeBase base_;
    // Kept in nanoseconds because rounding 86.8 us to whole microseconds would put kLine times off
    // by almost one percent, growing with the offset.
    std::int64_t byte_ns_;
    std::int64_t cadence_ns_;
    std::int64_t start_us_;
    std::int64_t block_end_us_ = 0;
    std::size_t block_size_ = 0;
    // Counts bytes over the whole run, not within the block.
    std::int64_t offset_ = 0;
    std::int64_t last_us_ = 0;
};

// Owns the decoder and every frame received. pump() pushes bytes into decoder() and hands each
// completed frame back to take(); the status line, plot and summary all read from what has
// gathered here. Memory grows with the number of frames, as the plot covers the whole run.
class Receiver {
public:
    Receiver(const Options& opt, std::FILE* out, bool status_on_tty)
        : opt_(opt),
          decoder_(opt.any_value ? telemetry::Limits::any() : telemetry::Limits{}),
          out_(out),
          status_(status_on_tty),
          // The frame lines and the status line share the terminal only if both are on it.
          status_shares_out_(status_on_tty && isatty(fileno(out))) {
        // Written before any frame, so a run that receives none still yields a CSV with its
        // header.
        if (opt_.csv && !opt_.quiet) {
            std::fputs("time_s,road_error,steering_deg\n", out_);
        }
    }

    // The frame is stored even with --quiet, since the plot and the status line need it.
    void take(const Frame& f) {
        frames_.push_back(f);
        if (!opt_.quiet) {
            // Without this the frame line would be printed onto the end of the status text. The
            // status line comes back at the next update that is due.
            if (status_shown_ && status_shares_out_) {
                clear_status();
            }
            const double t = static_cast<double>(f.time_us) / 1e6;
            if (opt_.csv) {
                std::fprintf(out_, "%.6f,%d,%d\n", t, f.road_error,
                             static_cast<int>(f.steering_deg));
            } else {
                std::fprintf(out_, "%12.6f s  road error %4d  steering %4d deg\n", t, f.road_error,
                             static_cast<int>(f.steering_deg));
            }
            // Flushed per frame so that a program reading the pipe or file sees each frame as it
            // arrives.
            std::fflush(out_);
        }
    }

    telemetry::Decoder& decoder() { return decoder_; }

    // Redraws at most every 0.2 s unless forced; does nothing when standard error is not a
    // terminal.
    void update_status(bool force) {
        if (!status_) {
            return;
        }
        const std::int64_t now = monotonic_us();
        if (!force && now - last_status_us_ < kStatusPeriodUs) {
            return;
        }
        last_status_us_ = now;
        const auto& s = decoder_.stats();
        char line[200];
        int n = std::snprintf(line, sizeof line,
                              "\r\033[K%llu frames, %llu skipped bytes, %llu resyncs",
                              static_cast<unsigned long long>(s.frames),
                              static_cast<unsigned long long>(s.skipped_bytes),
                              static_cast<unsigned long long>(s.resyncs));
        // snprintf() returns the length it wanted, which may exceed the buffer. The check keeps
        // line + n inside the array and the remaining size from wrapping around.
        if (!frames_.empty() && n > 0 && static_cast<std::size_t>(n) < sizeof line) {
            const Frame& f = frames_.back();
            std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                          " | last %.3f s: road error %d, steering %d deg",
                          static_cast<double>(f.time_us) / 1e6, f.road_error,
                          static_cast<int>(f.steering_deg));
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        status_shown_ = true;
    }

    void clear_status() {
        if (status_shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            status_shown_ = false;
        }
    }

    // Writes the plot of every frame so far; false (with a message) if it cannot.
    bool write_plot(const std::string& input_name) const {
        // Both series are rebuilt from all frames on each call, so a plot asked for by SIGUSR1
        // changes nothing for later ones; each call writes to the same file name.
        plot::Series error{"road error", {}, plot::Style::kLine};
        plot::Series angle{"steering angle", {}, plot::Style::kLine};
        for (const auto& f : frames_) {
            const double t = static_cast<double>(f.time_us) / 1e6;
            error.points.push_back({t, static_cast<double>(f.road_error)});
            angle.points.push_back({t, static_cast<double>(f.steering_deg)});
        }
        plot::Figure fig;
        fig.title = "Car telemetry: " + input_name;
        fig.x_label = "time [s]";
        fig.panels.push_back({"Road error", "road error [px]", {error}, {}, {}});
        fig.panels.push_back({"Steering angle", "angle [deg]", {angle}, {}, {}});
        // A failed plot becomes a message and a false result, so reception goes on after a failure
        // on SIGUSR1, while run() turns a failure at the end into the exit code.
        try {
            plot::write(fig, opt_.plot);
        } catch (const plot::Error& e) {
            std::fprintf(stderr, "cartelemetry: %s\n", e.what());
            return false;
        }
        return true;
    }

    // Call after the decoder's finish(), or the bytes still pending are missing from the skipped
    // and cut counts.
    void summary(std::FILE* to) const {
        const auto& s = decoder_.stats();
        std::fprintf(
            to,
            "cartelemetry: %llu frames from %llu bytes: %llu skipped, %llu resyncs, "
            "%llu rejected, %llu cut at the end\n",
            static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.bytes),
            static_cast<unsigned long long>(s.skipped_bytes),
            static_cast<unsigned long long>(s.resyncs), static_cast<unsigned long long>(s.rejected),
            static_cast<unsigned long long>(s.cut_frames));
        if (!decoder_.startup_text().empty()) {
            std::fprintf(to, "cartelemetry: start-up text \"%s\"\n",
                         decoder_.startup_text().c_str());
        }
    }

private:
    const Options& opt_;
    telemetry::Decoder decoder_;
    std::vector<Frame> frames_;
    std::FILE* out_;
    bool status_;
    bool status_shares_out_;
    bool status_shown_ = false;
    std::int64_t last_status_us_ = 0;
};

// Waits up to `ms` for input or a signal.
void wait_for(int fd, int ms) {
    // A negative fd makes this a plain sleep: poll() watches no descriptors and returns after the
    // timeout or on a signal.
    pollfd p{fd, POLLIN, 0};
    ::poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, ms);
}

// Reads until the end of the input (or, with --follow, until a signal); returns an error
// message if the input failed.
std::optional<std::string> pump(const Input& in, const Options& opt, Receiver& rx, Clock& clock) {
    std::uint8_t buf[4096];
    // Regular files always poll as ready, so the wait is left out for them.
    const bool waits_for_data = in.kind() != InputKind::kFile;
    // Tested between blocks, so bytes already read are decoded and printed before the loop ends.
    while (!g_stop) {
        if (g_plot_now) {
            // Cleared before plotting, so a signal that arrives while the plot is being written
            // asks for another one.
            g_plot_now = 0;
            if (!opt.plot.empty()) {
                rx.clear_status();
                rx.write_plot(in.name());
            }
        }
        rx.update_status(false);
        if (waits_for_data) {
            // Wake up now and then to redraw the status line and look at the signal flags.
            pollfd p{in.fd(), POLLIN, 0};
            const int r = ::poll(&p, 1, kPollMs);
            // A timeout or an interrupted poll goes round again to look at the flags. A hang-up
            // makes poll() return a positive value, so read() below gets to see it.
            if (r <= 0) {
                continue;
            }
        }
        const ssize_t n = ::read(in.fd(), buf, sizeof buf);
        if (n > 0) {
            clock.block(static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) {
                // time_of() receives the text count as it stood before this byte is pushed,
                // because arguments are evaluated before the call.
                if (auto f =
                        rx.decoder().push(buf[i], clock.time_of(static_cast<std::size_t>(i),
                                                                rx.decoder().stats().text_bytes))) {
                    rx.take(*f);
                }
            }
            continue;
        }
        // Saved at once, before another library call can overwrite errno.
        const int err = n < 0 ? errno : 0;
        if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) {
            continue;
        }
        // A terminal whose other end went away reads as EIO: the end of its input.
        const bool hang_up = n == 0 || (err == EIO && in.kind() != InputKind::kFile);
        if (!hang_up) {
            return in.name() + ": read error: " + std::strerror(err);
        }
        // An input of kind kStream ends here even with --follow.
        if (!opt.follow || in.kind() == InputKind::kStream) {
            return std::nullopt;
        }
        // At the end of a file read() returns 0 at once, so without this pause the loop would
        // spin.
        wait_for(-1, kPollMs);  // a growing file or a port that may come back
    }
    // Reached after a stop signal, which counts as a normal end and not as an error.
    return std::nullopt;
}

int run(const Options& opt) {
    // Optional so that the input can be opened inside the try block and still be used after it.
    std::optional<Input> in;
    try {
        in.emplace(opt.device.empty() ? Input::open_file(opt.file)
                                      : Input::open_serial(opt.device, opt.baud));
    } catch (const InputError& e) {
        std::fprintf(stderr, "cartelemetry: %s\n", e.what());
        return kExitBadInput;
    }

    std::FILE* out = stdout;
    if (!opt.output.empty()) {
        // Mode "w" empties an existing file, so this comes after the input has opened: a mistyped
        // input name leaves the old output intact.
        out = std::fopen(opt.output.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "cartelemetry: %s: cannot write: %s\n", opt.output.c_str(),
                         std::strerror(errno));
            return kExitBadInput;
        }
    }

    // A capture file holds no arrival times, and the clock would merely show how fast it is read,
    // so files default to the car's cadence.
    TimeBase base = in->kind() == InputKind::kFile ? TimeBase::kCadence : TimeBase::kWall;
    if (opt.time_base == "wall") {
        base = TimeBase::kWall;
    } else if (opt.time_base == "line") {
        base = TimeBase::kLine;
    } else if (opt.time_base == "cadence") {
        base = TimeBase::kCadence;
    }
    Clock clock(base, opt.baud, opt.frame_period_ms);
    Receiver rx(opt, out, isatty(STDERR_FILENO) != 0);

    install_signals();
    const auto error = pump(*in, opt, rx, clock);
    // Must come before the summary, so that the held-back bytes are counted.
    rx.decoder().finish();
    rx.update_status(true);
    rx.clear_status();

    int code = 0;
    // A read error does not end the run here: the frames received so far are still plotted and
    // summed up.
    if (error) {
        std::fprintf(stderr, "cartelemetry: %s\n", error->c_str());
        code = kExitBadInput;
    }
    if (!opt.plot.empty() && !rx.write_plot(in->name())) {
        code = kExitBadInput;
    }
    rx.summary(stderr);
    // Closing can fail when the last data cannot be written, so its result also decides the exit
    // code.
    if (out != stdout && std::fclose(out) != 0) {
        std::fprintf(stderr, "cartelemetry: %s: cannot write: %s\n", opt.output.c_str(),
                     std::strerror(errno));
        code = kExitBadInput;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    CLI::App app{
        "Receives the car's telemetry (road error and steering angle frames) from a serial port, "
        "a file or standard input, prints one line per frame and plots them."};
    app.add_option("file", opt.file, "capture file to read, or - for standard input")
        ->capture_default_str();
    auto* device = app.add_option("-d,--device", opt.device,
                                  "serial port to read, set to raw 8N1 (e.g. /dev/rfcomm0)");
    app.get_option("file")->excludes(device);
    app.add_option("-b,--baud", opt.baud, "baud rate of the serial port")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& s) {
                char* end = nullptr;
                errno = 0;
                const long baud = std::strtol(s.c_str(), &end, 10);
                // The whole text must be a number: "115200x" leaves end at the x and is refused,
                // and empty text leaves end at the start. The upper bound is tested before the
                // cast to int, so a huge value is not cut down to a supported one.
                const bool ok = errno == 0 && end != s.c_str() && *end == '\0' &&
                                baud <= 10'000'000 &&
                                telemetry::supported_baud(static_cast<int>(baud));
                // CLI11 takes an empty string from a validator as success and anything else as the
                // error message.
                return ok ? std::string() : "unsupported baud rate " + s;
            },
            "BAUD"));
    app.add_flag("-f,--follow", opt.follow,
                 "keep reading a growing file or a port that hangs up, until SIGINT or SIGTERM");
    app.add_flag("--csv", opt.csv, "print frames as CSV (time_s,road_error,steering_deg)");
    app.add_flag("-q,--quiet", opt.quiet, "print no frame lines");
    app.add_option("-o,--output", opt.output, "write the frame lines to this file");
    // The ending is checked while parsing, so a wrong name is refused before reception starts and
    // not after a long run.
    app.add_option("-p,--plot", opt.plot,
                   "at the end and on SIGUSR1, plot road error and steering angle to FILE.svg or "
                   "FILE.png")
        ->check(CLI::Validator(
            [](std::string& s) {
                return plot::format_for(s) ? std::string()
                                           : "the plot file name must end in .svg or .png";
            },
            "FILE.svg|FILE.png"));
    app.add_option("-t,--time", opt.time_base,
                   "arrival times: wall (clock at arrival; default for ports, pipes and "
                   "terminals), line (byte offset at the baud rate) or cadence (byte offset at "
                   "the car's frame period per 8 bytes; default for files)")
        ->check(CLI::IsMember({"wall", "line", "cadence"}));
    // The lower bound keeps the cadence above zero; the upper one gives 7500000000 ns per byte,
    // which needs the 64-bit arithmetic in Clock.
    app.add_option("--frame-period", opt.frame_period_ms,
                   "the car's frame period in ms, for --time cadence")
        ->capture_default_str()
        ->check(CLI::Range(1, 60000));
    app.add_flag("--any-value", opt.any_value,
                 "accept every road error and steering value (by default frames outside "
                 "-64..63 and -90..90 degrees are taken as corrupted)");
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would be
    // reported as an error with exit code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "cartelemetry: %s\nRun with --help for the options.\n", e.what());
        return kExitBadInput;
    }
    return run(opt);
}
