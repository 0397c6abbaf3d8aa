// The virtual board and its firmware: names of pins and stops, booting and resetting either kind
// of firmware, running it until a deadline or a condition (the host build on its own stack, a
// processor in slices), critical sections and fatal errors. Time, pins, analog inputs and serial
// lines are in board_time.cpp, board_pins.cpp, board_analog.cpp and board_serial.cpp.
#include "vboard/board.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fiber.h"
#include "static_objects.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VBOARD_LSAN_DISABLE() __lsan_disable()
#define VBOARD_LSAN_ENABLE() __lsan_enable()
#else
#define VBOARD_LSAN_DISABLE() ((void)0)
#define VBOARD_LSAN_ENABLE() ((void)0)
#endif

namespace vboard {

namespace {

// The firmware's main thread gets far more stack than the car's 4096 bytes: host frames are
// larger, sanitizers add red zones, and the simulated world's events run on it too.
constexpr std::size_t kFirmwareStackBytes = std::size_t{1} << 20;

}  // namespace

void Board::host_abort(const std::string& message) {
    std::fprintf(stderr, "vboard: %s\n", message.c_str());
    std::abort();
}

const char* to_string(RunStop stop) {
    switch (stop) {
        case RunStop::kDeadline:
            return "deadline";
        case RunStop::kCondition:
            return "condition";
        case RunStop::kFatal:
            return "fatal error";
        case RunStop::kReturned:
            return "main returned";
    }
    return "?";
}

bool parse_pin_name(const std::string& text, PinName* pin) {
    if (text.size() < 4 || text.size() > 5 || std::tolower(text[0]) != 'p' ||
        std::tolower(text[1]) != 't') {
        return false;
    }
    const int port = std::tolower(text[2]) - 'a';
    if (port < 0 || port > 4) {
        return false;
    }
    int number = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
        number = number * 10 + (text[i] - '0');
    }
    if (number > 31 || (text.size() == 5 && text[3] == '0')) {
        return false;
    }
    *pin = static_cast<PinName>(static_cast<uint32_t>(port) * 32u + static_cast<uint32_t>(number));
    return true;
}

bool parse_number(const std::string& text, double* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end != begin + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return false;
    }
    *value = v;
    return true;
}

std::string pin_name(PinName pin) {
    if (pin == NC) {
        return "NC";
    }
    if (pin >= kPortPinCount) {
        return "pin#" + std::to_string(static_cast<uint32_t>(pin));
    }
    std::string name = "PT";
    name += static_cast<char>('A' + pin / 32);
    name += std::to_string(pin % 32);
    return name;
}

Board::Board(const Costs& costs) : costs_(costs), pins_(new Pin[kPortPinCount]) {
    if (current_ != nullptr) {
        host_abort("a second board was created while one exists; one board at a time");
    }
    // The firmware's timers arm events on this queue while it runs, and the firmware allocates
    // nothing after its start-up (the heap checks count the board's allocations as its own):
    // room for more events than the firmware and the world ever arm at once, made here.
    queue_.reserve(kQueueRoom);
    for (uint32_t i = 0; i < kPortPinCount; ++i) {
        Pin& p = pins_[i];
        p.board = this;
        p.name = static_cast<PinName>(i);
        p.irq_event.fire = &Board::fire_pin_irq;
        p.irq_event.owner = &p;
    }
    current_ = this;
}

Board::~Board() {
    // Disarm what is still queued: the objects may live on the firmware's stack, which goes now.
    for (const Queued& q : queue_) {
        q.event->armed = false;
    }
    queue_.clear();
    for (EdgeTrain* t : trains_) {
        t->armed_ = false;
    }
    first_train_ = nullptr;
    fiber_.reset();
    current_ = nullptr;
}

// ---- critical sections --------------------------------------------------------------------------

void Board::hal_critical_enter() {
    if (critical_depth_++ == 0 && !in_interrupt_ && critical_hook_) {
        critical_hook_();
    }
}

void Board::hal_critical_exit() {
    if (critical_depth_ == 0) {
        hal_fatal("critical section exit without a matching enter");
    }
    if (--critical_depth_ == 0 && !in_interrupt_) {
        const HostCode host(*this);
        // Interrupts that became pending while masked run now.
        dispatch_due(now_us_);
    }
}

// ---- firmware ---------------------------------------------------------------------------------

void Board::boot(int (*entry)()) {
    if (fiber_) {
        host_abort("boot() called twice on one board");
    }
    entry_ = entry;
    fiber_ = std::make_unique<Fiber>(kFirmwareStackBytes, &Board::firmware_entry, this);
}

void Board::firmware_entry(void* board) {
    auto* self = static_cast<Board*>(board);
    for (const StaticOutput& out : static_outputs()) {
        self->hal_output_init(out.pin, out.level, out.owner);
    }
    self->entry_();
    self->halted_ = true;
    self->stop_reason_ = RunStop::kReturned;
    for (;;) {
        self->fiber_->suspend();
    }
}

void Board::suspend_firmware() {
    fiber_->suspend();
}

RunStop Board::resume_firmware() {
    in_firmware_ = true;
    // What the firmware allocates lives until power-off on the car; it is never freed here.
    VBOARD_LSAN_DISABLE();
    for (;;) {
        if (reset_pending_) {
            restart_firmware();
        }
        fiber_->resume();
        if (!reset_pending_) {
            break;
        }
    }
    VBOARD_LSAN_ENABLE();
    in_firmware_ = false;
    return stop_reason_;
}

void Board::reset_firmware() {
    if (processor_ != nullptr) {
        ++resets_;
        processor_->reset();
        return;
    }
    if (!fiber_) {
        host_abort("reset_firmware() before boot()");
    }
    reset_pending_ = true;
}

// On the host's stack, with the old firmware suspended for good: everything of the firmware's
// that the board still refers to goes, then a new main thread starts from power-on.
void Board::restart_firmware() {
    reset_pending_ = false;
    ++resets_;
    std::size_t kept = 0;
    for (const Queued& q : queue_) {
        if (is_host_event(*q.event)) {
            queue_[kept++] = q;
        } else {
            q.event->next = nullptr;
            q.event->armed = false;
        }
    }
    queue_.resize(kept);
    for (Pin* p : irq_burst_) {
        p->irq_in_burst = false;
    }
    irq_burst_.clear();
    for (uint32_t i = 0; i < kPortPinCount; ++i) {
        Pin& p = pins_[i];
        p.irq = nullptr;
        p.pending_rise = p.pending_fall = false;
        p.output = false;
        watch(p);
        p.owner = nullptr;
        p.input = false;
        p.pull = PullNone;
        p.analog = false;
        p.serial_tx = false;
        p.baud = 0;
        set_level(static_cast<PinName>(i), p, p.driven ? p.driven_level : 0);
    }
    for (size_t net = 0; net < nets_.size(); ++net) {
        if (!nets_[net].empty()) {
            settle_net(static_cast<int>(net));
        }
    }
    critical_depth_ = 0;
    in_interrupt_ = false;
    host_depth_ = 0;
    halted_ = false;
    fatal_message_.clear();
    fiber_ = std::make_unique<Fiber>(kFirmwareStackBytes, &Board::firmware_entry, this);
}

RunStop Board::run_until(uint64_t t_us) {
    if (processor_ != nullptr) {
        return run_processor(t_us, nullptr);
    }
    if (!fiber_) {
        host_abort("run_until() before boot()");
    }
    if (halted_) {
        return stop_reason_;
    }
    deadline_us_ = t_us;
    condition_ = nullptr;
    return resume_firmware();
}

RunStop Board::run_until(const std::function<bool()>& done, uint64_t limit_us) {
    return run_checked(&done, nullptr, limit_us);
}

RunStop Board::run_until(const bool& stop, uint64_t limit_us) {
    return run_checked(nullptr, &stop, limit_us);
}

RunStop Board::run_checked(const std::function<bool()>* done, const bool* stop, uint64_t limit_us) {
    if (processor_ != nullptr) {
        stop_flag_ = stop;
        const RunStop end = run_processor(limit_us, done);
        stop_flag_ = nullptr;
        return end;
    }
    if (!fiber_) {
        host_abort("run_until() before boot()");
    }
    if (halted_) {
        return stop_reason_;
    }
    deadline_us_ = limit_us;
    condition_ = done;
    stop_flag_ = stop;
    const RunStop end = resume_firmware();
    condition_ = nullptr;
    stop_flag_ = nullptr;
    return end;
}

// ---- a firmware with its own processor --------------------------------------------------------

void Board::boot(Firmware& firmware) {
    if (fiber_ || processor_ != nullptr) {
        host_abort("boot() called twice on one board");
    }
    processor_ = &firmware;
    watch_all_ = true;
}

// The processor runs in slices up to the next event of the board's queue; the events (the
// world, scheduled inputs) run between slices, in the same order as with the host build.
RunStop Board::run_processor(uint64_t deadline_us, const std::function<bool()>* condition) {
    if (halted_) {
        return stop_reason_;
    }
    condition_ = condition;
    RunStop stop = RunStop::kDeadline;
    for (;;) {
        if (condition_holds()) {
            stop = RunStop::kCondition;
            break;
        }
        const uint64_t due = next_due();
        const uint64_t next = due < deadline_us ? due : deadline_us;
        if (next > now_us_) {
            processor_->run_to(next);
            if (halted_) {
                stop = RunStop::kFatal;
                break;
            }
            // Between slices the clock stands on a whole microsecond, so the world's events run
            // at their own times even when the processor's last block ran a little past the
            // slice's end.
            if (now_us_ < next) {
                now_us_ = next;
            }
            past_us_ns_ = 0;
        }
        if (!dispatch_due(now_us_)) {
            stop = RunStop::kCondition;
            break;
        }
        if (now_us_ >= deadline_us) {
            break;
        }
    }
    condition_ = nullptr;
    stop_reason_ = stop;
    return stop;
}

void Board::processor_failed(const std::string& message) {
    halted_ = true;
    fatal_message_ = message;
    stop_reason_ = RunStop::kFatal;
}

void Board::hal_fatal(const char* message) {
    if (in_firmware_) {
        halted_ = true;
        fatal_message_ = message;
        stop_reason_ = RunStop::kFatal;
        for (;;) {
            fiber_->suspend();
        }
    }
    host_abort(std::string("fatal: ") + message);
}

}  // namespace vboard
