// cartelemetry run as a child process: files, standard input, a pseudo-terminal standing in for
// the serial port, signals, and the errors for bad input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::Not;

// The process id keeps test processes that run at the same time from using each other's files.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "cartelemetry_test_" + std::to_string(::getpid()) + "_" + name;
}

// A file that cannot be opened reads as an empty string. The waiting loops rely on this, since
// they look at output files before the command has created them.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Appending leaves the earlier bytes in place, which lets a test grow a capture while the command
// follows it.
void write_file(const std::string& path, const Bytes& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct Value {
    int road_error;
    int steering_deg;
};

// Builds the bytes the car would send: the plain text first, without a frame around it, then one
// encoded frame of 8 bytes per value.
Bytes stream_of(const std::vector<Value>& values, const std::string& text = "") {
    Bytes out(text.begin(), text.end());
    for (const auto& v : values) {
        const auto f =
            telemetry::Decoder::encode(static_cast<std::int8_t>(v.road_error), v.steering_deg);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

struct CsvRow {
    double time_s;
    int road_error;
    int steering_deg;
};

// Checks the header and drops it, then reads one row per line. The checks do not stop the test, so
// a malformed row is reported with its text and still takes its place in the list.
std::vector<CsvRow> parse_csv(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "time_s,road_error,steering_deg");
    std::vector<CsvRow> rows;
    while (std::getline(in, line)) {
        CsvRow r{};
        // sscanf returns how many fields it filled, so 3 means that each number was found.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%d,%d", &r.time_s, &r.road_error, &r.steering_deg),
                  3)
            << line;
        rows.push_back(r);
    }
    return rows;
}

std::vector<Value> values_of(const std::vector<CsvRow>& rows) {
    std::vector<Value> out;
    for (const auto& r : rows) {
        out.push_back({r.road_error, r.steering_deg});
    }
    return out;
}

// Compares by field name only, so it takes CSV rows as well as plain values and leaves the times
// out. The sizes are compared first, which keeps the index into the expected list in range.
MATCHER_P(SameValues, expected, "") {
    if (arg.size() != expected.size()) {
        *result_listener << "got " << arg.size() << " frames";
        return false;
    }
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i].road_error != expected[i].road_error ||
            arg[i].steering_deg != expected[i].steering_deg) {
            *result_listener << "frame " << i << " is (" << arg[i].road_error << ", "
                             << arg[i].steering_deg << ")";
            return false;
        }
    }
    return true;
}

// The command as a child process, its output in files.
class Child {
public:
    struct Setup {
        // An empty input by default, so that the command cannot read from the terminal or pipe the
        // tests were started with.
        std::string stdin_path = "/dev/null";
        int stderr_fd = -1;      // instead of the stderr file
        bool as_nobody = false;  // drop root's rights before running
    };

    // Starts the command at once. The argument list and files are prepared before the fork,
    // leaving the child little more than system calls. Because the parent opens the files, a child
    // that has given up root's rights can still read its input and write its output.
    Child(const std::vector<std::string>& args, const Setup& setup)
        : out_path_(temp_path("stdout_" + std::to_string(++count_))),
          err_path_(temp_path("stderr_" + std::to_string(count_))) {
        std::vector<std::string> argv_s = {CARTELEMETRY_PATH};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        // execv wants writable character pointers with a null at the end. They point into argv_s,
        // which must not change or go away before the exec.
        std::vector<char*> argv;
        for (auto& a : argv_s) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int in = ::open(setup.stdin_path.c_str(), O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = setup.stderr_fd >= 0
                            ? setup.stderr_fd
                            : ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = ::fork();
        // The child's branch has to end in execv or _exit. Returning would run the rest of the
        // tests a second time, and a plain exit would flush buffers copied from the parent.
        if (pid_ == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Nothing else of the test's: a pty master left open here would never hang up.
            for (int fd = 3; fd < 1024; ++fd) {
                ::close(fd);
            }
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Exit code 125 tells the caller that the rights could not be dropped; 127
            // means that the command could not be started.
            if (setup.as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(125);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in);
        ::close(out);
        // A descriptor handed in by the caller remains the caller's to close.
        if (setup.stderr_fd < 0) {
            ::close(err);
        }
    }

    // Also cleans up when a failed assertion left the test early or wait() ran out of time: the
    // child is killed and then reaped, so no zombie remains. One already reaped is left alone, as
    // its process id may belong to another process by now.
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(out_path_.c_str());
        std::remove(err_path_.c_str());
    }

    void signal(int sig) const { ::kill(pid_, sig); }

    // The exit code; -1 if it did not end within the limit (then it is killed).
    int wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs and its process id once it has
        // ended, which also reaps it.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                // exited_ stays false here, so the destructor does the killing.
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        exited_ = true;
        // A death by signal becomes 128 plus its number, as a shell reports it: SIGTERM, 15, gives
        // 143. It cannot pass for a normal exit with code 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    // The constructor raises the count for the stdout path and reuses it for the stderr path. This
    // needs out_path_ to be declared first, since members are initialised in the order of
    // declaration.
    static inline int count_ = 0;
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

struct Result {
    int code;
    std::string out, err;
};

// Runs the command to its end. The outputs are read into the result before the child object is
// destroyed, which deletes the files.
Result run(const std::vector<std::string>& args, const Child::Setup& setup = {}) {
    Child c(args, setup);
    const int code = c.wait();
    return {code, c.out(), c.err()};
}

// Waits (polling, with a limit against hangs) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so one that already holds returns without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Counts line ends, so a row still being written does not count yet. The CSV header counts as a
// line, and a missing file has none.
std::size_t line_count(const std::string& path) {
    const std::string s = read_file(path);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

const std::vector<Value> kDrive = {{0, 0}, {-1, 37}, {63, -90}, {-64, 90}, {12, -5}, {-30, 44}};
// 21 bytes with the line end. The byte counts in the tests include it: with the six frames of
// kDrive a stream is 21 + 6 x 8 = 69 bytes long.
const std::string kStartup = "Initialize camera(0)\n";

// Keeps an input file for as long as the object lives. A child declared after it is destroyed
// first, so the file outlasts the command that reads it.
class TempFile {
public:
    TempFile(const std::string& name, const Bytes& bytes) : path(temp_path(name)) {
        write_file(path, bytes);
    }
    ~TempFile() { std::remove(path.c_str()); }
    const std::string path;
};

TEST(Cartelemetry, ReplaysAFileWithTheCarsCadence) {
    Bytes bytes = stream_of(kDrive, kStartup);
    // The text takes 21 bytes and two frames 16, so the third frame starts at 37 and the garbage
    // lands three bytes into it. The stream grows from 69 to 71 bytes.
    bytes.insert(bytes.begin() + 40, {0x13, 0x37});  // garbage inside the third frame
    TempFile capture("drive.bin", bytes);
    const Result r = run({"--csv", capture.path});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = parse_csv(r.out);
    std::vector<Value> expected = kDrive;
    // The broken frame is lost as a whole and the decoder must pick up again at the fourth.
    expected.erase(expected.begin() + 2);
    EXPECT_THAT(rows, SameValues(expected));
    // Frame k of an unbroken stream comes (k+1) frame periods after the start; the start-up
    // text takes no time and skipped bytes keep their share of it.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].time_s, 0.16);
    EXPECT_DOUBLE_EQ(rows[1].time_s, 0.32);
    // Without the garbage the fourth frame would come at 4 x 0.16 = 0.64 s. The two extra bytes
    // are a quarter of an 8-byte frame and add 0.04 s.
    EXPECT_DOUBLE_EQ(rows[2].time_s, 0.64 + 0.04);
    // The 10 skipped bytes are the 8 of the broken frame and the 2 of garbage. With 5 good frames
    // and the text that makes 40 + 10 + 21 = 71.
    EXPECT_THAT(r.err, HasSubstr("5 frames from 71 bytes: 10 skipped, 1 resyncs, 1 rejected"));
    EXPECT_THAT(r.err, HasSubstr("start-up text \"Initialize camera(0)\""));
    EXPECT_THAT(r.err, Not(HasSubstr("\033[K")));  // no status line off a terminal
}

TEST(Cartelemetry, TimeBasesAndTextOutput) {
    TempFile capture("times.bin", stream_of(kDrive, kStartup));
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // Each case looks at the first frame only. On the line time base the start-up text takes time,
    // while the cadence ignores it and puts the frame one period after the start: 100 ms in the
    // second case, 160 ms by default.
    const Case cases[] = {
        // 29 bytes at 10 bits each at 115200 baud: 2517.36 us.
        {{"--csv", "--time", "line"}, "0.002517,0,0"},
        {{"--csv", "--time", "cadence", "--frame-period", "100"}, "0.100000,0,0"},
        {{}, "    0.160000 s  road error    0  steering    0 deg"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.push_back(capture.path);
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string out = r.out;
        // CSV output starts with a header and text output does not. Removing it makes the first
        // frame the first line in both.
        if (out.rfind("time_s", 0) == 0) {
            out.erase(0, out.find('\n') + 1);
        }
        EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line);
    }
}

TEST(Cartelemetry, ReadsStandardInputAndWritesPlots) {
    TempFile capture("stdin.bin", stream_of(kDrive, kStartup));
    const std::string svg = temp_path("plot.svg"), png = temp_path("plot.png");
    // One run per format, as the ending of the file name picks it. The "-" makes the command read
    // its standard input, here the capture file.
    for (const auto& plot : {svg, png}) {
        Child::Setup setup;
        setup.stdin_path = capture.path;
        const Result r = run({"--csv", "--plot", plot, "-"}, setup);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_THAT(values_of(parse_csv(r.out)), SameValues(kDrive));
    }
    const std::string s = read_file(svg);
    EXPECT_THAT(s, HasSubstr("<svg"));
    // The SVG holds the series names and point counts as text, so the plot's content can be
    // checked without drawing it.
    EXPECT_THAT(s, HasSubstr("series \"road error\", 6 points"));
    EXPECT_THAT(s, HasSubstr("series \"steering angle\", 6 points"));
    EXPECT_THAT(s, HasSubstr("</svg>"));
    const std::string p = read_file(png);
    EXPECT_GT(p.size(), 8u);
    // The eight bytes that open each PNG file. The carriage return and line feeds among them are
    // the reason to read the file in binary mode.
    EXPECT_EQ(p.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::remove(svg.c_str());
    std::remove(png.c_str());
}

TEST(Cartelemetry, BadInputIsNamedWithExitCode2) {
    // A good capture, so in the cases that use it only the option or the way it is opened can be
    // at fault.
    TempFile regular("regular.bin", stream_of(kDrive));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The device cases fail at different steps: the first path does not exist, while the regular
    // file and /dev/null exist but are not terminals. Each message has to name the path or value
    // that was given.
    const Case cases[] = {
        {{"--device", "/nonexistent/ttyUSB9"},
         "/nonexistent/ttyUSB9: cannot open the serial port: no such file or device"},
        {{"--device", regular.path}, regular.path + ": not a serial port"},
        {{"--device", "/dev/null"}, "/dev/null: not a serial port"},
        {{"/nonexistent/capture.bin"}, "/nonexistent/capture.bin: cannot open: no such file"},
        {{::testing::TempDir()}, "is a directory"},
        {{"--plot", "/nonexistent/dir/p.svg", regular.path}, "cannot write /nonexistent/dir/p.svg"},
        {{"-o", "/nonexistent/dir/out.txt", regular.path},
         "/nonexistent/dir/out.txt: cannot write"},
        {{"--plot", "p.pdf", regular.path}, "must end in .svg or .png"},
        {{"--baud", "12345"}, "unsupported baud rate 12345"},
        {{"--baud", "fast"}, "unsupported baud rate fast"},
        {{"--time", "sundial"}, "sundial"},
        {{"--frame-period", "0"}, "--frame-period"},
        {{"--device", "/dev/null", regular.path}, "excludes"},
        {{"--no-such-option"}, "--no-such-option"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(Cartelemetry, PermissionProblemsAreNamed) {
    TempFile locked("locked.bin", stream_of(kDrive));
    // Without any mode bits the file can still be deleted at the end, because that depends on the
    // rights to its directory.
    ASSERT_EQ(::chmod(locked.path.c_str(), 0), 0);
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Takes the rights from the terminal's device file. The descriptors already open here are not
    // affected, so the pair stays alive during the run.
    ASSERT_EQ(::chmod(name, 0), 0);
    Child::Setup setup;
    // Root is not held back by mode bits, so the command must run as another user for the refusal
    // to happen. A test that is not run by root needs no change.
    setup.as_nobody = ::geteuid() == 0;  // root would read them all the same
    for (const auto& args :
         {std::vector<std::string>{locked.path}, std::vector<std::string>{"--device", name}}) {
        const Result r = run(args, setup);
        // The code comes from the child's own branch before the command starts, so it says nothing
        // about the command and the test is skipped.
        if (r.code == 125) {
            GTEST_SKIP() << "cannot drop root's rights here";
        }
        EXPECT_EQ(r.code, 2);
        EXPECT_THAT(r.err, HasSubstr("permission denied"));
        EXPECT_THAT(r.err, HasSubstr(args.back()));
    }
    ::close(slave);
    ::close(master);
}

// A pseudo-terminal pair stands in for the Bluetooth serial port: the command opens the slave
// side as its device and the test writes the car's bytes into the master side.
class SerialPort {
public:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    SerialPort() {
        EXPECT_EQ(::openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
        // Leave the pair as a fresh terminal comes: line editing, echo, signal characters.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        // configured() looks for this flag being off. If the pair started out raw, it could hold
        // before the command had done anything.
        EXPECT_TRUE(tio.c_lflag & ICANON);
    }
    ~SerialPort() {
        close_master();
        ::close(slave_);
    }
    std::string name() const { return name_; }

    // True once the port is raw 8N1 at 115200 baud, as the command sets it.
    bool configured() const {
        termios tio{};
        if (::tcgetattr(master_, &tio) != 0) {
            return false;
        }
        return !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) &&
               !(tio.c_iflag & (ICRNL | IXON | ISTRIP | INLCR | IGNCR)) &&
               (tio.c_cflag & CSIZE) == CS8 && !(tio.c_cflag & (PARENB | CSTOPB)) &&
               cfgetispeed(&tio) == B115200;
    }

    // The whole piece must be taken in one call. A short write would lose bytes and look like an
    // error in the decoding.
    void write(const Bytes& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Whatever the terminal sent back (an echo would show up here).
    std::string echoed() {
        std::string out;
        pollfd p{master_, POLLIN, 0};
        char buf[256];
        // Reads until the line has been quiet for 50 ms, so with no echo the call costs that one
        // wait.
        while (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Closing the master hangs up the line for whoever holds the slave. The descriptor is then set
    // to -1, so the destructor does not close the number again after it may have been given to
    // another file.
    void close_master() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    void close_slave() {
        if (slave_ >= 0) {
            ::close(slave_);
            slave_ = -1;
        }
    }

private:
    int master_ = -1, slave_ = -1;
    char name_[256] = {};
};

// Values whose bytes a terminal left in its default mode would eat or act on: ^C (interrupt),
// CR and NL (translated, line end), ^Q/^S (flow control), ^\ (quit), ^Z, ^D (end of file), ^U
// (kill line), DEL (erase).
const std::vector<Value> kControlBytes = {{3, 13},   {10, 17}, {19, 28}, {26, 4},
                                          {21, 127}, {-1, -1}, {0, 0},   {-64, 90}};

TEST(Cartelemetry, SerialPortEndToEnd) {
    SerialPort port;
    const std::string csv = temp_path("serial.csv"), svg = temp_path("serial.svg");
    Child c({"--device", port.name(), "--any-value", "--csv", "-o", csv, "--plot", svg}, {});
    // Bytes written earlier would meet the terminal's default mode, where ^C, ^D and the line ends
    // are acted on or changed.
    ASSERT_TRUE(eventually([&] { return port.configured(); }));
    // Has to come after the command has opened the port, or the slave side would have no holder
    // for a while.
    port.close_slave();  // the command holds the port now

    // The start-up text, then frames in pieces that split them anywhere.
    const Bytes bytes = stream_of(kControlBytes, kStartup);
    // Pieces of 5 bytes do not line up with frames of 8, so frames arrive in two or three reads'
    // worth of data. The 85 bytes take 17 writes.
    for (std::size_t at = 0; at < bytes.size(); at += 5) {
        port.write(Bytes(bytes.begin() + at, bytes.begin() + std::min(at + 5, bytes.size())));
    }
    // Waits for the header and all eight rows before going on, which also shows that rows reach
    // the file while the command is still running.
    ASSERT_TRUE(eventually([&] { return line_count(csv) == 1 + kControlBytes.size(); }));
    EXPECT_EQ(port.echoed(), "");

    // SIGUSR1 asks for the plot while the run goes on.
    c.signal(SIGUSR1);
    // The closing tag is the end of the SVG, so waiting for it avoids reading a plot that is only
    // half written.
    ASSERT_TRUE(eventually([&] { return read_file(svg).find("</svg>") != std::string::npos; }));
    EXPECT_THAT(read_file(svg), HasSubstr("8 points"));

    // The car goes away: the port hangs up and the run ends.
    port.close_master();
    // A hang-up counts as a normal end: exit code 0, with the summary still printed.
    EXPECT_EQ(c.wait(), 0) << c.err();
    const auto rows = parse_csv(read_file(csv));
    EXPECT_THAT(rows, SameValues(kControlBytes));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i].time_s, rows[i - 1].time_s);  // wall clock times in arrival order
    }
    // 21 bytes of text and 8 frames of 8 bytes make 85. Nothing skipped means that none of the
    // control bytes was eaten or changed on the way.
    EXPECT_THAT(c.err(), HasSubstr("8 frames from 85 bytes: 0 skipped"));
    EXPECT_THAT(c.err(), HasSubstr("start-up text \"Initialize camera(0)\""));
    std::remove(csv.c_str());
    std::remove(svg.c_str());
}

TEST(Cartelemetry, FollowStopsCleanlyOnSignals) {
    for (int sig : {SIGINT, SIGTERM}) {
        // A capture file still being written.
        TempFile growing("growing.bin", stream_of({{1, 2}, {3, 4}}, kStartup));
        const std::string csv = temp_path("follow.csv"), svg = temp_path("follow.svg");
        Child c({"--follow", "--csv", "-o", csv, "--plot", svg, growing.path}, {});
        // The header and the two frames already in the file. Waiting for them makes sure that what
        // is added next is read by following and not by the first pass.
        ASSERT_TRUE(eventually([&] { return line_count(csv) == 3; }));
        Bytes more = stream_of({{5, 6}, {7, 8}});
        // The first 11 bytes are one whole frame and 3 bytes of the next, so only one row may
        // appear. The rest completes the split frame, whose beginning the command must have kept.
        write_file(growing.path, Bytes(more.begin(), more.begin() + 11), true);
        ASSERT_TRUE(eventually([&] { return line_count(csv) == 4; }));
        write_file(growing.path, Bytes(more.begin() + 11, more.end()), true);
        ASSERT_TRUE(eventually([&] { return line_count(csv) == 5; }));

        c.signal(sig);
        // Code 0 shows that the command handled the signal. Killed by it, the child would give 130
        // for SIGINT or 143 for SIGTERM.
        EXPECT_EQ(c.wait(), 0) << c.err();
        EXPECT_THAT(values_of(parse_csv(read_file(csv))),
                    SameValues(std::vector<Value>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
        // No SIGUSR1 was sent in this test, so the plot with all four points comes from the
        // orderly end of the run.
        EXPECT_THAT(read_file(svg), HasSubstr("4 points"));
        EXPECT_THAT(c.err(), HasSubstr("4 frames"));
        std::remove(csv.c_str());
        std::remove(svg.c_str());
    }
}

TEST(Cartelemetry, StatusLineOnlyOnATerminal) {
    TempFile capture("status.bin", stream_of(kDrive, kStartup));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Child::Setup setup;
    // Only the error output goes to the terminal; standard output remains a file. The status line
    // must therefore depend on where the errors go.
    setup.stderr_fd = slave;
    Child c({"-q", capture.path}, setup);
    EXPECT_EQ(c.wait(), 0);
    ::close(slave);
    std::string seen;
    char buf[512];
    pollfd p{master, POLLIN, 0};
    // What the command wrote stays readable from the master after the slave is closed. Once it is
    // used up the read fails or the poll times out, and either ends the loop.
    while (::poll(&p, 1, 100) > 0) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    // The escape sequence clears the rest of the line, so a shorter status leaves nothing of a
    // longer one behind. The last of the six frames is at 6 x 0.16 = 0.96 s.
    EXPECT_THAT(seen, HasSubstr("\033[K6 frames, 0 skipped bytes, 0 resyncs | last 0.960 s"));
    EXPECT_THAT(seen, HasSubstr("6 frames from 69 bytes"));
    EXPECT_EQ(c.out(), "");  // -q: no frame lines
}

}  // namespace
