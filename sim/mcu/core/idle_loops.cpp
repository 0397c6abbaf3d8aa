// Idle time of the emulated core: loops that poll a register, found and jumped over
// (idle_loops.h).
//
// Every block adds its address, in two mixes, to running sums, and every register read its
// address and value; a head's entry keeps the sums when it last started, so one round's
// signature is a difference of sums, whatever the loop's length. Two equal rounds in a row make
// a polling loop. Heads are looked for where the code went backwards.
#include <algorithm>

#include "idle_loops.h"

namespace mcu {

namespace {

constexpr std::size_t kLoopTable = 4096;  // direct-mapped by head address
constexpr uint64_t kFirstJumpRounds = 8;
constexpr uint32_t kDeadStack = 1024;  // below the stack pointer: what a round's calls pushed

// What happened between two readings of the running sums.
template <typename S>
S since(const S& now, const S& then) {
    S d;
    d.blocks = now.blocks - then.blocks;
    d.mixed_addresses = now.mixed_addresses - then.mixed_addresses;
    d.remixed_addresses = now.remixed_addresses - then.remixed_addresses;
    d.reads = now.reads - then.reads;
    d.sources = now.sources - then.sources;
    d.values = now.values - then.values;
    d.writes = now.writes - then.writes;
    d.exceptions = now.exceptions - then.exceptions;
    return d;
}

template <typename S>
bool same_round(const S& a, const S& b) {
    return a.blocks == b.blocks && a.mixed_addresses == b.mixed_addresses &&
           a.remixed_addresses == b.remixed_addresses && a.reads == b.reads &&
           a.sources == b.sources;
}

}  // namespace

IdleLoops::IdleLoops(Cpu& cpu, Host& host, MachineFigures& figures)
    : cpu_(cpu), host_(host), figures_(figures) {
    forget();
}

// Steps of a bounded poll: at least one counter, and every register that moves goes down (a
// counter going up could be compared for equality with a bound the jump would pass unseen).
bool IdleLoops::counts_down(const int32_t* step) {
    bool any = false;
    for (int r = 0; r < kLoopRegCount; ++r) {
        if (step[r] > 0 || (step[r] != 0 && r >= kLoopRegCount - 3)) {
            return false;  // up, or SP, LR or the flags moving
        }
        any = any || step[r] != 0;
    }
    return any;
}

void IdleLoops::forget() {
    loops_.assign(kLoopTable, Entry{});
    recent_blocks_.assign(kMaxRoundBlocks, 0);
    waiting_.head = 0;
    known_ = nullptr;
}

// The registers a loop's state is judged by: R0-R12, SP, LR and the flags.
void IdleLoops::read_loop_registers(uint32_t* values) const {
    cpu_.read_regs(kLoopRegs, values, kLoopRegCount);
    values[kLoopRegCount - 1] &= 0xF80F0000u;  // the flags of xPSR
}

// Jumps whole rounds of a loop, of `round` cycles each, and stops at least one round short of
// `event`: the rounds around the event then run as they would without the jump, so that the
// loop sees the event in the same round and at the same cycle (a jump to the event itself would
// leave the loop up to a round early, and over a camera's 128 conversions that adds up).
void IdleLoops::skip_rounds(uint64_t round, Picos event) {
    const uint64_t target = host_.cycle_at_time(event);
    const uint64_t cycles = host_.cycles();
    if (round == 0 || target <= cycles + 2 * round) {
        return;
    }
    host_.skip_to_cycle(cycles + ((target - cycles) / round - 1) * round);
}

// Heads are looked for only where the code went backwards: every loop does so at least once a
// round.
bool IdleLoops::on_backward_block(uint32_t address) {
    sums_.exceptions = figures_.exceptions;
    Entry& e = loops_[(address >> 1) & (kLoopTable - 1)];
    if (e.head == address) {
        if (e.rejoin) {
            // The head where the loop's probing ended, met again as the run goes on from it:
            // the loop's next round starts here, as found before the probing (a bounded poll
            // with its counters as they are now).
            e.rejoin = false;
            e.at = sums_;
            e.cycles = host_.cycles();
            if (e.has_state) {
                read_loop_registers(e.regs);
            }
            return true;
        }
        const Sums round = since(sums_, e.at);
        if (round.exceptions != 0) {
            // A handler ran in this round: the round says nothing about the loop, but what the
            // loop's rounds before looked like still holds, so that the first whole round after
            // the handler can find the loop again (at speed, interrupts come every few tens
            // of microseconds and would otherwise hide every busy wait).
            e.at = sums_;
            e.cycles = host_.cycles();
            if (&e == known_ && cpu_.reg(Reg::kSp) == waiting_.sp) {
                // Back in the loop found waiting for a time before the handler (at its head, on
                // its stack: not a handler's call of the same code): it is probed again from
                // here, without a round to find it first. The probe's rounds still have to be
                // the loop's rounds, and the loop still has to be in them.
                waiting_.head = address;
                return false;
            }
            return true;
        }
        if (round.reads > 0 && round.writes == 0 && round.blocks <= kMaxRoundBlocks &&
            e.has_round && same_round(round, e.round)) {
            return on_polling_round(e, round, address);
        }
        if (e.has_round) {
            forget_known(e);  // its rounds are no longer the same
        }
        e.has_state = false;
        e.round = round;
        e.has_round = true;
    } else {
        forget_known(e);
        e.head = address;
        e.has_round = false;
        e.has_state = false;
        e.impure = false;
        e.rejoin = false;
    }
    e.at = sums_;
    e.cycles = host_.cycles();
    return true;
}

// A round of a loop that polls (the same blocks and reads as the round before, no write): the
// loop waits for an event, for a time, or within a bound, or not yet known.
bool IdleLoops::on_polling_round(Entry& e, const Sums& round, uint32_t address) {
    bool counted = false;
    uint32_t regs[kLoopRegCount];
    int32_t step[kLoopRegCount];
    if (round.values == e.round.values) {
        read_loop_registers(regs);
        bool still = true;
        for (int r = 0; r < kLoopRegCount; ++r) {
            step[r] = static_cast<int32_t>(regs[r] - e.regs[r]);
            still = still && step[r] == 0;
        }
        if (e.has_state && still) {
            // Registers and values read repeat: nothing changes until an event.
            e.has_state = false;
            e.has_round = false;
            skip_rounds(host_.cycles() - e.cycles, host_.next_event());
        } else if (e.has_state && e.has_step && std::equal(step, step + kLoopRegCount, e.step) &&
                   counts_down(step)) {
            // Only counters change, down by the same steps every round: a poll with a bound
            // (give up after so many reads). It is probed like a loop that waits for a time,
            // its counters moved on by the rounds jumped. Not from a round in which a model's
            // event came (the one the poll waits for, often): the round after it has to show
            // that the poll goes on.
            counted = e.cycles >= host_.last_event_cycle();
            if (!counted) {
                std::copy(regs, regs + kLoopRegCount, e.regs);
            }
        } else {
            e.has_step = e.has_state;
            std::copy(step, step + kLoopRegCount, e.step);
            std::copy(regs, regs + kLoopRegCount, e.regs);
            e.has_state = true;
        }
    }
    const uint64_t round_cycles = host_.cycles() - e.cycles;
    if ((counted || round.values != e.round.values) &&
        !room_for_probe(round_cycles, host_.cycle_at_time(host_.next_event()))) {
        // No room before the next event for a probe (none would start): a polling round like
        // any other, the loop kept as it is to be found again at its first head after the event.
        if (counted) {
            std::copy(regs, regs + kLoopRegCount, e.regs);
        }
    } else if (counted || round.values != e.round.values) {
        // Only what is read changes (a timer), or only counters: a loop that waits for a time,
        // or for an event within a bounded number of reads.
        if (counted) {
            std::copy(step, step + kLoopRegCount, waiting_.step);
        }
        waiting_.counted = counted;
        waiting_.head = address;
        waiting_.entry = &e;
        known_ = counted ? nullptr : &e;
        waiting_.sp = cpu_.reg(Reg::kSp);
        waiting_.round_cycles = round_cycles;
        waiting_.round = round;
        waiting_.blocks.clear();
        for (uint64_t i = 0; i < round.blocks; ++i) {
            waiting_.blocks.push_back(recent_blocks_[(sums_.blocks - 1 - i) % kMaxRoundBlocks]);
        }
        std::sort(waiting_.blocks.begin(), waiting_.blocks.end());
        e.has_state = false;
        e.has_round = false;
        return false;
    }
    e.round = round;
    e.has_round = true;
    e.at = sums_;
    e.cycles = host_.cycles();
    return true;
}

// ---- probing a loop that waits for a time ------------------------------------------------------

// A probe's core state (registers and its stores to memory, wherever they go) is kept and put
// back by the CPU; the sums and the instruction count here.
void IdleLoops::save(Snapshot& s, uint32_t pc) const {
    cpu_.checkpoint();
    s.sums = sums_;
    s.instructions = figures_.instructions;
    s.pc = pc;
}

void IdleLoops::restore(const Snapshot& s) {
    cpu_.roll_back();
    // Taken within a run, the core's copy may hold an older PC than the block's (the engine
    // keeps it up to date only where it needs it).
    cpu_.set_reg(Reg::kPc, s.pc);
    sums_ = s.sums;
    figures_.instructions = s.instructions;
}

bool IdleLoops::probe_block(uint32_t address) {
    const uint64_t blocks = ++sums_.blocks - probe_start_.blocks;
    const uint64_t m = mix(address);
    sums_.mixed_addresses += m;
    sums_.remixed_addresses += mix2(m);
    if (host_.exception_due()) {
        abandon_probe();
        return false;
    }
    if (address == waiting_.head && blocks > 1) {
        // Back at the head: one round done without leaving the loop. The round ends before
        // the head's block, which the sums already hold.
        Sums at_head = sums_;
        at_head.blocks -= 1;
        at_head.mixed_addresses -= m;
        at_head.remixed_addresses -= mix2(m);
        const Sums round = since(at_head, probe_start_);
        if (!same_round(round, waiting_.round) || round.writes != 0) {
            return false;
        }
        // Two rounds: the head may lie between the loop's reading of the time and its test of
        // it, and then the first round tests a time read before the jump. The second round
        // tests one read after it.
        if (++probe_rounds_ == 2) {
            probe_ok_ = true;
            return false;
        }
        probe_start_ = at_head;
        return true;
    }
    // A block outside the loop is not run: the loop's exit path may read registers whose
    // reading changes them (a result register clearing its flag), which no undo could take back.
    if (blocks > waiting_.round.blocks + 1 ||
        !std::binary_search(waiting_.blocks.begin(), waiting_.blocks.end(), address)) {
        abandon_probe();
        return false;
    }
    return true;
}

void IdleLoops::abandon_probe() {
    probe_left_ = true;
    cpu_.stop();
}

// Never past the next event: the loop's exit can then only depend on the time. The first
// jump is a few rounds, or as far as the next event allows if this loop ran on through its last
// probing (a busy wait at speed is cut into short stretches by interrupts: after the first
// stretch each one takes one probe). A jump that stands is followed by one twice as long; a jump
// from which the loop was left is undone and halved, so the round in which the wait ends is
// found in a few probes.
bool IdleLoops::begin_probing(Picos slice_end) {
    Entry& loop = *waiting_.entry;
    if (loop.impure) {
        waiting_.head = 0;
        forget_known(loop);
        return false;  // its rounds change memory: they all run
    }
    probe_.limit = host_.cycle_at_time(slice_end);
    probe_.round = waiting_.round_cycles == 0 ? 1 : waiting_.round_cycles;
    // Jumps are whole rounds: the loop then reads the time at the same points of the cycle
    // grid as it would have without them, and leaves in the same round.
    probe_.jump = loop.reach > 0 ? ~uint64_t{0} : kFirstJumpRounds;
    probe_.reach = 0;
    return true;
}

std::optional<Halt> IdleLoops::run_probes() {
    while (start_probe(cpu_.reg(Reg::kPc))) {
        went_on_ = false;
        const Halt halt = host_.run_probe(probe_.limit);
        if (went_on_) {
            // The run went on from the loop as the next slice (next_probe_in_run()): the
            // probing ended in it, and this is that slice's halt.
            went_on_ = false;
            return halt;
        }
        if (!end_probe(halt.kind == Halt::kStopped)) {
            break;
        }
    }
    finish_probing();
    return std::nullopt;
}

std::optional<Halt> IdleLoops::resume_probing(const Halt& halt) {
    if (!end_probe(halt.kind == Halt::kStopped)) {
        finish_probing();
        return std::nullopt;
    }
    return run_probes();
}

// The next probe, if the loop's probing goes on: its jump made and its run about to start at
// the head. False: the probing is over.
bool IdleLoops::start_probe(uint32_t pc) {
    const uint64_t limit = probe_.limit;
    const uint64_t round = probe_.round;
    uint64_t& jump = probe_.jump;
    if (!(jump >= 1 && !host_.failed())) {
        probe_.out_of_room = false;
        return false;
    }
    const bool room = room_for_probe(round, limit);
    probe_.out_of_room = !room && pc == waiting_.head;
    if (!room) {
        return false;
    }
    // The probe's two rounds after the jump end before the limit, where the run would stop
    // them: at most one round is left to run before the next event.
    jump = std::min(jump, (limit - host_.cycles() - 1) / round - 2);
    save(probe_.snapshot, pc);
    if (waiting_.counted) {
        // The counters stay above zero: a bound of zero is then never jumped over, and a
        // higher one is seen by the probe's rounds. Only R0-R12 move (counts_down()).
        uint32_t regs[kLoopRegCount] = {};
        for (int r = 0; r < kLoopRegCount; ++r) {
            if (waiting_.step[r] != 0) {
                regs[r] = cpu_.reg(kLoopRegs[r]);  // the counters only (most loops have one)
                const uint64_t down = static_cast<uint64_t>(-int64_t{waiting_.step[r]});
                jump = std::min<uint64_t>(jump, regs[r] == 0 ? 0 : (regs[r] - 1) / down);
            }
        }
        if (jump == 0) {
            cpu_.keep_run();  // nothing ran
            return false;
        }
        for (int r = 0; r < kLoopRegCount; ++r) {
            if (waiting_.step[r] != 0) {
                cpu_.set_reg(kLoopRegs[r], regs[r] + static_cast<uint32_t>(waiting_.step[r]) *
                                                         static_cast<uint32_t>(jump));
            }
        }
    }
    probe_.from = host_.cycles();
    probe_.from_time = host_.time_at_cycle(probe_.from);
    host_.set_cycles(probe_.from + jump * round);
    ++figures_.probes;
    probing_ = true;
    probe_ok_ = probe_left_ = false;
    probe_rounds_ = 0;
    // The probe starts at the head, whose block is about to run.
    probe_start_ = sums_;
    return true;
}

// The probe's run has ended (`stopped`: stopped by the probe or the machine, not halted by the
// core): the jump stands or is undone. False: the probing is over.
bool IdleLoops::end_probe(bool stopped) {
    Entry& loop = *waiting_.entry;
    probing_ = false;
    // Rounds that leave memory changed (a count kept in memory, a log) do more than wait:
    // jumping over some of them would lose what they did. Below the stack pointer is free
    // stack, where the calls of every round leave what they pushed.
    const uint32_t sp = cpu_.reg(Reg::kSp);
    const bool pure = probe_ok_ && !cpu_.stores_changed_memory(sp - kDeadStack, sp);
    if (probe_ok_ && !pure) {
        loop.impure = true;
        forget_known(loop);
    }
    const uint64_t jumped = probe_.from + probe_.jump * probe_.round;
    if (pure && !probe_left_ && stopped) {
        cpu_.keep_run();
        figures_.skipped += host_.time_at_cycle(jumped) - probe_.from_time;
        ++figures_.skips;
        probe_.reach += probe_.jump;
        probe_.jump *= 2;
        return true;
    }
    restore(probe_.snapshot);
    probe_.restored = true;
    host_.set_cycles(probe_.from);
    if (loop.impure) {
        return false;
    }
    probe_.jump /= 2;
    return true;
}

void IdleLoops::finish_probing() {
    Entry& loop = *waiting_.entry;
    if (!loop.impure && probe_.out_of_room) {
        // Stopped at the head by the next event, the loop still waiting as it was found: its
        // next round finds it again, to be probed after the event. A wait whose end is near is
        // found again as any loop is.
        loop.round = waiting_.round;
        loop.has_round = true;
        loop.rejoin = true;
        if (waiting_.counted) {
            std::copy(waiting_.step, waiting_.step + kLoopRegCount, loop.step);
            loop.has_state = loop.has_step = true;
        }
    }
    waiting_.entry->reach = probe_.reach;
    waiting_.head = 0;
    figures_.cycles = host_.cycles();
}

IdleLoops::InRun IdleLoops::next_probe_in_run(uint32_t head) {
    probe_.restored = false;
    const bool go_on = end_probe(true);
    const bool restored = probe_.restored;
    if (go_on && start_probe(head)) {
        return restored ? InRun::kProbeRestored : InRun::kProbe;
    }
    finish_probing();
    went_on_ = true;
    return restored ? InRun::kSliceRestored : InRun::kSlice;
}

}  // namespace mcu
