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

[[noreturn]] void host_abort(const std::string& message) {
    std::fprintf(stderr, "vboard: %s\n", message.c_str());
    std::abort();
}

}  // namespace

struct Board::PendingInput {
    Board* board = nullptr;
    PinName pin = NC;
    uint8_t level = 0;
    hal::TimedEvent event;
};

struct Board::SerialInput {
    Board* board = nullptr;
    PinName rx = NC;
    uint8_t value = 0;
    hal::TimedEvent event;
};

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

// ---- event queue ------------------------------------------------------------------------------

void Board::insert(hal::TimedEvent& event) {
    // After every entry due at or before it (they sit at the back).
    const uint64_t due = event.due_us;
    std::size_t i = queue_.size();
    queue_.push_back(Queued{});
    Queued* q = queue_.data();
    while (i > 0 && q[i - 1].due_us <= due) {
        q[i] = q[i - 1];
        --i;
    }
    q[i] = Queued{due, ++order_, &event};
    event.armed = true;
}

void Board::unlink(hal::TimedEvent& event) {
    for (std::size_t i = queue_.size(); i-- > 0;) {
        if (queue_[i].event == &event) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    event.next = nullptr;
    event.armed = false;
}

uint64_t Board::next_due() const {
    uint64_t due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
    if (first_train_ != nullptr && first_train_->due_us_ < due) {
        due = first_train_->due_us_;
    }
    return due;
}

uint64_t Board::next_due_besides(const EdgeTrain* train) const {
    uint64_t due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
    if (const EdgeTrain* other = train->other_) {
        return other->armed_ && other->due_us_ < due ? other->due_us_ : due;
    }
    for (const EdgeTrain* t : trains_) {
        if (t != train && t->armed_ && t->due_us_ < due) {
            due = t->due_us_;
        }
    }
    return due;
}

void Board::pair_trains() {
    for (EdgeTrain* t : trains_) {
        t->other_ = nullptr;
    }
    if (trains_.size() == 2) {
        trains_[0]->other_ = trains_[1];
        trains_[1]->other_ = trains_[0];
    }
}

bool Board::comes_first(const EdgeTrain* a, const EdgeTrain* b) {
    return a != nullptr && a->armed_ &&
           (b == nullptr || !b->armed_ || a->due_us_ < b->due_us_ ||
            (a->due_us_ == b->due_us_ && a->order_ < b->order_));
}

void Board::trains_changed() {
    if (trains_.size() == 2) {  // the car's two encoders
        EdgeTrain* a = trains_[0];
        EdgeTrain* b = trains_[1];
        first_train_ = comes_first(b, a) ? b : (a->armed_ ? a : nullptr);
        return;
    }
    first_train_ = nullptr;
    for (EdgeTrain* t : trains_) {
        if (comes_first(t, first_train_)) {
            first_train_ = t;
        }
    }
}

void Board::hal_event_schedule(hal::TimedEvent& event, uint64_t due_us, uint64_t period_us) {
    if (event.armed) {
        unlink(event);
    }
    event.due_us = due_us < now_us_ ? now_us_ : due_us;
    event.period_us = period_us;
    insert(event);
}

void Board::hal_event_cancel(hal::TimedEvent& event) {
    if (event.armed) {
        unlink(event);
    }
}

inline void EdgeTrain::step() {
    ++edges_;
    level_ ^= 1u;
    armed_ = more_;
    Board& b = board_;
    if (more_) {
        due_us_ = next_us_ < b.now_us_ ? b.now_us_ : next_us_;
        order_ = ++b.order_;
        more_ = generate(&next_us_);
        if (EdgeTrain* other = other_) {
            // Re-armed last, so it comes after the other train's edge of the same microsecond.
            b.first_train_ = other->armed_ && other->due_us_ <= due_us_ ? other : this;
            return;
        }
    }
    b.trains_changed();
}

bool Board::condition_holds() {
    return condition_ != nullptr && (*condition_)();
}

bool Board::dispatch_due(uint64_t limit_us) {
    if (in_interrupt_) {
        return true;
    }
    for (;;) {
        // The next event: the queue's, or an edge train's that comes before it.
        uint64_t due = UINT64_MAX;
        uint64_t order = UINT64_MAX;
        if (!queue_.empty()) {
            due = queue_.back().due_us;
            order = queue_.back().order;
        }
        EdgeTrain* train = nullptr;
        if (EdgeTrain* t = first_train_;
            t != nullptr && (t->due_us_ < due || (t->due_us_ == due && t->order_ < order))) {
            train = t;
            due = t->due_us_;
        }
        if (due > limit_us) {
            break;
        }
        if (critical_depth_ > 0) {
            return true;  // masked: the events run when the main thread unmasks
        }
        if (due > now_us_) {
            now_us_ = due;
        }
        const int host_depth = host_depth_;
        if (train != nullptr) {
            Pin& p = pins_[train->pin_];
            const uint8_t level = train->level_;
            if (train->action_ == nullptr && !watch_all_ && !p.watched) {
                const hal::PinIrq* irq = p.irq;
                if (irq == nullptr || !(level != 0 ? irq->rise_enabled : irq->fall_enabled)) {
                    // Only the level changes: what set_input would do, with nobody to tell.
                    p.driven = true;
                    p.driven_level = level;
                    p.level = level;
                    ++(level != 0 ? train->rises_ : train->falls_);
                    train->step();
                    ++dispatched_;
                    if (condition_ != nullptr && condition_holds()) {
                        return false;
                    }
                    continue;
                }
                if (p.level != level && !p.irq_event.armed && !p.irq_in_burst &&
                    irq_burst_.empty() && next_due_besides(train) > now_us_) {
                    // Seen by the pin's interrupt alone, and nothing else due now: what
                    // set_input and the interrupt right after the edge come to.
                    p.driven = true;
                    p.driven_level = level;
                    p.level = level;
                    ++(level != 0 ? train->rises_ : train->falls_);
                    (level != 0 ? p.pending_rise : p.pending_fall) = true;
                    train->step();
                    ++dispatched_;
                    in_interrupt_ = true;
                    host_depth_ = 0;
                    fire_pin_irq(&p);
                    ++dispatched_;
                    host_depth_ = host_depth;
                    in_interrupt_ = false;
                    if (reset_pending_ && in_firmware_) {
                        fiber_->suspend();
                    }
                    if (condition_ != nullptr && condition_holds()) {
                        return false;
                    }
                    continue;
                }
            }
            // Not armed while its edge is made, as an event is not while it is called.
            train->armed_ = false;
            trains_changed();
            in_interrupt_ = true;
            host_depth_ = host_depth + 1;
            if (train->action_ != nullptr) {
                train->action_(train->owner_, train->level_, train->due_us_, train->more_,
                               train->next_us_);
            } else {
                set_input(train->pin_, train->level_);
                ++(train->level_ != 0 ? train->rises_ : train->falls_);
            }
            train->step();
        } else {
            hal::TimedEvent* event = queue_.back().event;
            queue_.pop_back();
            event->next = nullptr;
            // A repeating event is rescheduled before its call, at its scheduled time plus the
            // period: no drift, and anything its call schedules for the same microsecond runs
            // after its next occurrence. A one-shot disarms itself before it calls.
            if (event->period_us != 0) {
                event->due_us += event->period_us;
                insert(*event);
            } else {
                event->armed = false;
            }
            in_interrupt_ = true;
            // The firmware's own callbacks run as firmware code, the world's events as the
            // board's.
            host_depth_ = is_host_event(*event) ? host_depth + 1 : 0;
            event->fire(event->owner);
        }
        ++dispatched_;
        // Pin interrupts that the event raised, in the order of their edges.
        host_depth_ = 0;
        for (std::size_t i = 0; i < irq_burst_.size(); ++i) {
            Pin* pin = irq_burst_[i];
            pin->irq_in_burst = false;
            fire_pin_irq(pin);
            ++dispatched_;
        }
        host_depth_ = host_depth;
        irq_burst_.clear();
        in_interrupt_ = false;
        if (reset_pending_ && in_firmware_) {
            // The old firmware never runs again: the host restarts it on a fresh stack.
            fiber_->suspend();
        }
        if (condition_ != nullptr && condition_holds()) {
            return false;
        }
    }
    return true;
}

void Board::pass_thread_time(uint64_t target_us) {
    for (;;) {
        if (in_firmware_ && condition_holds()) {
            stop_reason_ = RunStop::kCondition;
            suspend_firmware();
            continue;
        }
        uint64_t limit = target_us;
        bool stop_at_deadline = false;
        if (in_firmware_ && deadline_us_ < target_us) {
            limit = deadline_us_;
            stop_at_deadline = true;
        }
        if (!dispatch_due(limit)) {
            stop_reason_ = RunStop::kCondition;
            suspend_firmware();
            continue;
        }
        if (limit > now_us_) {
            now_us_ = limit;
        }
        if (!stop_at_deadline) {
            return;
        }
        stop_reason_ = RunStop::kDeadline;
        suspend_firmware();
    }
}

void Board::advance_to(uint64_t t_us) {
    if (fiber_) {
        host_abort("advance_to() on a board running firmware; use run_until()");
    }
    require_thread_context("advance_to");
    pass_thread_time(t_us);
}

void Board::require_thread_context(const char* operation) {
    if (in_interrupt_) {
        const std::string message = std::string(operation) + " called in interrupt context";
        hal_fatal(message.c_str());
    }
}

void Board::hal_busy_wait(uint64_t us) {
    const HostCode host(*this);
    require_thread_context("wait_us");
    pass_thread_time(now_us_ + us);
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

bool Board::is_host_event(const hal::TimedEvent& event) {
    return event.fire == &Event::fire || event.fire == &Board::fire_pending_input ||
           event.fire == &Board::fire_serial_input;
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
    if (processor_ != nullptr) {
        return run_processor(limit_us, &done);
    }
    if (!fiber_) {
        host_abort("run_until() before boot()");
    }
    if (halted_) {
        return stop_reason_;
    }
    deadline_us_ = limit_us;
    condition_ = &done;
    const RunStop stop = resume_firmware();
    condition_ = nullptr;
    return stop;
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
            if (now_us_ < next) {
                now_us_ = next;
            }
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

// For one chip call: the board's clock moves on to the microsecond `t_ns` falls in, and the pin
// changes made meanwhile carry `t_ns` itself.
class Board::ExactTime {
public:
    ExactTime(Board& board, uint64_t t_ns) : board_(board) {
        board.now_us_ = std::max(board.now_us_, t_ns / kNsPerUs);
        board.exact_ns_ = t_ns;
    }
    ~ExactTime() { board_.exact_ns_ = kNoExactTime; }
    ExactTime(const ExactTime&) = delete;
    ExactTime& operator=(const ExactTime&) = delete;

private:
    Board& board_;
};

void Board::chip_drive(PinName pin, int level, uint64_t t_ns) {
    Pin& p = pin_at(pin, "chip_drive");
    const ExactTime exact(*this, t_ns);
    p.output = true;
    watch(p);
    set_level(pin, p, level != 0 ? 1 : 0);
    if (p.net >= 0) {
        settle_net(p.net);
    }
}

void Board::chip_release(PinName pin, PinMode pull, uint64_t t_ns) {
    Pin& p = pin_at(pin, "chip_release");
    const ExactTime exact(*this, t_ns);
    p.output = false;
    watch(p);
    p.pull = pull;
    if (p.net >= 0) {
        settle_net(p.net);
        return;
    }
    // The chip reads the resulting level itself; only the world's changes are reported to it.
    set_level(pin, p, own_level(p));
}

uint16_t Board::chip_sample(PinName pin, uint64_t t_ns) {
    Pin& p = pin_at(pin, "chip_sample");
    for (const auto& listener : p.sample_listeners) {
        listener(t_ns);
    }
    // An input the world does not drive reads as grounded.
    return p.analog_source ? p.analog_source(t_ns / kNsPerUs) : 0;
}

void Board::chip_serial_byte(PinName tx, uint8_t value, uint64_t t_ns, int baud) {
    Pin& p = pin_at(tx, "chip_serial_byte");
    p.serial_tx = true;
    p.baud = baud;
    const SerialByte sent{t_ns / kNsPerUs, tx, value, baud, t_ns};
    serial_bytes_.push_back(sent);
    for (const auto& listener : serial_listeners_) {
        listener(sent);
    }
}

void Board::chip_failed(const std::string& message) {
    halted_ = true;
    fatal_message_ = message;
    stop_reason_ = RunStop::kFatal;
}

void Board::fire_serial_input(void* owner) {
    auto* input = static_cast<SerialInput*>(owner);
    Board& board = *input->board;
    if (board.processor_ == nullptr) {
        board.hal_fatal(
            "serial input scheduled, but the host-built firmware has no serial receiver");
    }
    board.processor_->serial_input(input->rx, input->value);
}

void Board::schedule_serial_input(PinName rx, uint8_t value, uint64_t t_us) {
    pin_at(rx, "schedule_serial_input");
    SerialInput& input = serial_inputs_.emplace_back();
    input.board = this;
    input.rx = rx;
    input.value = value;
    input.event.fire = &Board::fire_serial_input;
    input.event.owner = &input;
    hal_event_schedule(input.event, t_us, 0);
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

// ---- pins -------------------------------------------------------------------------------------

Board::Pin& Board::pin_at(PinName pin, const char* operation) {
    if (pin >= kPortPinCount) {
        const std::string message = std::string(operation) + " on " + pin_name(pin) +
                                    ", which is not a port pin of this board";
        hal_fatal(message.c_str());
    }
    return pins_[pin];
}

const Board::Pin* Board::find_pin(PinName pin) const {
    return pin < kPortPinCount ? &pins_[pin] : nullptr;
}

bool Board::is_output(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->output;
}

bool Board::is_input(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->input;
}

PinMode Board::pull(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr ? p->pull : PullNone;
}

std::vector<PinChange> Board::pin_changes(PinName pin) const {
    std::vector<PinChange> changes;
    for (const PinChange& c : pin_changes_) {
        if (c.pin == pin) {
            changes.push_back(c);
        }
    }
    return changes;
}

std::vector<uint64_t> Board::change_times(PinName pin, int level) const {
    std::vector<uint64_t> times;
    for (const PinChange& c : pin_changes_) {
        if (c.pin == pin && c.level == (level != 0 ? 1 : 0)) {
            times.push_back(c.time_us);
        }
    }
    return times;
}

void Board::on_pin_change(PinName pin, PinListener listener) {
    Pin& p = pin_at(pin, "on_pin_change");
    p.listeners.push_back(std::move(listener));
    watch(p);
}

void Board::set_level(PinName pin, Pin& p, uint8_t level) {
    if (p.level == level) {
        return;
    }
    p.level = level;
    const PinChange change{now_us_, pin, level,
                           exact_ns_ != kNoExactTime ? exact_ns_ : now_us_ * kNsPerUs};
    if (recording_) {
        pin_changes_.push_back(change);
    }
    for (const PinListener& listener : p.listeners) {
        listener(change);
    }
}

void Board::hal_output_init(PinName pin, int level, const void* owner) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "DigitalOut");
    if (p.owner != nullptr && p.owner != owner) {
        const std::string message = "two owners of output pin " + pin_name(pin);
        hal_fatal(message.c_str());
    }
    p.output = true;
    watch(p);
    p.owner = owner;
    set_level(pin, p, level != 0 ? 1 : 0);
}

void Board::hal_output_release(PinName pin, const void* owner) {
    if (pin >= kPortPinCount) {
        return;
    }
    Pin& p = pins_[pin];
    if (p.owner == owner) {
        p.owner = nullptr;  // the pin keeps its last level until someone drives it again
    }
}

void Board::hal_write(PinName pin, int level) {
    if (pin < kPortPinCount && pins_[pin].output) {
        Pin& p = pins_[pin];
        const auto new_level = static_cast<uint8_t>(level != 0 ? 1 : 0);
        if (p.level != new_level || (costs_.gpio_write_us != 0 && !in_interrupt_)) {
            const HostCode host(*this);
            if (p.level != new_level) {
                set_level(pin, p, new_level);
            }
            if (costs_.gpio_write_us != 0 && !in_interrupt_) {
                pass_thread_time(now_us_ + costs_.gpio_write_us);
            }
        }
        return;
    }
    const HostCode host(*this);
    Pin& p = pin_at(pin, "DigitalOut::write");
    if (!p.output) {
        const std::string message = "write to " + pin_name(pin) + ", which is not an output";
        hal_fatal(message.c_str());
    }
    const auto new_level = static_cast<uint8_t>(level != 0 ? 1 : 0);
    if (p.level != new_level) {
        set_level(pin, p, new_level);
    }
    if (costs_.gpio_write_us != 0 && !in_interrupt_) {
        pass_thread_time(now_us_ + costs_.gpio_write_us);
    }
}

void Board::hal_input_init(PinName pin, PinMode mode) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "DigitalIn");
    p.input = true;
    p.pull = mode;
    input_changed(pin, p);
}

void Board::hal_mode(PinName pin, PinMode mode) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "mode");
    p.pull = mode;
    input_changed(pin, p);
}

uint8_t Board::own_level(const Pin& p) {
    return p.driven ? p.driven_level : (p.pull == PullUp ? 1 : 0);
}

void Board::join(PinName a, PinName b) {
    Pin& pa = pin_at(a, "join");
    Pin& pb = pin_at(b, "join");
    if (a == b) {
        const std::string message = "a jumper from " + pin_name(a) + " to itself";
        hal_fatal(message.c_str());
    }
    if (pa.net >= 0 && pa.net == pb.net) {
        return;
    }
    int net = pa.net >= 0 ? pa.net : pb.net;
    if (net < 0) {
        net = static_cast<int>(nets_.size());
        nets_.emplace_back();
    }
    for (Pin* p : {&pa, &pb}) {
        if (p->net == net) {
            continue;
        }
        if (p->net >= 0) {
            // Two nets become one: the other net's pins move over.
            for (PinName moved : nets_[p->net]) {
                pins_[moved].net = net;
                watch(pins_[moved]);
                nets_[net].push_back(moved);
            }
            nets_[p->net].clear();
            continue;
        }
        p->net = net;
        watch(*p);
        nets_[net].push_back(p->name);
    }
    settle_net(net);
}

bool Board::joined(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->net >= 0;
}

void Board::settle_net(int net) {
    const std::vector<PinName>& members = nets_[net];
    int driven_low = 0, driven_high = 0, outside = -1, pulled_up = 0;
    for (PinName m : members) {
        const Pin& p = pins_[m];
        if (p.output) {
            (p.level != 0 ? driven_high : driven_low) += 1;
        } else if (p.driven) {
            outside = outside == 0 ? 0 : p.driven_level;
        } else if (p.pull == PullUp) {
            ++pulled_up;
        }
    }
    uint8_t level = 0;
    if (driven_low + driven_high > 0) {
        level = driven_low > 0 ? 0 : 1;
    } else if (outside >= 0) {
        level = static_cast<uint8_t>(outside);
    } else {
        level = pulled_up > 0 ? 1 : 0;
    }
    // Copied: telling the firmware may drive pins of this net again (a loop-back).
    const std::vector<PinName> pins = members;
    for (PinName m : pins) {
        Pin& p = pins_[m];
        if (!p.output && p.net == net) {
            apply_input_level(m, p, level);
        }
    }
}

void Board::input_changed(PinName pin, Pin& p) {
    if (p.net >= 0) {
        settle_net(p.net);
        return;
    }
    if (p.output) {
        return;  // an output's own driver decides its level
    }
    apply_input_level(pin, p, own_level(p));
}

void Board::apply_input_level(PinName pin, Pin& p, uint8_t level) {
    if (level == p.level) {
        return;
    }
    set_level(pin, p, level);
    if (processor_ != nullptr) {
        processor_->input_changed(pin, level);
        return;
    }
    if (p.irq == nullptr) {
        return;
    }
    const bool rising = level == 1;
    if (rising ? !p.irq->rise_enabled : !p.irq->fall_enabled) {
        return;
    }
    // The port's interrupt flag: edges that come while it is still pending merge into one.
    (rising ? p.pending_rise : p.pending_fall) = true;
    if (p.irq_event.armed || p.irq_in_burst) {
        return;
    }
    if (in_interrupt_ && next_due() > now_us_) {
        // An edge driven by an event, with nothing else due yet: the interrupt runs right after
        // that event, exactly where a queued event for this microsecond would run, without the
        // trip through the queue (encoder edges come tens of thousands of times a second).
        p.irq_in_burst = true;
        irq_burst_.push_back(&p);
        return;
    }
    hal_event_schedule(p.irq_event, now_us_, 0);
    if (!in_interrupt_ && critical_depth_ == 0) {
        dispatch_due(now_us_);
    }
}

void Board::fire_pin_irq(void* owner) {
    Pin& p = *static_cast<Pin*>(owner);
    if (p.irq == nullptr) {
        p.pending_rise = p.pending_fall = false;
        return;
    }
    if (p.pending_rise) {
        p.pending_rise = false;
        p.irq->handler(p.irq->owner, true);
    }
    if (p.pending_fall) {
        p.pending_fall = false;
        p.irq->handler(p.irq->owner, false);
    }
}

void Board::hal_irq_attach(PinName pin, hal::PinIrq* irq) {
    Pin& p = pin_at(pin, "InterruptIn");
    if (p.irq != nullptr && p.irq != irq) {
        const std::string message = "two InterruptIn objects on pin " + pin_name(pin);
        hal_fatal(message.c_str());
    }
    p.irq = irq;
}

void Board::hal_irq_detach(PinName pin, const hal::PinIrq* irq) {
    if (pin >= kPortPinCount) {
        return;
    }
    Pin& p = pins_[pin];
    if (p.irq == irq) {
        p.irq = nullptr;
        hal_event_cancel(p.irq_event);
        p.pending_rise = p.pending_fall = false;
    }
}

void Board::set_input(PinName pin, int level) {
    Pin& p = pin_at(pin, "set_input");
    p.driven = true;
    p.driven_level = level != 0 ? 1 : 0;
    input_changed(pin, p);
}

void Board::release_input(PinName pin) {
    Pin& p = pin_at(pin, "release_input");
    p.driven = false;
    input_changed(pin, p);
}

void Board::fire_pending_input(void* owner) {
    auto* pending = static_cast<PendingInput*>(owner);
    Board& board = *pending->board;
    board.free_inputs_.push_back(pending);
    board.set_input(pending->pin, pending->level);
}

void Board::schedule_input(PinName pin, int level, uint64_t t_us) {
    pin_at(pin, "schedule_input");
    PendingInput* pending = nullptr;
    if (!free_inputs_.empty()) {
        pending = free_inputs_.back();
        free_inputs_.pop_back();
    } else {
        pending = &pending_inputs_.emplace_back();
        pending->board = this;
        pending->event.fire = &Board::fire_pending_input;
        pending->event.owner = pending;
    }
    pending->pin = pin;
    pending->level = level != 0 ? 1 : 0;
    hal_event_schedule(pending->event, t_us, 0);
}

// ---- analog input -----------------------------------------------------------------------------

void Board::on_analog_sample(PinName pin, std::function<void(uint64_t t_ns)> listener) {
    pin_at(pin, "on_analog_sample").sample_listeners.push_back(std::move(listener));
}

void Board::set_analog_source(PinName pin, AnalogSource source) {
    pin_at(pin, "set_analog_source").analog_source = std::move(source);
}

bool Board::has_analog_source(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && static_cast<bool>(p->analog_source);
}

void Board::hal_analog_init(PinName pin) {
    pin_at(pin, "AnalogIn").analog = true;
}

uint16_t Board::hal_analog_read(PinName pin) {
    const HostCode host(*this);
    require_thread_context("AnalogIn::read_u16 (the analog inputs' lock)");
    Pin& p = pin_at(pin, "AnalogIn::read_u16");
    if (!p.analog_source) {
        const std::string message =
            "AnalogIn::read_u16 on " + pin_name(pin) + ", which has no analog source";
        hal_fatal(message.c_str());
    }
    for (const auto& listener : p.sample_listeners) {
        listener(now_us_ * kNsPerUs);
    }
    const uint16_t value = p.analog_source(now_us_);
    pass_thread_time(now_us_ + costs_.adc_conversion_us);
    return value;
}

// ---- serial -----------------------------------------------------------------------------------

void Board::hal_serial_init(PinName tx, PinName rx, int baud) {
    const HostCode host(*this);
    Pin& p = pin_at(tx, "Serial");
    hal_output_init(tx, 1, &p);  // the TX line idles high
    p.serial_tx = true;
    hal_serial_baud(tx, baud);
    p.tx_enabled_us = now_us_;
    if (rx != NC) {
        hal_input_init(rx, PullUp);
    }
}

void Board::hal_serial_baud(PinName tx, int baud) {
    if (baud <= 0) {
        const std::string message =
            "serial bit rate " + std::to_string(baud) + " on " + pin_name(tx) + " is not positive";
        hal_fatal(message.c_str());
    }
    pin_at(tx, "Serial::baud").baud = baud;
}

void Board::hal_serial_putc(PinName tx, uint8_t byte) {
    const HostCode host(*this);
    require_thread_context("Serial::putc");
    Pin& p = pin_at(tx, "Serial::putc");
    if (!p.serial_tx) {
        const std::string message = "Serial::putc on " + pin_name(tx) + ", which has no UART";
        hal_fatal(message.c_str());
    }
    const uint64_t idle_end_us = p.tx_enabled_us + serial_byte_time_us(p.baud);
    if (now_us_ < idle_end_us) {
        pass_thread_time(idle_end_us);  // the idle character is still on the line
    }
    const SerialByte sent{now_us_, tx, byte, p.baud, now_us_ * kNsPerUs};
    serial_bytes_.push_back(sent);
    for (const auto& listener : serial_listeners_) {
        listener(sent);
    }
    pass_thread_time(now_us_ + serial_byte_time_us(p.baud));
}

std::string Board::serial_text(PinName tx) const {
    std::string text;
    for (const SerialByte& b : serial_bytes_) {
        if (b.tx == tx) {
            text += static_cast<char>(b.value);
        }
    }
    return text;
}

int Board::baud(PinName tx) const {
    const Pin* p = find_pin(tx);
    return p != nullptr && p->serial_tx ? p->baud : 0;
}

void Board::on_serial_byte(std::function<void(const SerialByte&)> listener) {
    serial_listeners_.push_back(std::move(listener));
}

// ---- world events -----------------------------------------------------------------------------

Event::Event(Board& board, std::function<void()> action)
    : board_(board), action_(std::move(action)) {
    event_.fire = &Event::fire;
    event_.owner = this;
}

Event::~Event() {
    cancel();
}

void Event::at(uint64_t t_us) {
    board_.hal_event_schedule(event_, t_us, 0);
}

void Event::every(uint64_t period_us, uint64_t first_us) {
    if (period_us == 0) {
        board_.hal_fatal("vboard::Event period of 0 us");
    }
    board_.hal_event_schedule(event_, first_us, period_us);
}

void Event::cancel() {
    board_.hal_event_cancel(event_);
}

void Event::fire(void* owner) {
    static_cast<Event*>(owner)->action_();
}

EdgeTrain::EdgeTrain(Board& board, PinName pin) : board_(board), pin_(pin) {
    board_.pin_at(pin, "EdgeTrain");
    board_.trains_.push_back(this);
    board_.pair_trains();
}

void EdgeTrain::start(double t, double step, double from_us, double until, uint64_t last_us,
                      uint64_t stop_us, int first_level) {
    t_ = t;
    step_ = step;
    from_ = from_us;
    until_ = until;
    last_us_ = last_us;
    stop_us_ = stop_us;
    ended_ = false;
    made_at_ = made_count_ = 0;
    edges_ = 0;
    level_ = first_level != 0 ? 1 : 0;
    armed_ = generate(&due_us_);
    if (armed_) {
        due_us_ = due_us_ < board_.now_us_ ? board_.now_us_ : due_us_;
        order_ = ++board_.order_;
        more_ = generate(&next_us_);
    }
    board_.trains_changed();
}

void EdgeTrain::cancel() {
    armed_ = false;
    board_.trains_changed();
}

bool EdgeTrain::make_batch(uint64_t* due) {
    made_at_ = 0;
    made_count_ = 0;
    if (ended_) {
        return false;
    }
    // Locals, so that the loop keeps them in registers.
    double t = t_;
    const double step = step_, from = from_, until = until_;
    const uint64_t last = last_us_, stop = stop_us_;
    std::size_t n = 0;
    for (; n < kBatch; ++n) {
        if (!(t <= until)) {
            ended_ = true;
            break;
        }
        // The first whole microsecond at or after t (a signed conversion: t is far below 2^63).
        const double at = t < from ? from : t;
        auto us = static_cast<uint64_t>(static_cast<int64_t>(at));
        if (static_cast<double>(us) < at - 1e-6) {
            ++us;
        }
        if (us > last || us >= stop) {
            ended_ = true;
            break;
        }
        made_[n] = us;
        t += step;
    }
    t_ = t;
    made_count_ = n;
    if (n == 0) {
        return false;
    }
    *due = made_[made_at_++];
    return true;
}

EdgeTrain::~EdgeTrain() {
    auto& all = board_.trains_;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    board_.pair_trains();
    board_.trains_changed();
}

}  // namespace vboard
