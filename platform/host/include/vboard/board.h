// The virtual board: the car's platform on a deterministic virtual microsecond clock.
//
// Time only passes when the main thread lets it pass: a busy wait, an analog conversion, a
// serial byte on the wire, or (if configured) a pin write. While it passes, every timed event
// and pin interrupt that falls due runs as an "interrupt", in time order, events due at the
// same microsecond in the order they were scheduled. Interrupt callbacks take no virtual time,
// run with interrupts masked and never preempt each other.
//
// Two ways to be the main thread:
//  - a test calls advance_to()/advance_by() from its own code, or uses the platform API
//    directly (a wait_us() in the test dispatches events like the firmware's would);
//  - boot() starts the firmware's main() on a stack of its own, and run_until() runs it until a
//    virtual deadline or a condition, then hands control back. main() never returns; the board
//    simply stops resuming it.
//
// Besides the platform API the board offers what the firmware cannot see: the level history of
// every pin, every serial byte with its start time, drivers for input pins, a value source per
// analog pin, and timed host events for the simulated world (vboard::Event).
//
// One board exists at a time; the platform API talks to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mbed/hal.h"
#include "vboard/costs.h"
#include "vboard/firmware.h"

namespace vboard {

class Fiber;
class EdgeTrain;

// A level change of a pin, output or input. `time_ns` is the edge's own time: the emulated
// chip's edges keep theirs within the microsecond `time_us` counts in; the host build's pin
// changes take no time and fall on whole microseconds.
struct PinChange {
    uint64_t time_us;
    PinName pin;
    uint8_t level;
    uint64_t time_ns;
};

// One byte written to a serial port; it occupies the line from `time_us` for
// serial_byte_time_us(baud). `time_ns` is its start bit's own time, as PinChange's, and
// `bit_ps` its bits' true length: an emulated UART's divisor may miss the nominal rate `baud`.
struct SerialByte {
    uint64_t time_us;
    PinName tx;
    uint8_t value;
    int baud;
    uint64_t time_ns;
    uint64_t bit_ps;
};

// The length of one bit at `baud`, to the nearest picosecond (0 for no rate).
constexpr uint64_t serial_bit_ps(int baud) {
    return baud > 0 ? (uint64_t{1000000000000} + static_cast<uint64_t>(baud) / 2) /
                          static_cast<uint64_t>(baud)
                    : 0;
}

// Why run_until() handed control back.
enum class RunStop {
    kDeadline,   // virtual time reached the deadline
    kCondition,  // the caller's condition became true
    kFatal,      // the firmware hit a fatal error (fatal_message() says which)
    kReturned,   // main() returned
};

const char* to_string(RunStop stop);

// "PTC2" for PTC2, "NC" for NC.
std::string pin_name(PinName pin);
// PTA0..PTE31 in any case to the pin; false for anything else.
bool parse_pin_name(const std::string& text, PinName* pin);
// A finite decimal or hexadecimal floating-point number that is the whole of `text` (no white
// space around it, nothing out of double's range) to `*value`; false for anything else, and
// `*value` is left alone.
bool parse_number(const std::string& text, double* value);

class Board {
public:
    explicit Board(const Costs& costs = Costs{});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The board the platform API talks to, or nullptr.
    static Board* current() { return current_; }

    // The board's clock, to the nanosecond and in the whole microsecond it falls in: the time of
    // the change being made. The host build's platform and every timed event move it in whole
    // microseconds (an event runs at its own time); a processor moves it to the instant of each
    // of its pin changes and samples (processor_time), which fall between them.
    uint64_t now_us() const { return now_us_; }
    uint64_t now_ns() const { return now_us_ * kNsPerUs + past_us_ns_; }
    const Costs& costs() const { return costs_; }
    void set_costs(const Costs& costs) { costs_ = costs; }
    // Timed events and pin interrupts dispatched so far.
    uint64_t events_dispatched() const { return dispatched_; }

    // ---- the caller as the main thread ------------------------------------------------------

    // Lets virtual time pass up to `t_us` (or by `dt_us`) as a busy wait of the main thread
    // would: every event due on the way runs. Not allowed once firmware is booted.
    void advance_to(uint64_t t_us);
    void advance_by(uint64_t dt_us) { advance_to(now_us_ + dt_us); }

    // ---- the firmware as the main thread ----------------------------------------------------

    // Prepares `entry` (the firmware's main) to run as the main thread. Objects the firmware
    // constructed during static initialisation (before any board existed) are set up on this
    // board first, as the car's start-up code does before it calls main.
    void boot(int (*entry)());
    // Or runs `firmware`, which brings its own processor (an emulated microcontroller), in
    // the host build's place. It must outlive the board's runs.
    void boot(Firmware& firmware);
    // Runs the main thread until virtual time reaches `t_us`; every event due up to then has run.
    RunStop run_until(uint64_t t_us);
    RunStop run_for(uint64_t dt_us) { return run_until(now_us_ + dt_us); }
    // Runs until `done()` holds or virtual time reaches `limit_us`. `done` is checked before
    // every operation that lets time pass and after every event.
    RunStop run_until(const std::function<bool()>& done, uint64_t limit_us);
    // The same for a condition that is one flag which the world's or the caller's code sets
    // (`stop`): it stops at the same point, without a call each time (and in a run of edges
    // that run no code outside the board, which alone can set it, it is read only after one
    // that did).
    RunStop run_until(const bool& stop, uint64_t limit_us);
    RunStop run_until(const bool&& stop, uint64_t limit_us) = delete;  // a flag that lasts
    bool halted() const { return halted_; }
    const std::string& fatal_message() const { return fatal_message_; }

    // A power-on reset of the MCU while the world around it goes on: the firmware's timed events
    // and pin interrupts are cancelled, every pin goes back to an undriven input without pull
    // (outputs released, serial ports closed; levels driven from outside stay), and main starts
    // again from the top on a fresh stack, with the static objects set up again first. Called
    // from a world event (or from the host between runs); it takes effect when that event has
    // returned, and the run goes on to its deadline or condition with the new firmware. A
    // firmware with its own processor is reset by that processor (Firmware::reset) at once.
    void reset_firmware();
    uint64_t firmware_resets() const { return resets_; }
    // True while the firmware's own code runs: its main thread or one of its interrupt
    // callbacks, and not the board's or the world's code working on its behalf (a wait, a
    // conversion, a world event). For counting what the firmware does, e.g. heap allocations.
    bool running_firmware_code() const { return in_firmware_ && host_depth_ == 0; }

    // ---- observation ------------------------------------------------------------------------

    int level(PinName pin) const { return pin < kPortPinCount ? pins_[pin].level : 0; }
    bool is_output(PinName pin) const;
    bool is_input(PinName pin) const;
    PinMode pull(PinName pin) const;

    // Keeps every level change of every pin in pin_changes() (off by default: a long run makes
    // millions of them).
    void record_pin_changes(bool on) {
        recording_ = on;
        watch_all_ = recording_ || processor_ != nullptr;
    }
    const std::vector<PinChange>& pin_changes() const { return pin_changes_; }
    std::vector<PinChange> pin_changes(PinName pin) const;
    // Times at which `pin` changed to `level`, in order (from the recorded changes).
    std::vector<uint64_t> change_times(PinName pin, int level) const;

    // Calls `listener` at every level change of `pin`, as it happens (in virtual time).
    using PinListener = std::function<void(const PinChange&)>;
    void on_pin_change(PinName pin, PinListener listener);

    const std::vector<SerialByte>& serial_bytes() const { return serial_bytes_; }
    // The bytes written to the port on `tx`, as text.
    std::string serial_text(PinName tx) const;
    // Current bit rate of the port on `tx` (0: no port there).
    int baud(PinName tx) const;
    void on_serial_byte(std::function<void(const SerialByte&)> listener);

    // ---- stimulus ---------------------------------------------------------------------------

    // Drives an input pin to `level` now. An edge calls the pin's InterruptIn callback (at once,
    // or when interrupts are unmasked).
    void set_input(PinName pin, int level);
    // The same at a later time.
    void schedule_input(PinName pin, int level, uint64_t t_us);
    // Stops driving the pin: its pull decides its level again.
    void release_input(PinName pin);

    // Joins two pins on the board as a jumper wire does (repeatable: pins joined to one pin form
    // one net). A net's level: any output on it driving low makes it low (a short between a
    // high and a low output reads low), else any output driving high makes it high, else an
    // outside driver (set_input) decides, else a pull-up on any of its pins makes it high, else
    // it is low. Every input of the net sees the level at once, as with set_input. An output
    // keeps its own level. Joining a pin to itself or to NC is a bad use.
    void join(PinName a, PinName b);
    bool joined(PinName pin) const;

    // Asked for the pin's value at the start of each conversion.
    using AnalogSource = std::function<uint16_t(uint64_t t_us)>;
    void set_analog_source(PinName pin, AnalogSource source);
    // Told the instant (ns) of every sample of the pin's analog source, by either firmware.
    void on_analog_sample(PinName pin, std::function<void(uint64_t t_ns)> listener);
    bool has_analog_source(PinName pin) const;

    // Called when the main thread enters its outermost critical section.
    void on_critical_enter(std::function<void()> hook) { critical_hook_ = std::move(hook); }

    // Schedules a character to arrive on the serial line at `rx` at `t_us` (for a firmware that
    // reads its serial port).
    void schedule_serial_input(PinName rx, uint8_t value, uint64_t t_us);

    // ---- the wires: what either kind of firmware drives ---------------------------------------
    //
    // The host build's platform (DigitalOut, AnalogIn, Serial) and a processor's pin, ADC and
    // UART models go through the same calls, at the board's clock; a processor first moves the
    // clock to the instant of its change with processor_time().

    // A processor's time: the board's clock moves on to `t_ns` (never back).
    void processor_time(uint64_t t_ns) {
        if (t_ns > now_ns()) {
            now_us_ = t_ns / kNsPerUs;
            past_us_ns_ = static_cast<uint32_t>(t_ns % kNsPerUs);
        }
    }
    // The firmware drives `pin` as an output, at `level` from now on.
    void drive(PinName pin, int level);
    // The firmware stops driving `pin`: its pull, a jumper or the world sets its level.
    void release(PinName pin, PinMode pull);
    // The value of the pin's analog source now (0 without one: an input nothing drives reads as
    // grounded); the pin's sample listeners hear the instant.
    uint16_t sample(PinName pin);
    // A UART put an 8N1 character on `tx`: its start bit began at `start_ns` (at or before now),
    // each bit lasts `bit_ps`; the port's rate reads as the nearest whole bit rate.
    void serial_character(PinName tx, uint8_t value, uint64_t start_ns, uint64_t bit_ps);
    // The firmware cannot go on: the run stops with RunStop::kFatal and `message`.
    void processor_failed(const std::string& message);

    // ---- used by the platform backend (mbed/hal.h) --------------------------------------------

    void hal_event_schedule(hal::TimedEvent& event, uint64_t due_us, uint64_t period_us);
    void hal_event_cancel(hal::TimedEvent& event);
    void hal_busy_wait(uint64_t us);
    void hal_critical_enter();
    void hal_critical_exit();
    void hal_output_init(PinName pin, int level, const void* owner);
    void hal_output_release(PinName pin, const void* owner);
    void hal_write(PinName pin, int level);
    void hal_input_init(PinName pin, PinMode mode);
    void hal_mode(PinName pin, PinMode mode);
    void hal_irq_attach(PinName pin, hal::PinIrq* irq);
    void hal_irq_detach(PinName pin, const hal::PinIrq* irq);
    void hal_analog_init(PinName pin);
    uint16_t hal_analog_read(PinName pin);
    void hal_serial_init(PinName tx, PinName rx, int baud);
    void hal_serial_baud(PinName tx, int baud);
    void hal_serial_putc(PinName tx, uint8_t byte);
    [[noreturn]] void hal_fatal(const char* message);

private:
    struct Pin {
        Board* board = nullptr;
        PinName name = NC;
        uint8_t level = 0;
        // Someone sees each change of the level: an output's own driver, a jumper, a listener
        // (kept by watch()).
        bool watched = false;
        hal::PinIrq* irq = nullptr;
        bool output = false;
        bool input = false;
        bool driven = false;  // an outside driver (set_input) holds the level
        uint8_t driven_level = 0;
        PinMode pull = PullNone;
        const void* owner = nullptr;  // the object driving the output
        bool analog = false;
        AnalogSource analog_source;
        std::vector<std::function<void(uint64_t)>> sample_listeners;
        bool pending_rise = false;
        bool pending_fall = false;
        bool irq_in_burst = false;  // queued in Board::irq_burst_
        hal::TimedEvent irq_event;
        std::vector<PinListener> listeners;
        int net = -1;  // the jumper net the pin belongs to (Board::nets_), or -1
        bool serial_tx = false;
        int baud = 0;
        // When the transmitter was enabled: it first puts one idle character (a whole character
        // time high, at the bit rate the first byte goes out with) on the line.
        uint64_t tx_enabled_us = 0;
    };
    // A level the world put on an input pin for a later time (schedule_input).
    struct PendingInput {
        Board* board = nullptr;
        PinName pin = NC;
        uint8_t level = 0;
        hal::TimedEvent event;
    };
    // A misuse of the board by the test or simulator around it: says so and aborts.
    [[noreturn]] static void host_abort(const std::string& message);
    // Recomputes p.watched after its output, jumper or listeners changed.
    static void watch(Pin& p) { p.watched = p.output || p.net >= 0 || !p.listeners.empty(); }

    Pin& pin_at(PinName pin, const char* operation);
    // The fatal error of hal_write() to a pin that is not an output, or not a port pin.
    [[noreturn, gnu::cold, gnu::noinline]] void refuse_write(PinName pin);
    const Pin* find_pin(PinName pin) const;
    void set_level(PinName pin, Pin& p, uint8_t level);
    // Out of line: recording is rare, and the vector's growth would make every change's frame
    // bigger.
    [[gnu::noinline]] void record_change(const PinChange& change);
    // Records a character on its serial line and tells the listeners.
    void put_character(const SerialByte& sent);
    // The pin as an output at `level`, its net settled when the level changed (inline: every
    // DigitalOut write of the host build comes here).
    void drive_output(PinName pin, Pin& p, uint8_t level) {
        if (!p.output) {
            p.output = true;
            watch(p);
        }
        if (p.level == level) {
            return;  // nothing on the pin or its net changes
        }
        set_level(pin, p, level);
        if (p.net >= 0) {
            settle_net(p.net);
        }
    }
    // An analog sample of the pin now: the listeners told, the source asked.
    uint16_t sample_pin(Pin& p);
    // The fatal error of a conversion on a pin without a source, out of line so that every
    // conversion does not make room for its message.
    [[noreturn, gnu::cold, gnu::noinline]] void no_analog_source(PinName pin);
    void input_changed(PinName pin, Pin& p);
    // The level the pin's own drivers give it (outside driver, else pull).
    static uint8_t own_level(const Pin& p);
    // Moves an input pin to `level` and tells the firmware (processor or InterruptIn).
    void apply_input_level(PinName pin, Pin& p, uint8_t level);
    // Recomputes a net's level and applies it to its inputs.
    void settle_net(int net);
    static void fire_pin_irq(void* owner);
    static void fire_pending_input(void* owner);

    // Lets thread time pass up to `target_us`, dispatching due events; in the firmware's thread
    // it hands control back at the deadline or when the run condition holds.
    void pass_thread_time(uint64_t target_us);
    // Runs every event due at or before `limit_us` unless interrupts are masked; returns false if
    // it stopped early because the run condition holds.
    bool dispatch_due(uint64_t limit_us);
    void insert(hal::TimedEvent& event);
    void unlink(hal::TimedEvent& event);
    // When the next timed event or edge of a train is due (UINT64_MAX: none).
    uint64_t next_due() const;
    // The same leaving out `train`'s edge.
    uint64_t next_due_besides(const EdgeTrain* train) const;
    void require_thread_context(const char* operation);
    bool condition_holds() const {
        return stop_flag_ != nullptr ? *stop_flag_ : condition_ != nullptr && (*condition_)();
    }
    RunStop run_checked(const std::function<bool()>* done, const bool* stop, uint64_t limit_us);
    // How a run of edge trains' edges ended (quiet_edges).
    enum class EdgeRun { kDone, kStopped, kGeneral };
    // Edges of the trains, from `train`'s (due now) on, as long as each comes before anything
    // else and nothing but the pin's interrupt sees it.
    EdgeRun quiet_edges(EdgeTrain* train, uint64_t limit_us);
    // The same for the car's pair of trains (train->other_ set).
    EdgeRun quiet_pair_edges(EdgeTrain* train, uint64_t limit_us);
    bool interrupt_alone(const Pin& p, uint8_t level, uint64_t queue_due, uint64_t now) const;
    bool quiet_interrupt(Pin& p, EdgeRun* end);
    void suspend_firmware();
    RunStop resume_firmware();
    static void firmware_entry(void* board);
    RunStop run_processor(uint64_t deadline_us, const std::function<bool()>* condition);
    static void fire_serial_input(void* owner);
    static bool is_host_event(const hal::TimedEvent& event);  // (after Event, below)
    void restart_firmware();
    // Marks board code entered from the firmware (host_depth_ counts the nesting).
    struct HostCode {
        explicit HostCode(Board& b) : board(b) { ++board.host_depth_; }
        ~HostCode() { --board.host_depth_; }
        HostCode(const HostCode&) = delete;
        HostCode& operator=(const HostCode&) = delete;
        Board& board;
    };

    static inline Board* current_ = nullptr;
    Costs costs_;
    // The clock: the whole microseconds the queue counts in, and the nanoseconds past them.
    static constexpr uint64_t kNsPerUs = 1000;
    uint64_t now_us_ = 0;
    // Nanoseconds past now_us_: set only by a processor within its slice, 0 again at the slice's
    // end, so the host build and the events (which run between slices) move whole microseconds.
    uint32_t past_us_ns_ = 0;
    uint64_t dispatched_ = 0;
    // Armed events by due time, FIFO among equals (`order` counts the schedulings): the next one
    // last, so that taking it and re-arming one for soon move few entries.
    struct Queued {
        uint64_t due_us;
        uint64_t order;
        hal::TimedEvent* event;
    };
    // Puts an entry in its place in the queue, from a free slot at `at` down.
    void place(Queued* at, const Queued& entry);
    std::vector<Queued> queue_;
    static constexpr std::size_t kQueueRoom = 1024;
    uint64_t order_ = 0;
    // Edge trains keep their next edges beside the queue, in the same order (EdgeTrain); the
    // one whose edge comes first is kept at hand (null: none armed).
    friend class EdgeTrain;
    std::vector<EdgeTrain*> trains_;
    EdgeTrain* first_train_ = nullptr;
    // Counts the trains' starts, cancels, arrivals and departures: a run of edges that finds it
    // unchanged after an interrupt knows the trains' next edges are where it left them.
    uint64_t train_changes_ = 0;
    void trains_changed();
    // After a train's edge at `now_us`: its next one, armed as if just scheduled (numbered from
    // `*order`); returns the train whose edge comes first now.
    EdgeTrain* step_train(EdgeTrain& train, uint64_t now_us, uint64_t* order);
    // Sets each train's other_ after a train came or went.
    void pair_trains();
    // Whether train a's next edge comes before b's (a null or disarmed train's never does).
    static bool comes_first(const EdgeTrain* a, const EdgeTrain* b);
    int critical_depth_ = 0;
    bool in_interrupt_ = false;

    std::unique_ptr<Pin[]> pins_;
    std::vector<std::vector<PinName>> nets_;  // pins joined by jumpers
    std::vector<Pin*> irq_burst_;             // pin interrupts raised by the event being dispatched
    bool recording_ = false;
    bool watch_all_ = false;  // every pin's changes are seen: the record, or a processor
    std::vector<PinChange> pin_changes_;
    std::vector<SerialByte> serial_bytes_;
    std::vector<std::function<void(const SerialByte&)>> serial_listeners_;
    std::function<void()> critical_hook_;
    std::deque<PendingInput> pending_inputs_;
    std::vector<PendingInput*> free_inputs_;
    // A character scheduled to arrive on an RX pin (schedule_serial_input).
    struct SerialInput {
        Board* board = nullptr;
        PinName rx = NC;
        uint8_t value = 0;
        hal::TimedEvent event;
    };
    std::deque<SerialInput> serial_inputs_;

    // A firmware with its own processor, when booted with one.
    Firmware* processor_ = nullptr;

    // Firmware run state.
    std::unique_ptr<Fiber> fiber_;
    int (*entry_)() = nullptr;
    bool in_firmware_ = false;  // executing on the firmware's stack
    uint64_t deadline_us_ = 0;
    const std::function<bool()>* condition_ = nullptr;
    const bool* stop_flag_ = nullptr;  // the run condition as a flag (run_until(bool))
    RunStop stop_reason_ = RunStop::kDeadline;
    bool halted_ = false;
    std::string fatal_message_;
    bool reset_pending_ = false;
    uint64_t resets_ = 0;
    int host_depth_ = 0;
};

// A timed call on the board for the simulated world or a test: runs at its due time in the
// same queue as the firmware's tickers, with interrupts' ordering rules, on the main thread's
// behalf (so it may drive inputs, but never waits).
class Event {
public:
    Event(Board& board, std::function<void()> action);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Fires once at `t_us` (not before now).
    void at(uint64_t t_us);
    // Fires at `first_us` and then every `period_us`.
    void every(uint64_t period_us, uint64_t first_us);
    void cancel();
    bool armed() const { return event_.armed; }

private:
    friend class Board;  // tells the world's events from the firmware's
    static void fire(void* owner);
    Board& board_;
    std::function<void()> action_;
    hal::TimedEvent event_;
};

// The world's events and scheduled inputs, not the firmware's: asked at every dispatch.
inline bool Board::is_host_event(const hal::TimedEvent& event) {
    return event.fire == &Event::fire || event.fire == &Board::fire_pending_input ||
           event.fire == &Board::fire_serial_input;
}

// A square wave the world drives on an input pin with evenly spaced edges (an encoder's code
// wheel turning evenly through a physics step), tens of thousands of edges a second. Each edge is
// a timed event of the world, in the same order an Event armed for it after the previous edge
// would have: but the board computes the edges itself, keeps the next one beside its queue, and
// an edge that nothing sees (no pin listener or record, no jumper, no processor, no interrupt
// enabled for it) only changes the pin's level, with no call at all. The rest drive the pin as
// set_input does, or, with an action set, call it to do so.
class EdgeTrain {
public:
    // Called at each edge instead of driving the pin: the level the edge goes to, its time, and
    // the next edge's time if there is one.
    using Action = void (*)(void* owner, int level, uint64_t now_us, bool more, uint64_t next_us);

    EdgeTrain(Board& board, PinName pin);
    ~EdgeTrain();
    EdgeTrain(const EdgeTrain&) = delete;
    EdgeTrain& operator=(const EdgeTrain&) = delete;

    void set_action(Action action, void* owner) {
        action_ = action;
        owner_ = owner;
    }
    // Replaces the pending edges with those at the first whole microsecond at or after each of
    // t, t + step, t + 2 step, ... (the sum kept in double, each time at least `from_us`), while
    // t <= until and the microsecond is at most `last_us` and before `stop_us`. The first edge
    // goes to `first_level`, the next ones alternate.
    void start(double t, double step, double from_us, double until, uint64_t last_us,
               uint64_t stop_us, int first_level);
    void cancel();
    bool armed() const { return armed_; }
    // Edges made since the last take (or start), and the level changes the board made itself
    // (without an action) since the train was built.
    uint64_t take_edges() {
        const uint64_t n = edges_;
        edges_ = 0;
        return n;
    }
    uint64_t rises() const { return rises_; }
    uint64_t falls() const { return falls_; }

private:
    friend class Board;
    // Whether an edge after the armed one is made (made_[made_at_]). Edges are made ahead in
    // small batches (a tight loop is far cheaper than one edge at a time), in the same sequence.
    bool have_next() { return made_at_ < made_count_ || make_batch(); }
    // The edge after the armed one, if there is one (for an action).
    bool peek(uint64_t* next_us) {
        if (!have_next()) {
            return false;
        }
        *next_us = made_[made_at_];
        return true;
    }
    // Makes the next batch of edges into made_ from made_[0] on; false when there is none.
    bool make_batch();

    Board& board_;
    PinName pin_;
    Board::Pin* pin_state_;  // the board's pin (its pins never move)
    // The board's other train when it has exactly two (the car's encoders), else null.
    EdgeTrain* other_ = nullptr;
    Action action_ = nullptr;
    void* owner_ = nullptr;
    double t_ = 0.0, step_ = 0.0, from_ = 0.0, until_ = 0.0;
    uint64_t last_us_ = 0, stop_us_ = 0;
    bool ended_ = true;  // the generator has no more edges
    static constexpr std::size_t kBatch = 32;
    uint64_t made_[kBatch] = {};  // edges made ahead, made_[made_at_] the next to take
    std::size_t made_at_ = 0, made_count_ = 0;
    bool armed_ = false;
    uint8_t level_ = 0;  // what the armed edge goes to
    uint64_t due_us_ = 0;
    uint64_t order_ = 0;
    uint64_t edges_ = 0;
    uint64_t rises_ = 0;
    uint64_t falls_ = 0;
};

}  // namespace vboard
