// Idle time of the emulated core: loops that poll a register, found and jumped over, owned by
// the machine. Blocks, register reads and writes and exceptions come in; what comes out is a
// step decision (run the block, or stop) and jumps of the core's time through the host.
//
// A polling loop is a block ("the head") that comes round again and again after the same
// blocks and reads of the same registers, with no register written and no exception taken (a
// round with an interrupt in it is passed over). If the CPU's registers and the values read
// repeat too, the loop waits for an event: whole rounds are jumped up to one round before the
// next one. If only the values read change (a timer), the loop waits for a time: it is probed
// ahead (whole rounds jumped, two run, all undone if the loop was left), which finds the round
// in which the wait ends, never past the next event. Whole rounds keep the loop on the cycle
// grid it would have run on, so skipping changes no timing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mcu/cpu.h"
#include "mcu/machine_figures.h"
#include "mcu/peripheral.h"

namespace mcu {

class IdleLoops {
public:
    // The machine as the loops see it: the core's time and what may end a wait.
    class Host {
    public:
        virtual ~Host() = default;
        virtual uint64_t cycles() const = 0;
        // Moves the core's time to cycle `c` without counting it as skipped (a probe's jump,
        // and its undoing).
        virtual void set_cycles(uint64_t c) = 0;
        // Jumps the core's time to cycle `c`, counted as skipped.
        virtual void skip_to_cycle(uint64_t c) = 0;
        virtual uint64_t cycle_at_time(Picos t) const = 0;
        virtual Picos time_at_cycle(uint64_t c) const = 0;
        // The first moment something else happens: a model's event, the end of the run.
        virtual Picos next_event() const = 0;
        // The cycle at which a model's event last happened or the world's inputs last changed
        // (the start of a run).
        virtual uint64_t last_event_cycle() const = 0;
        // An exception is ready to be taken.
        virtual bool exception_due() const = 0;
        virtual bool failed() const = 0;
        // Runs the CPU for a probe up to cycle `limit`; its blocks come back to probe_block().
        virtual Halt run_probe(uint64_t limit) = 0;
    };

    IdleLoops(Cpu& cpu, Host& host, MachineFigures& figures);

    // ---- what comes in ----------------------------------------------------------------------
    // A block is about to run (not in a probe). False: stop the run before it (a loop that
    // waits for a time is to be probed: probe_waiting_loop()).
    bool on_block(uint32_t address) { return note_block(address) || on_backward_block(address); }
    // on_block() up to a block reached backwards: false for one (on_backward_block() then has
    // the rest).
    bool note_block(uint32_t address) {
        // Every block adds to the sums; only where the code went backwards can a loop's head
        // be, and most blocks (straight-line code, calls forward) go no further than this.
        recent_blocks_[sums_.blocks % kMaxRoundBlocks] = address;
        ++sums_.blocks;
        const uint64_t m = mix(address);
        sums_.mixed_addresses += m;
        sums_.remixed_addresses += mix2(m);
        const bool backwards = address <= previous_block_;
        previous_block_ = address;
        return !backwards;
    }
    // on_block() at a block reached backwards, where a loop's head may be.
    bool on_backward_block(uint32_t address);
    void note_read(uint32_t address, uint32_t value) {
        ++sums_.reads;
        sums_.sources += mix(address);
        sums_.values += mix((uint64_t{address} << 32) | value);
    }
    void note_write() { ++sums_.writes; }
    // Every loop forgotten (a reset).
    void forget();

    // ---- probing a loop that waits for a time --------------------------------------------------
    bool has_waiting_loop() const { return waiting_.head != 0; }
    // Probes the loop found by on_block(), never past `slice_end`, then forgets it. When the
    // run of a probe went on as the run's next slice (next_probe_in_run()), that run's halt.
    std::optional<Halt> probe_waiting_loop(Picos slice_end) {
        return begin_probing(slice_end) ? run_probes() : std::nullopt;
    }
    // The steps of probe_waiting_loop(), for a run that probes the loop it has found without
    // stopping: begin_probing() (false: the loop is not probed, its rounds change memory, and
    // is forgotten), start_probe() (true: a probe starts from `pc`, the head or the handler an
    // exception entered before it, the CPU's time limit at probe_limit(); false: the probing is
    // over, finish_probing()); and when the run ends within that probe, resume_probing() with
    // its halt does the rest, as probe_waiting_loop().
    bool begin_probing(Picos slice_end);
    bool start_probe(uint32_t pc);
    void finish_probing();
    std::optional<Halt> resume_probing(const Halt& halt);
    bool probing() const { return probing_; }
    // The probe's two rounds are done and it stopped at the head (probe_block() was false),
    // with nothing that ended it early.
    bool probe_done_at_head() const { return probing_ && probe_ok_ && !probe_left_; }
    // From the head's block, after probe_done_at_head(): what the probe's stopped run would have
    // led to, without leaving the run: the next probe started, its run going on from the head
    // (the CPU's time limit at probe_limit()), or the probing over and the run going on from the
    // head as the next slice, whose halt probe_waiting_loop() returns. ...Restored: the core's
    // state was put back to the probe's start, the PC written.
    enum class InRun { kProbe, kProbeRestored, kSlice, kSliceRestored };
    InRun next_probe_in_run(uint32_t head);
    uint64_t probe_limit() const { return probe_.limit; }
    // A block of a probe is about to run. False: stop the probe before it.
    bool probe_block(uint32_t address);
    // The probe met what it cannot undo (a register write, a fault, memory it cannot record):
    // it stops and is undone, and the real run meets it again.
    void abandon_probe();

private:
    // The registers a polling loop's state is judged by.
    static constexpr Reg kLoopRegs[] = {
        Reg::kR0, Reg::kR1, Reg::kR2,  Reg::kR3,  Reg::kR4,  Reg::kR5, Reg::kR6, Reg::kR7,
        Reg::kR8, Reg::kR9, Reg::kR10, Reg::kR11, Reg::kR12, Reg::kSp, Reg::kLr, Reg::kXpsr};
    static constexpr int kLoopRegCount = sizeof kLoopRegs / sizeof kLoopRegs[0];

    // Running sums of the blocks run (two mixes of their addresses), the register reads (their
    // number, addresses and addresses with values), register writes and exceptions taken (the
    // machine's count, brought up to date where a round is judged: at blocks reached backwards).
    struct Sums {
        uint64_t blocks = 0, mixed_addresses = 0, remixed_addresses = 0, reads = 0, sources = 0,
                 values = 0, writes = 0, exceptions = 0;
    };
    struct Entry {
        uint32_t head = 0xFFFFFFFFu;
        Sums at;                            // the sums when the head last started
        Sums round;                         // the last round's differences
        uint64_t cycles = 0;                // the cycle at which the head last started
        uint32_t regs[kLoopRegCount] = {};  // the registers at the head, once a round repeated
        int32_t step[kLoopRegCount] = {};   // how much they moved in the round before
        bool has_step = false;
        bool impure = false;  // its rounds were seen to change memory: never jumped
        uint64_t reach = 0;   // rounds jumped in the last probing of this loop
        bool has_round = false;
        bool has_state = false;
        bool rejoin = false;  // its probing ended at its head: the next pass there starts a round
    };
    // The loop found waiting for a time, until it is probed.
    struct WaitingLoop {
        uint32_t head = 0;
        Entry* entry = nullptr;
        bool counted = false;  // a bounded poll: its counters move by `step` every round
        int32_t step[kLoopRegCount] = {};
        uint64_t round_cycles = 0;
        uint32_t sp = 0;  // the stack pointer at its head
        Sums round;
        std::vector<uint32_t> blocks;  // the loop's blocks, sorted
    };
    // What a probe may change besides the core's state (the CPU keeps and restores that, its
    // stores to memory included): the sums and the instruction count.
    struct Snapshot {
        Sums sums;
        uint64_t instructions = 0;
        uint32_t pc = 0;  // where the probe started
    };

    static constexpr uint64_t kMaxRoundBlocks = 256;
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        x ^= x >> 33;
        return x;
    }
    // The second mix of a block's address, from the first: a sum of these and a sum of the
    // first mixes tell apart rounds that one sum alone might not.
    static uint64_t mix2(uint64_t m) { return (m << 29 | m >> 35) ^ 0x9E3779B97F4A7C15ull; }

    [[gnu::noinline]] bool on_polling_round(Entry& e, const Sums& round, uint32_t address);
    static bool counts_down(const int32_t* step);
    void read_loop_registers(uint32_t* values) const;
    void skip_rounds(uint64_t round, Picos event);
    // A probe of a loop with rounds of `round` cycles, its jump and its two rounds, fits before
    // cycle `limit`.
    bool room_for_probe(uint64_t round, uint64_t limit) const {
        return host_.cycles() + 4 * round < limit;
    }
    // The probes from the next one on, each in a run of its own.
    std::optional<Halt> run_probes();
    bool end_probe(bool stopped);
    void save(Snapshot& s, uint32_t pc) const;
    void restore(const Snapshot& s);

    Cpu& cpu_;
    Host& host_;
    MachineFigures& figures_;
    Sums sums_;
    std::vector<Entry> loops_;
    std::vector<uint32_t> recent_blocks_;  // the last blocks run, a ring
    uint32_t previous_block_ = 0;
    WaitingLoop waiting_;
    bool probing_ = false;
    bool probe_ok_ = false;
    bool probe_left_ = false;
    int probe_rounds_ = 0;
    Sums probe_start_;
    // The probing of the waiting loop in progress.
    struct Probing {
        uint64_t limit = 0;  // no probe runs to this cycle
        uint64_t round = 1;  // the loop's round, cycles
        uint64_t jump = 0;   // rounds the next probe jumps
        uint64_t reach = 0;  // rounds jumped by the probes that stood
        uint64_t from = 0;   // the cycle the probe jumped from
        Picos from_time = 0;
        Snapshot snapshot;
        bool restored = false;     // the last probe was undone
        bool out_of_room = false;  // the probing ended at the head, the next event too near
    };
    Probing probe_;
    bool went_on_ = false;  // the probe's run went on as the next slice
    // The loop that `waiting_` describes, kept after its probing while its rounds stay the
    // same: a handler that interrupts it leaves it waiting for a time, to be probed again at
    // its head.
    Entry* known_ = nullptr;
    void forget_known(const Entry& e) {
        if (&e == known_) {
            known_ = nullptr;
        }
    }
};

}  // namespace mcu
