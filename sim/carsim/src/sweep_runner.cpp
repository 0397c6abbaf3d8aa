/*
 * Runs the cells of a sweep as separate carsim child processes, several at a time, and returns
 * their results in the order of the cells. run_cells gives each cell to a TBB task, which starts
 * one child, captures both its output streams and stores either a parsed result or an error text
 * under the cell's own index. The tasks share the progress bar, which takes a lock; the two
 * vectors need none, because an index is written by one task alone. Error texts are looked at
 * after the last task has ended, so a bad cell does not stop the cells beside it.
 */
#include "carsim/sweep_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>

#include "carsim/config.h"

extern char** environ;

namespace carsim::sweep {

namespace {

// Read the fields in this order: a non-empty spawn_error means no child ran, then a non-zero
// signal means it was killed, and after these two exit_code holds what the child returned.
struct ChildOutput {
    int exit_code = -1;  // -1: killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
    std::string spawn_error;
};

// Runs `path args...` with standard output and error captured. Pipes are made close-on-exec so
// that a child started at the same time by another thread does not hold them open.
ChildOutput run_child(const std::string& path, const std::vector<std::string>& args) {
    ChildOutput result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.spawn_error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.spawn_error = std::string("pipe: ") + std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes do not inherit close-on-exec, so the child keeps just the two
    // standard streams while the original pipe ends vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // The array points into path and args without copying, so both must stay unchanged until
    // posix_spawn returns. The closing null pointer marks its end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. It
    // takes path as it stands and does not search PATH.
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends before reading: a pipe reports end of file once no
    // write end is open, so keeping these would leave the loop below waiting forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        result.spawn_error = "cannot start " + path + ": " + std::strerror(rc);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    // Read both pipes together, so a child that fills one never blocks on it.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A finished stream has fd -1, which poll ignores. Any event leads to a read, not just
            // POLLIN: a hang-up with no data left makes read return 0, and that closes the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Reached at end of file or on a read error. An interrupted read leaves the stream
                // open for the next round.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
    int status = 0;
    // The wait comes after the pipes are drained; waiting first could hang on a child blocked by a
    // full pipe. It also reaps the child, so no zombie is left behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Rounds to the nearest second before splitting, so 59.6 gives 60 and prints as 1:00, not 0:60.
// 3725 prints as 1:02:05. Expects a value that is not negative.
std::string clock_text(double s) {
    const long total = static_cast<long>(s + 0.5);
    char buf[32];
    if (total >= 3600) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    }
    return buf;
}

std::string cell_name(const Cell& c) {
    return "cell " + std::to_string(c.index) + " (track " + c.track + ", preset " + c.preset +
           ", seed " + std::to_string(c.seed) + (c.car.empty() ? "" : ", car " + c.car) + ")";
}

// The last lines of a child's standard error, for a message.
std::string tail(const std::string& text) {
    // Counted in bytes, so the cut may fall inside a line; the leading dots show that something
    // was dropped.
    const size_t keep = 600;
    std::string t = text.size() > keep ? "..." + text.substr(text.size() - keep) : text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) {
        t.pop_back();
    }
    return t.empty() ? "(nothing on standard error)" : t;
}

// Counts finished runs for all tasks. The mutex covers the counters, the time of the last redraw
// and the write itself, so two tasks cannot mix their output on the line.
class ProgressBar {
public:
    ProgressBar(size_t total, bool draw)
        : total_(total), draw_(draw), start_(std::chrono::steady_clock::now()) {}

    void finished(bool failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        failed_ += failed ? 1 : 0;
        const auto now = std::chrono::steady_clock::now();
        // At most five redraws a second, and always the last.
        if (draw_ && (done_ == total_ || now - last_draw_ >= std::chrono::milliseconds(200))) {
            last_draw_ = now;
            const double elapsed = std::chrono::duration<double>(now - start_).count();
            // The carriage return goes back to the start of the line and the escape sequence
            // erases what a longer earlier text left behind. The newline comes with the last run,
            // so later messages start on a line of their own.
            std::cerr << "\r" << progress_line(done_, total_, failed_, elapsed, 30) << "\033[K"
                      << (done_ == total_ ? "\n" : "") << std::flush;
        }
    }

private:
    std::mutex mutex_;
    size_t total_;
    bool draw_;
    size_t done_ = 0;
    size_t failed_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace

std::string progress_line(size_t done, size_t total, size_t failed, double elapsed_s,
                          size_t width) {
    // With 3 of 12 done and a width of 30 this is 90 / 12 = 7 marks. An empty sweep shows a full
    // bar. done must not exceed total, since width - filled is unsigned and would wrap.
    const size_t filled = total ? done * width / total : width;
    std::string line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    line += std::to_string(done) + "/" + std::to_string(total) + " runs";
    if (failed > 0) {
        line += "  " + std::to_string(failed) + " failed";
    }
    line += "  " + clock_text(elapsed_s) + " elapsed";
    // The time left is the mean wall time per finished run times the runs to go: 60 s for 3 of 12
    // gives 20 * 9 = 180 s, or 3:00. Runs side by side are already in that mean. No estimate is
    // given before the first run, which would divide by zero.
    if (done > 0 && done < total) {
        const double left =
            elapsed_s / static_cast<double>(done) * static_cast<double>(total - done);
        line += "  about " + clock_text(left) + " left";
    }
    return line;
}

std::vector<CellResult> run_cells(const Grid& grid, const std::vector<Cell>& todo,
                                  const RunnerOptions& options) {
    std::vector<CellResult> results(todo.size());
    // Sized up front like results, so tasks assign to their own slot and never resize a shared
    // vector.
    std::vector<std::optional<std::string>> errors(todo.size());
    ProgressBar bar(todo.size(), options.progress);
    const int jobs = options.jobs > 0 ? options.jobs : tbb::info::default_concurrency();
    // A task blocks while its child runs, so the arena's thread limit is also the limit on
    // children alive at once. A jobs value of zero or less takes TBB's default.
    tbb::task_arena arena(jobs);
    arena.execute([&] {
        // One cell per task: runs differ a lot in length (a departure ends a run early).
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, todo.size(), 1),
            [&](const tbb::blocked_range<size_t>& range) {
                // Grain size 1 with simple_partitioner splits down to single indices. Another
                // partitioner could give one task several cells, and a long run would then hold up
                // those behind it.
                for (size_t i = range.begin(); i != range.end(); ++i) {
                    const Cell& cell = todo[i];
                    const ChildOutput child =
                        run_child(options.carsim_path, run_arguments(grid, cell));
                    // Stays true on the error paths, so the bar counts them as failed; a parsed
                    // summary is the one thing that can clear it.
                    bool failed = true;
                    if (!child.spawn_error.empty()) {
                        errors[i] = cell_name(cell) + ": " + child.spawn_error;
                    } else if (child.signal != 0) {
                        errors[i] = cell_name(cell) + ": carsim was killed by signal " +
                                    std::to_string(child.signal) + ": " + tail(child.err);
                    } else if (child.exit_code == 2) {
                        // Exit status 2 is reported from standard error without looking at the
                        // output. Other statuses, non-zero ones included, still go through the
                        // parser, and the status is passed on with the summary.
                        errors[i] = cell_name(cell) + ": " + tail(child.err);
                    } else {
                        try {
                            results[i] = result_from_summary(cell, nlohmann::json::parse(child.out),
                                                             child.exit_code);
                            failed = results[i].failed;
                        } catch (const nlohmann::json::exception& e) {
                            errors[i] = cell_name(cell) + ": carsim (exit status " +
                                        std::to_string(child.exit_code) +
                                        ") printed no summary: " + tail(child.err);
                        }
                    }
                    bar.finished(failed);
                }
            },
            tbb::simple_partitioner());
    });
    for (const auto& e : errors) {
        if (e) {
            throw InputError(*e);
        }
    }
    return results;
}

}  // namespace carsim::sweep
