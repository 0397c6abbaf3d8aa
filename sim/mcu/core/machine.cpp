#include "mcu/machine.h"

#include "exception_frame.h"
#include "idle_loops.h"
#include "mcu/io_trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace mcu {

namespace {

constexpr Picos kPicosPerSecond = 1000000000000ull;
constexpr uint32_t kIoPage = 0x1000;
constexpr int kBacktraceDepth = 6;
constexpr uint32_t kBacktraceScanBytes = 512;

}  // namespace

// The machine's time and run as the idle loops see them.
class Machine::IdleHost final : public IdleLoops::Host {
public:
    explicit IdleHost(Machine& m) : m_(m) {}
    uint64_t cycles() const override { return m_.cycles_; }
    void set_cycles(uint64_t c) override { m_.cycles_ = c; }
    void skip_to_cycle(uint64_t c) override { m_.skip_to_cycle(c); }
    uint64_t cycle_at_time(Picos t) const override { return m_.cycle_at_time(t); }
    Picos time_at_cycle(uint64_t c) const override { return m_.time_at_cycle(c); }
    Picos next_event() const override { return std::min(m_.run_target_, m_.next_model_event()); }
    uint64_t last_event_cycle() const override { return m_.last_event_cycle_; }
    bool exception_due() const override { return m_.check_exceptions_ && m_.exception_ready(); }
    bool failed() const override { return m_.failed_; }
    Halt run_probe(uint64_t limit) override {
        m_.budget_end_ = limit;
        return m_.cpu_->run();
    }

private:
    Machine& m_;
};

Machine::Machine(vboard::Board& board, MachineOptions options, std::unique_ptr<Cpu> cpu)
    : board_(board),
      options_(options),
      cpu_(cpu ? std::move(cpu) : make_unicorn_cpu()),
      scs_(nvic_, *this, *this),
      dwt_(*this),
      idle_host_(std::make_unique<IdleHost>(*this)),
      idle_(std::make_unique<IdleLoops>(*cpu_, *idle_host_, figures_)) {
    if (options_.cycles_per_instruction == 0) {
        options_.cycles_per_instruction = 1;
    }
    cpu_->set_listener(this);
}

Machine::~Machine() = default;

void Machine::attach(ChipModels& chip) {
    models_reached();
    quiet_reads_[0] = quiet_reads_[1] = {};
    chip_ = &chip;
    nvic_ = Nvic(chip.irq_count(), chip.priority_bits());
    peripherals_ = chip.peripherals();
    peripherals_.push_back(&scs_);
    peripherals_.push_back(&dwt_);
    std::sort(peripherals_.begin(), peripherals_.end(),
              [](const Peripheral* a, const Peripheral* b) { return a->base() < b->base(); });
    timed_.clear();
    for (Peripheral* p : peripherals_) {
        if (p->has_events()) {
            timed_.push_back(p);
        }
    }
    last_hit_ = nullptr;
    index_pages();
    set_clock(chip.core_clock_hz());
}

// ---- memory and loading ------------------------------------------------------------------------

void Machine::map_chip() {
    for (const ChipModels::MemoryRegion& r : chip_->memory()) {
        cpu_->map_memory(r.base, r.size, r.writable);
    }
    // Register pages, merged into runs of consecutive pages.
    std::vector<uint32_t> pages;
    for (const Peripheral* p : peripherals_) {
        for (uint64_t page = p->base() & ~(kIoPage - 1); page < uint64_t{p->base()} + p->size();
             page += kIoPage) {
            pages.push_back(static_cast<uint32_t>(page));
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + kIoPage) {
            ++j;
        }
        cpu_->map_io(pages[i], static_cast<uint32_t>((j - i) * kIoPage), *this);
        i = j;
    }
    mapped_ = true;
}

bool Machine::load(const ElfImage& image, std::string* error) {
    if (chip_ == nullptr) {
        *error = "no chip attached";
        return false;
    }
    const std::vector<ChipModels::MemoryRegion> memory = chip_->memory();
    for (const ElfImage::Segment& s : image.segments()) {
        const uint64_t end = uint64_t{s.address} + s.bytes.size();
        const bool fits = std::any_of(memory.begin(), memory.end(), [&](const auto& r) {
            return s.address >= r.base && end <= uint64_t{r.base} + r.size;
        });
        if (!fits) {
            *error = image.name() + ": " + std::to_string(s.bytes.size()) + " bytes at " +
                     hex(s.address) + " lie outside the chip's memory";
            return false;
        }
    }
    const std::string refusal = chip_->check_image(image);
    if (!refusal.empty()) {
        *error = image.name() + ": " + refusal;
        return false;
    }
    if (!mapped_) {
        map_chip();
    }
    for (const ElfImage::Segment& s : image.segments()) {
        if (!cpu_->load(s.address, s.bytes.data(), s.bytes.size())) {
            *error = image.name() + ": cannot load the bytes at " + hex(s.address);
            return false;
        }
    }
    image_ = image;
    fatal_message_address_ = image.address_of("rovik_fatal_message");
    reset();
    return !failed_ || (*error = failure_, false);
}

uint32_t Machine::read_word(uint32_t address) const {
    uint32_t value = 0;
    cpu_->read(address, &value, 4);
    return value;
}

void Machine::reset() {
    models_reached();
    chip_->reset();
    scs_.reset();
    dwt_.reset();
    nvic_.reset();
    const Picos t = now();
    anchor_cycles_ = cycles_;
    anchor_ps_ = t;
    set_clock(chip_ != nullptr ? chip_->core_clock_hz() : 0);
    if (hz_ == 0) {
        fail("the chip reports a core clock of 0 Hz");
        return;
    }
    for (int r = 0; r <= 12; ++r) {
        cpu_->set_reg(static_cast<Reg>(r), 0);
    }
    cpu_->set_reg(Reg::kPrimask, 0);
    cpu_->set_reg(Reg::kBasepri, 0);
    cpu_->set_reg(Reg::kFaultmask, 0);
    cpu_->set_reg(Reg::kXpsr, kThumbBit);
    cpu_->set_reg(Reg::kControl, 0);
    const uint32_t sp = read_word(0);
    const uint32_t pc = read_word(4);
    cpu_->set_reg(Reg::kMsp, sp);
    cpu_->set_reg(Reg::kSp, sp);
    cpu_->set_reg(Reg::kLr, 0xFFFFFFFFu);
    if ((pc & 1u) == 0) {
        fail("the reset vector " + hex(pc) + " has no Thumb bit: no Cortex-M image at 0?");
        return;
    }
    cpu_->set_reg(Reg::kPc, pc & ~1u);
    sleeping_ = false;
    check_exceptions_ = false;
    checks_changed();
    io_fault_.reset();
    overcounted_cycles_ = 0;
    idle_->forget();
}

// ---- time -------------------------------------------------------------------------------------

// Picoseconds per cycle as a reduced fraction (50000/9 at 180 MHz), so that the conversions
// are one 64-bit multiplication and division; 128 bits only for spans too long for that.
void Machine::set_clock(uint64_t hz) {
    now_cycles_ = kNoCycle;  // the anchor or the rate changes with the clock
    models_reached();        // and the times of the core's own events (SysTick)
    hz_ = hz;
    if (hz == 0) {
        return;
    }
    const uint64_t a = std::gcd(kPicosPerSecond, hz);
    ps_num_ = kPicosPerSecond / a;
    ps_den_ = hz / a;
}

Picos Machine::time_at_cycle(uint64_t c) const {
    if (hz_ == 0) {
        return anchor_ps_;
    }
    const uint64_t d = c - anchor_cycles_;
    if (d <= UINT64_MAX / ps_num_) {
        return anchor_ps_ + d * ps_num_ / ps_den_;
    }
    return anchor_ps_ + static_cast<Picos>(static_cast<unsigned __int128>(d) * ps_num_ / ps_den_);
}

// Asked by the models many times between two blocks: the last answer stands while the cycle
// count and the clock do.
Picos Machine::now() const {
    if (cycles_ != now_cycles_) {
        now_ps_ = time_at_cycle(cycles_);
        now_cycles_ = cycles_;
    }
    return now_ps_;
}

uint64_t Machine::cycle_at_time(Picos t) const {
    if (t <= anchor_ps_ || hz_ == 0) {
        return anchor_cycles_;
    }
    const uint64_t d = t - anchor_ps_;
    if (d <= (UINT64_MAX - ps_num_) / ps_den_) {
        return anchor_cycles_ + (d * ps_den_ + ps_num_ - 1) / ps_num_;
    }
    const unsigned __int128 n = static_cast<unsigned __int128>(d) * ps_den_ + ps_num_ - 1;
    return anchor_cycles_ + static_cast<uint64_t>(n / ps_num_);
}

void Machine::clocks_changed() {
    models_reached();
    if (chip_ == nullptr) {
        return;  // the chip's models set up their reset clocks before they are attached
    }
    const Picos t = now();
    anchor_ps_ = t;
    anchor_cycles_ = cycles_;
    set_clock(chip_->core_clock_hz());
    if (hz_ == 0) {
        fail("the core clock stopped (0 Hz)");
        return;
    }
    budget_end_ = cycles_;  // re-plan the slice at the new rate
}

void Machine::skip_to(Picos t) {
    skip_to_cycle(cycle_at_time(t));
}

void Machine::skip_to_cycle(uint64_t c) {
    if (c <= cycles_) {
        return;
    }
    const Picos from = now();
    cycles_ = c;
    figures_.cycles = cycles_;
    figures_.skipped += now() - from;
    ++figures_.skips;
}

// ---- the run ----------------------------------------------------------------------------------

Picos Machine::advance_models() {
    if (events_known(now())) {
        // Nothing reached a model since a pass that found nothing due: each would answer as
        // then, and nothing is due yet (a probe's run, between its start and the next slice).
        return known_event_;
    }
    for (int pass = 0; pass < 16; ++pass) {
        const Picos t = now();
        bool any = false;
        Picos next = Peripheral::kNever;
        for (Peripheral* p : timed_) {
            const Picos due = p->next_event();
            if (due <= t) {
                models_reached();
                p->advance(t);
                any = true;
                last_event_cycle_ = cycles_;
            } else {
                next = std::min(next, due);
            }
        }
        if (failed_) {
            return Peripheral::kNever;
        }
        if (!any) {
            // A pass that advanced nothing changed nothing: its earliest event is the next one.
            events_known_ = true;
            known_event_ = next;
            events_known_at_ = t;
            return next;
        }
    }
    return next_model_event();
}

Picos Machine::next_model_event() const {
    return events_known(now()) ? known_event_ : earliest_event(timed_);
}

bool Machine::run_until(Picos t) {
    if (chip_ == nullptr || !image_) {
        fail("run before an image was loaded");
    }
    run_until_ = t;
    models_reached();  // the world's inputs of the time between two runs
    last_event_cycle_ = cycles_;
    while (!failed_) {
        if (reset_request_ != nullptr) {
            reset_request_ = nullptr;
            ++resets_;
            reset();
            continue;
        }
        Picos next_event = advance_models();
        if (failed_) {
            break;
        }
        if (now() >= t) {
            // Our platform leaves a fatal error's message where a debugger finds it and then
            // blinks the LED for ever: the run ends with the message instead.
            const std::string message =
                options_.end_at_fatal_message ? fatal_message_of_image() : std::string();
            if (!message.empty()) {
                fail("the firmware stopped with a fatal error: " + message);
                break;
            }
            return true;
        }
        if (exit_status_) {
            skip_to(t);  // the image exited through semihosting: nothing runs any more
            continue;
        }
        const uint64_t exceptions = figures_.exceptions;
        take_exceptions_at_pc();
        if (failed_) {
            break;
        }
        if (figures_.exceptions != exceptions) {
            models_reached();
            next_event = next_model_event();  // an entry that faulted may have touched a model
        }
        const Picos slice_end = std::min(t, next_event);
        if (sleeping_) {
            if (exception_ready() || nvic_.pend_count() != sleep_pend_count_) {
                sleeping_ = false;
                continue;
            }
            skip_to(slice_end);
            continue;
        }
        std::optional<Halt> halt;
        if (idle_->has_waiting_loop()) {
            // The last probe's run may have gone on as the next slice (go_on_after_probe()).
            halt = idle_->probe_waiting_loop(slice_end);
        } else {
            budget_end_ = std::max(cycle_at_time(slice_end), cycles_ + 1);
            run_target_ = t;
            ++figures_.slices;
            halt = cpu_->run();
        }
        // A run that found a waiting loop and probed it itself (probe_in_run()) may have ended
        // within a probe: the probing goes on here, and may go on as the next slice again.
        while (halt && idle_->probing()) {
            halt = idle_->resume_probing(*halt);
        }
        if (halt) {
            end_slice(*halt);
            if (debug_stop_) {
                return true;  // at a breakpoint: the debugger has the core
            }
        }
    }
    return false;
}

void Machine::end_slice(const Halt& halt) {
    if (halt.unrun != 0) {
        // Counted with their block, taken off the next blocks so that time never goes back.
        figures_.instructions -= halt.unrun;
        overcounted_cycles_ += uint64_t{halt.unrun} * options_.cycles_per_instruction;
    }
    on_halt(halt);
    figures_.cycles = cycles_;
}

// A probe of a waiting loop has run its two rounds and stopped at the loop's head: its run goes
// on from there, as the next probe or as the next slice, instead of stopping and starting again
// (two of the engine's runs for each probe). The head's block is then the first of what comes
// next; where the core's state was put back or an exception entered, the PC has been written and
// the block is dropped for the engine to go on at the PC (kRedirect).
BlockStep Machine::go_on_after_probe(uint32_t head, uint32_t instructions) {
    switch (idle_->next_probe_in_run(head)) {
        case IdleLoops::InRun::kProbe:
            budget_end_ = idle_->probe_limit();  // as for a probe's own run
            return on_block_in_full(head, instructions);
        case IdleLoops::InRun::kProbeRestored:
            budget_end_ = idle_->probe_limit();
            return BlockStep::kRedirect;
        case IdleLoops::InRun::kSlice:
            return next_slice_in_run(head, instructions, false);
        case IdleLoops::InRun::kSliceRestored:
            break;
    }
    return next_slice_in_run(head, instructions, true);
}

// What run_until() does before a slice or a probing: the models advanced and the exceptions
// taken. False where run_until() would do anything else (the run then stops at the head and
// run_until() takes over; advancing the models again finds nothing due).
bool Machine::between_runs(uint32_t head, Picos& next_event) {
    going_on_ = true;
    next_event = advance_models();
    const bool go = !failed_ && now() < run_until_ && !exit_status_;
    if (go) {
        const uint64_t exceptions = figures_.exceptions;
        // As take_exceptions_at_pc(), with the head as the PC: the core's own copy of it may be
        // an older block's.
        if (nvic_.any_pending()) {
            take_exceptions(head);
        } else {
            check_exceptions_ = false;
        }
        if (figures_.exceptions != exceptions) {
            models_reached();
            next_event = next_model_event();
        }
    }
    going_on_ = false;
    return go && !failed_ && !sleeping_;
}

// A run has found a loop that waits for a time at its head: it probes the loop itself instead of
// stopping for run_until() to do it, and as run_until() would.
BlockStep Machine::probe_in_run(uint32_t head, uint32_t instructions) {
    if (reset_request_ != nullptr) {
        return BlockStep::kStop;
    }
    const uint64_t exceptions = figures_.exceptions;
    Picos next_event = Peripheral::kNever;
    if (!between_runs(head, next_event)) {
        return failed_ || figures_.exceptions == exceptions ? BlockStep::kStop
                                                            : BlockStep::kRedirect;
    }
    // An exception entered first: the probe starts at its handler, as it would after a stop.
    const bool entered = figures_.exceptions != exceptions;
    if (idle_->begin_probing(std::min(run_until_, next_event))) {
        if (idle_->start_probe(entered ? cpu_->reg(Reg::kPc) : head)) {
            budget_end_ = idle_->probe_limit();
            return entered ? BlockStep::kRedirect : on_block_in_full(head, instructions);
        }
        idle_->finish_probing();
    }
    return next_slice_in_run(head, instructions, entered);
}

// The next slice, after a probing, from the head (`redirect`: the PC has been written, and the
// engine goes on at it).
BlockStep Machine::next_slice_in_run(uint32_t head, uint32_t instructions, bool redirect) {
    if (reset_request_ != nullptr) {
        return BlockStep::kStop;  // run_until() resets the chip first (the PC no longer matters)
    }
    const uint64_t exceptions = figures_.exceptions;
    Picos next_event = Peripheral::kNever;
    if (!between_runs(head, next_event)) {
        return failed_ || (figures_.exceptions == exceptions && !redirect) ? BlockStep::kStop
                                                                           : BlockStep::kRedirect;
    }
    if (idle_->has_waiting_loop()) {
        return redirect || figures_.exceptions != exceptions ? BlockStep::kRedirect
                                                             : BlockStep::kStop;
    }
    budget_end_ = std::max(cycle_at_time(std::min(run_until_, next_event)), cycles_ + 1);
    run_target_ = run_until_;
    ++figures_.slices;
    if (redirect || figures_.exceptions != exceptions) {
        return BlockStep::kRedirect;
    }
    return on_block_in_full(head, instructions);  // the slice's first block
}

void Machine::step_instruction() {
    models_reached();
    if (failed_ || exit_status_) {
        return;
    }
    advance_models();
    sleeping_ = false;
    const uint64_t exceptions = figures_.exceptions;
    take_exceptions_at_pc();
    if (failed_ || figures_.exceptions != exceptions) {
        return;  // the step entered a handler: it stops at its first instruction
    }
    stepping_ = true;
    const Halt halt = cpu_->step();
    stepping_ = false;
    if (halt.unrun != 0) {
        figures_.instructions -= halt.unrun;
        overcounted_cycles_ += uint64_t{halt.unrun} * options_.cycles_per_instruction;
    }
    on_halt(halt);
    debug_stop_.reset();
    figures_.cycles = cycles_;
    advance_models();
}

void Machine::set_watchpoint(const Watchpoint& w, bool on) {
    // The models' registers are watched here, at their accesses; memory by the core.
    if (w.address >= 0x40000000u && w.address < 0x60000000u) {
        Watchpoint::set(io_watches_, w, on);
        return;
    }
    cpu_->set_watchpoint(w, on);
}

void Machine::trace_access(const Peripheral& p, uint32_t address, unsigned size, bool write,
                           uint32_t value, std::optional<uint32_t> before) {
    const Picos t = now();
    if (idle_->probing() || !trace_->wants(p, t)) {
        return;
    }
    const uint32_t pc = cpu_->instruction_of(address, size, write);
    const std::string where = image_ ? image_->describe(pc) : hex(pc);
    trace_->access(t, where, write, size, p, address - p.base(), value, before);
}

void Machine::io_watched(uint32_t address, unsigned size, bool write) {
    for (const Watchpoint& w : io_watches_) {
        if (w.covers(address, size, write)) {
            if (!debug_stop_) {
                debug_stop_ = DebugStop{true, address, write};
            }
            // After the instruction, or at the end of its block when it has more to do.
            if (cpu_->stop_at_access(address, size, write, Cpu::AccessEnd::kAfter) == 0) {
                cpu_->stop();
            }
            return;
        }
    }
}

// Nearly every block: no event due, no exception waiting, no watched entry, no probe or step,
// and the idle loops only note it (it is not reached backwards).
BlockStep Machine::on_block(uint32_t address, uint32_t instructions) {
    if (!failed_ && cycles_ < budget_end_ && !check_exceptions_ &&
        (watched_ & (uint64_t{1} << (address >> 1 & 63))) == 0 && options_.skip_idle &&
        !stepping_ && !idle_->probing()) [[likely]] {
        if (idle_->note_block(address)) [[likely]] {
            return charge_block(instructions);
        }
        return on_backward_block(address, instructions);
    }
    return on_block_in_full(address, instructions);
}

BlockStep Machine::on_backward_block(uint32_t address, uint32_t instructions) {
    if (!idle_->on_backward_block(address)) {
        // A loop waiting for a time, at its head.
        return probes_in_run() ? probe_in_run(address, instructions) : BlockStep::kStop;
    }
    return charge_block(instructions);
}

BlockStep Machine::on_block_in_full(uint32_t address, uint32_t instructions) {
    if (failed_) {
        return BlockStep::kStop;
    }
    if (cycles_ >= budget_end_ && !stepping_) {
        // A model's event is due: do it here, between two blocks, without leaving the engine.
        // Only the board's own time (its next event) or a reset make the run stop.
        if (idle_->probing() || reset_request_ != nullptr || now() >= run_target_) {
            return BlockStep::kStop;
        }
        const Picos next = advance_models();
        if (failed_ || reset_request_ != nullptr) {
            return BlockStep::kStop;
        }
        budget_end_ = std::max(cycle_at_time(std::min(run_target_, next)), cycles_ + 1);
    }
    if (check_exceptions_) {
        if (const int ready = exception_to_take(); ready != 0) {
            // Entered here, before the block, which runs when the handler returns to it.
            if (idle_->probing()) {
                return BlockStep::kStop;
            }
            take_exceptions(address, false, ready);
            return failed_ ? BlockStep::kStop : BlockStep::kRedirect;
        }
        check_exceptions_ = nvic_.any_pending();  // pending but masked: look again next block
    }
    if ((watched_ & (uint64_t{1} << (address >> 1 & 63))) != 0 && !idle_->probing()) {
        for (const auto& [entry, listener] : entry_watches_) {
            if (entry == address) {
                listener();
            }
        }
    }
    if (idle_->probing()) {
        if (!idle_->probe_block(address)) {
            if (idle_->probe_done_at_head() && probes_in_run()) {
                return go_on_after_probe(address, instructions);
            }
            return BlockStep::kStop;
        }
    } else if (options_.skip_idle && !stepping_ && !idle_->on_block(address)) {
        return probes_in_run() ? probe_in_run(address, instructions) : BlockStep::kStop;
    }
    return charge_block(instructions);
}

void Machine::on_halt(const Halt& halt) {
    switch (halt.kind) {
        case Halt::kStopped:
            if (io_fault_) {
                // The access that met a precise bus fault did not complete: the fault is taken at
                // its instruction.
                const Fault f = *io_fault_;
                io_fault_.reset();
                cpu_->set_reg(Reg::kPc, f.pc);
                raise_fault(f);
            }
            return;
        case Halt::kWaitForInterrupt: {
            sleeping_ = true;
            sleep_pend_count_ = nvic_.pend_count();
            return;
        }
        case Halt::kExceptionReturn:
            return_from_exception(halt.pc);
            return;
        case Halt::kSupervisorCall: {
            // An SVC that cannot preempt the execution priority escalates to HardFault.
            std::string why;
            if (fault_target(Nvic::kSvcall, &why) == Nvic::kSvcall) {
                nvic_.set_pending(Nvic::kSvcall, true);
                check_exceptions_ = true;
                return;
            }
            Fault f;
            f.exception = Nvic::kSvcall;
            f.pc = halt.pc;
            raise_fault(f);
            return;
        }
        case Halt::kBreakpoint:
            if (halt.address == 0xAB) {
                semihosting_call();
                cpu_->set_reg(Reg::kPc, halt.pc + 2);
                return;
            }
            fail("breakpoint BKPT #" + std::to_string(halt.address) + " at " +
                 (image_ ? image_->describe(halt.pc) : hex(halt.pc)) + "\n" + backtrace());
            return;
        case Halt::kFault:
            trap(halt);
            return;
        case Halt::kDebugBreak:
            debug_stop_ = DebugStop{};
            return;
        case Halt::kDebugWatch:
            if (!debug_stop_) {
                debug_stop_ = DebugStop{true, halt.address, halt.write};
            }
            return;
    }
}

// From the next block on, as the architecture asks for an ISB after such a write.
void Machine::checks_changed() {
    cpu_->set_checks(scs_.checks());
    cpu_->watch_floating_point(scs_.lazy_fp_active());
}

// ---- I/O --------------------------------------------------------------------------------------

// The model of every 4 KB page of the two peripheral bridges and the private peripheral bus
// that one model answers in full (the binary search of find_by_search() for each register
// access cost about as much as the access itself).
void Machine::index_pages() {
    for (std::size_t w = 0; w < kPageWindows; ++w) {
        for (uint32_t i = 0; i < kWindowPages; ++i) {
            const uint32_t page = kPageWindowBase[w] + i * kIoPage;
            Peripheral* p = find_by_search(page);
            Peripheral* only = nullptr;
            if (p != nullptr && page - p->base() + uint64_t{kIoPage} <= p->size()) {
                // No other model may start within the page: the search would find that one.
                const auto next =
                    std::upper_bound(peripherals_.begin(), peripherals_.end(), page,
                                     [](uint32_t a, const Peripheral* q) { return a < q->base(); });
                if (next == peripherals_.end() || (*next)->base() >= uint64_t{page} + kIoPage) {
                    only = p;
                }
            }
            page_models_[w][i] = only;
        }
    }
}

Peripheral* Machine::find(uint32_t address) {
    for (std::size_t w = 0; w < kPageWindows; ++w) {
        const uint32_t offset = address - kPageWindowBase[w];
        if (offset < kWindowPages * kIoPage) {
            if (Peripheral* p = page_models_[w][offset / kIoPage]) {
                return p;
            }
            break;
        }
    }
    return find_by_search(address);
}

Peripheral* Machine::find_by_search(uint32_t address) {
    if (last_hit_ != nullptr && address - last_hit_->base() < last_hit_->size()) {
        return last_hit_;
    }
    auto it = std::upper_bound(peripherals_.begin(), peripherals_.end(), address,
                               [](uint32_t a, const Peripheral* p) { return a < p->base(); });
    if (it == peripherals_.begin()) {
        return nullptr;
    }
    Peripheral* p = *(it - 1);
    if (address - p->base() >= p->size()) {
        return nullptr;
    }
    last_hit_ = p;
    return p;
}

void Machine::access_failure(const char* why, uint32_t address, unsigned size, bool write,
                             const Peripheral* p) {
    // The engine's PC is the start of the block: the backtrace starts at the access itself.
    const uint32_t at = cpu_->instruction_of(address, size, write);
    const std::optional<uint32_t> pc = at != 0 ? std::optional<uint32_t>(at) : std::nullopt;
    if (p == nullptr && chip_ != nullptr) {
        const std::string told = chip_->explain_unclaimed(address, size, write, false);
        if (!told.empty()) {
            fail(told + "\n" + backtrace(pc));
            return;
        }
    }
    std::string where = hex(address);
    if (p != nullptr) {
        std::string name = p->register_name(address - p->base());
        if (name.empty()) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "+0x%x", address - p->base());
            name = p->name() + std::string(offset);
        }
        where += " (" + name + ")";
    }
    fail(std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " +
         where + ": " + why + "\n" + backtrace(pc));
}

uint32_t Machine::io_read(uint32_t address, unsigned size) {
    Peripheral* p = find(address);
    uint32_t value = 0;
    if (p == nullptr) {
        models_reached();
        if (reserved(address)) {
            io_bus_fault(address, size, false);
        } else {
            access_failure("no model claims this address", address, size, false, nullptr);
        }
        return 0;
    }
    const Access a = p->read(address - p->base(), size, value);
    if (events_known_ && (a != Access::kOk || !quiet_read(address, size))) {
        if (a == Access::kOk && p->read_changed_nothing(address - p->base(), size)) {
            // The answer is the register's: a poll asks it once (two registers for a counter
            // read in halves).
            quiet_reads_[quiet_next_] = {address, size};
            quiet_next_ ^= 1;
        } else {
            models_reached();
        }
    }
    if (a != Access::kOk) {
        if (a == Access::kBusFault) {
            io_bus_fault(address, size, false);  // a closed clock gate, an access the bus refuses
        } else {
            access_failure("no register of the model at this offset", address, size, false, p);
        }
        return 0;
    }
    idle_->note_read(address, value);
    if (trace_ != nullptr) [[unlikely]] {
        trace_access(*p, address, size, false, value, std::nullopt);
    }
    if (!io_watches_.empty() && !idle_->probing()) [[unlikely]] {
        io_watched(address, size, false);
    }
    return value;
}

void Machine::io_write(uint32_t address, unsigned size, uint32_t value) {
    models_reached();
    Peripheral* p = find(address);
    if (p == nullptr) {
        if (reserved(address)) {
            io_bus_fault(address, size, true);
        } else {
            access_failure("no model claims this address", address, size, true, nullptr);
        }
        return;
    }
    if (idle_->probing()) {
        // A write ends a probe: the loop is being left. It takes effect when the loop is left
        // for real, after the probe is undone.
        idle_->abandon_probe();
        return;
    }
    const std::optional<uint32_t> before =
        trace_ != nullptr ? p->held_value(address - p->base()) : std::nullopt;
    const Access a = p->write(address - p->base(), size, value);
    if (a != Access::kOk) {
        if (a == Access::kBusFault) {
            io_bus_fault(address, size, true);
        } else {
            access_failure("no register of the model at this offset", address, size, true, p);
        }
        return;
    }
    idle_->note_write();
    if (trace_ != nullptr) [[unlikely]] {
        trace_access(*p, address, size, true, value, before);
    }
    if (!io_watches_.empty()) [[unlikely]] {
        io_watched(address, size, true);
    }
    if (check_exceptions_ && exception_ready()) {
        // The write let an exception in (NVIC ISPR, STIR, a flag or enable of a model): the core
        // takes it after this instruction, not at the end of its block.
        cpu_->stop_at_access(address, size, true, Cpu::AccessEnd::kAfter);
    }
    // The write may have started something that is due sooner than the slice's end.
    const Picos next = p->next_event();
    if (next != Peripheral::kNever) {
        budget_end_ = std::min(budget_end_, cycle_at_time(next));
    }
}

// ---- the bus of the chip's bus masters ----------------------------------------------------------
// The eDMA's accesses reach the same memory and register models as the CPU's, without the CPU's
// loop bookkeeping (they are none of the program's reads and writes). The eDMA has no path to
// the core's private peripheral bus (NVIC, SysTick, SCB).

Access Machine::bus_read(uint32_t address, unsigned size, uint32_t& value) {
    models_reached();
    value = 0;
    if (address >= 0xE0000000u) {
        return Access::kBusFault;
    }
    if (Peripheral* p = find(address)) {
        return p->read(address - p->base(), size, value);
    }
    for (const ChipModels::MemoryRegion& r : chip_->memory()) {
        if (address - r.base < r.size && size <= r.base + r.size - address) {
            return cpu_->read(address, &value, size) ? Access::kOk : Access::kUnclaimed;
        }
    }
    return Access::kUnclaimed;
}

// A debug probe's access port sees what the bus masters see and the core's own registers too
// (NVIC, SCB, SysTick, DWT).
Access Machine::debug_read(uint32_t address, unsigned size, uint32_t& value) {
    models_reached();
    if (address >= 0xE0000000u) {
        Peripheral* p = find(address);
        value = 0;
        return p != nullptr ? p->read(address - p->base(), size, value) : Access::kUnclaimed;
    }
    return bus_read(address, size, value);
}

Access Machine::debug_write(uint32_t address, unsigned size, uint32_t value) {
    models_reached();
    if (address >= 0xE0000000u) {
        Peripheral* p = find(address);
        return p != nullptr ? p->write(address - p->base(), size, value) : Access::kUnclaimed;
    }
    return bus_write(address, size, value);
}

Access Machine::bus_write(uint32_t address, unsigned size, uint32_t value) {
    models_reached();
    if (address >= 0xE0000000u) {
        return Access::kBusFault;
    }
    if (Peripheral* p = find(address)) {
        const Access a = p->write(address - p->base(), size, value);
        const Picos next = p->next_event();
        if (next != Peripheral::kNever) {
            budget_end_ = std::min(budget_end_, cycle_at_time(next));
        }
        return a;
    }
    for (const ChipModels::MemoryRegion& r : chip_->memory()) {
        if (address - r.base < r.size && size <= r.base + r.size - address) {
            if (!r.writable) {
                return Access::kBusFault;  // flash is written through the FTFE only
            }
            return cpu_->write(address, &value, size) ? Access::kOk : Access::kUnclaimed;
        }
    }
    return Access::kUnclaimed;
}

void Machine::events_changed() {
    models_reached();
    budget_end_ = cycles_;  // re-plan the slice at the next block
}

// ---- ChipHost ---------------------------------------------------------------------------------

void Machine::set_irq(int irq, bool asserted) {
    models_reached();
    if (irq < 0 || irq >= nvic_.irqs()) {
        fail("a model raised interrupt line " + std::to_string(irq) + ", which the NVIC lacks");
        return;
    }
    nvic_.set_line(irq, asserted);
    if (asserted) {
        check_exceptions_ = true;
    }
}

void Machine::drive_pin(PinName pin, int level) {
    models_reached();  // the world may answer at once (a jumper to an input)
    const Picos t = now();
    if (drive_listener_) {
        drive_listener_(pin, level, t);
    }
    board_.processor_time(t / kPicosPerNs);
    board_.drive(pin, level);
}

void Machine::release_pin(PinName pin, PinMode pull) {
    models_reached();
    board_.processor_time(now() / kPicosPerNs);
    board_.release(pin, pull);
}

int Machine::pin_level(PinName pin) const {
    return board_.level(pin);
}

uint16_t Machine::sample_analog(PinName pin) {
    models_reached();
    board_.processor_time(now() / kPicosPerNs);
    return board_.sample(pin);
}

void Machine::uart_byte(int uart, PinName tx, uint8_t value, Picos start, Picos bit_time) {
    models_reached();
    board_.serial_character(tx, value, start / kPicosPerNs, bit_time);
    for (UartStream& s : uarts_) {
        if (s.uart == uart && s.tx == tx) {
            s.bytes += static_cast<char>(value);
            return;
        }
    }
    uarts_.push_back({uart, tx, std::string(1, static_cast<char>(value))});
}

void Machine::fail(const std::string& message) {
    models_reached();
    if (failed_) {
        return;
    }
    failed_ = true;
    failure_ = message;
    cpu_->stop();
}

void Machine::request_reset(const char* why) {
    models_reached();
    reset_request_ = why;
    if (!going_on_) {
        // Made between two runs, the request stops nothing (the next run meets it at its first
        // model event); so it is when a probe's run goes on as the next slice.
        cpu_->stop();
    }
}

// ---- diagnostics ------------------------------------------------------------------------------

void Machine::watch_entry(uint32_t address, std::function<void()> listener) {
    entry_watches_.emplace_back(address & ~1u, std::move(listener));
    watched_ |= uint64_t{1} << (address >> 1 & 63);
}

uint32_t Machine::painted_high_water(uint32_t bottom, uint32_t top, uint32_t paint) const {
    for (uint32_t a = bottom; a + 4 <= top; a += 4) {
        if (read_word(a) != paint) {
            return top - a;
        }
    }
    return 0;
}

std::string Machine::backtrace(std::optional<uint32_t> at) const {
    auto describe = [this](uint32_t a) { return image_ ? image_->describe(a) : hex(a); };
    const uint32_t pc = at ? *at : cpu_->reg(Reg::kPc);
    const uint32_t lr = cpu_->reg(Reg::kLr);
    const uint32_t sp = cpu_->reg(Reg::kSp);
    std::string text = "  pc " + describe(pc) + "\n  lr " + describe(lr & ~1u) + "\n";
    text += "  sp " + hex(sp) +
            (ipsr() != 0 ? " (handler mode, exception " + std::to_string(ipsr()) + ")"
                         : " (thread mode)") +
            "\n";
    if (!image_) {
        return text;
    }
    // Return addresses on the stack: odd words into code, just after a BL or BLX.
    int found = 0;
    for (uint32_t offset = 0; offset < kBacktraceScanBytes && found < kBacktraceDepth;
         offset += 4) {
        uint32_t word = 0;
        if (!cpu_->read(sp + offset, &word, 4)) {
            break;
        }
        if ((word & 1u) == 0 || !image_->in_code(word & ~1u)) {
            continue;
        }
        const uint32_t ret = word & ~1u;
        uint16_t h[2] = {};
        uint16_t blx = 0;
        const bool bl =
            cpu_->read(ret - 4, h, 4) && (h[0] & 0xF800u) == 0xF000u && (h[1] & 0xD000u) == 0xD000u;
        const bool blx_reg = cpu_->read(ret - 2, &blx, 2) && (blx & 0xFF87u) == 0x4780u;
        if (bl || blx_reg) {
            text += "  called from " + describe(ret) + "\n";
            ++found;
        }
    }
    return text;
}

std::string Machine::fatal_message_of_image() const {
    if (!image_) {
        return "";
    }
    if (!fatal_message_address_) {
        return "";
    }
    const uint32_t text = read_word(*fatal_message_address_);
    std::string message;
    for (uint32_t i = 0; text != 0 && i < 256; ++i) {
        char c = 0;
        if (!cpu_->read(text + i, &c, 1) || c == 0) {
            break;
        }
        message += c;
    }
    return message;
}

void Machine::semihosting_call() {
    const uint32_t op = cpu_->reg(Reg::kR0);
    const uint32_t arg = cpu_->reg(Reg::kR1);
    auto read_string = [this](uint32_t address, uint32_t limit) {
        std::string s;
        for (uint32_t i = 0; i < limit; ++i) {
            char c = 0;
            if (!cpu_->read(address + i, &c, 1) || c == 0) {
                break;
            }
            s += c;
        }
        return s;
    };
    uint32_t result = 0;
    switch (op) {
        case 0x03: {  // SYS_WRITEC
            char c = 0;
            cpu_->read(arg, &c, 1);
            semihosting_output_ += c;
            break;
        }
        case 0x04:  // SYS_WRITE0
            semihosting_output_ += read_string(arg, 1u << 16);
            break;
        case 0x05: {  // SYS_WRITE: fd, buffer, length; returns the bytes not written
            const uint32_t buffer = read_word(arg + 4);
            const uint32_t length = read_word(arg + 8);
            std::string s(length, '\0');
            if (length <= (1u << 20) && cpu_->read(buffer, s.data(), length)) {
                semihosting_output_ += s;
            } else {
                result = length;
            }
            break;
        }
        case 0x18:  // SYS_EXIT: the reason only
            exit_status_ = arg == 0x20026u ? 0 : 1;
            break;
        case 0x20:  // SYS_EXIT_EXTENDED: reason, status
            exit_status_ = read_word(arg) == 0x20026u ? static_cast<int>(read_word(arg + 4)) : 1;
            break;
        default:
            result = 0xFFFFFFFFu;  // not offered
            break;
    }
    cpu_->set_reg(Reg::kR0, result);
}

}  // namespace mcu
