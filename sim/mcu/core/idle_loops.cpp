// Idle time of the emulated core: loops that poll a register, found and jumped over.
//
// Every block adds its address, in two mixes, to running sums, and every register read its
// address and value; a head's entry keeps the sums when it last started, so one round's
// signature is a difference of sums, whatever the loop's length. Two equal rounds in a row make
// a polling loop.
#include <algorithm>

#include "mcu/machine.h"

namespace mcu {

namespace {

constexpr std::size_t kLoopTable = 4096;  // direct-mapped by head address
constexpr uint64_t kMaxRoundBlocks = 256;
constexpr uint64_t kFirstJumpRounds = 8;
constexpr uint32_t kLargeSegment = 16 * 1024;

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

template <typename Sums>
bool same_round(const Sums& a, const Sums& b) {
    return a.blocks == b.blocks && a.s1 == b.s1 && a.s2 == b.s2 && a.reads == b.reads;
}

}  // namespace

void Machine::note_read(uint32_t address, uint32_t value) {
    ++loop_.reads;
    loop_.values += mix((uint64_t{address} << 32) | value);
}

void Machine::forget_loops() {
    loops_.assign(kLoopTable, LoopEntry{});
    recent_blocks_.assign(kMaxRoundBlocks, 0);
    polling_ = false;
    timer_loop_head_ = 0;
}

uint64_t Machine::register_state() const {
    static constexpr Reg kRegs[] = {Reg::kR0,  Reg::kR1, Reg::kR2, Reg::kR3,  Reg::kR4,  Reg::kR5,
                                    Reg::kR6,  Reg::kR7, Reg::kR8, Reg::kR9,  Reg::kR10, Reg::kR11,
                                    Reg::kR12, Reg::kSp, Reg::kLr, Reg::kXpsr};
    constexpr int kCount = sizeof kRegs / sizeof kRegs[0];
    uint32_t values[kCount];
    cpu_->read_regs(kRegs, values, kCount);
    values[kCount - 1] &= 0xF80F0000u;  // the flags
    uint64_t h = 0;
    for (uint32_t v : values) {
        h = mix(h ^ v);
    }
    return h;
}

bool Machine::watch_loop(uint32_t address) {
    if (loops_.empty()) {
        loops_.assign(kLoopTable, LoopEntry{});
        recent_blocks_.assign(kMaxRoundBlocks, 0);
    }
    recent_blocks_[loop_.blocks % kMaxRoundBlocks] = address;
    ++loop_.blocks;
    loop_.s1 += mix(address);
    loop_.s2 += mix(~uint64_t{address} << 7);
    loop_.exceptions = figures_.exceptions;
    LoopEntry& e = loops_[(address >> 1) & (kLoopTable - 1)];
    if (e.head == address) {
        LoopSums round;
        round.blocks = loop_.blocks - e.at.blocks;
        round.s1 = loop_.s1 - e.at.s1;
        round.s2 = loop_.s2 - e.at.s2;
        round.reads = loop_.reads - e.at.reads;
        round.writes = loop_.writes - e.at.writes;
        round.exceptions = loop_.exceptions - e.at.exceptions;
        round.values = loop_.values - e.at.values;
        const bool polling = round.reads > 0 && round.writes == 0 && round.exceptions == 0 &&
                             round.blocks <= kMaxRoundBlocks && e.has_round &&
                             same_round(round, e.round);
        if (polling) {
            const uint64_t state = register_state() ^ mix(round.values);
            if (e.has_state && state == e.state && round.values == e.round.values) {
                // Registers and values read repeat: nothing changes until an event. Jump to
                // the next event of a model and do it here, without leaving the engine; the
                // board's own events need the run to stop.
                e.has_state = false;
                e.has_round = false;
                const Picos next = std::min(run_target_, next_model_event());
                skip_to(next);
                if (now() >= run_target_ || reset_request_ != nullptr) {
                    return false;
                }
                advance_models();
                if (failed_ || reset_request_ != nullptr || exception_ready()) {
                    return false;
                }
                budget_end_ =
                    std::max(cycle_at_time(std::min(run_target_, next_model_event())), cycles_ + 1);
                return true;
            }
            if (e.has_state) {
                // Only what is read changes: a loop that waits for a time.
                timer_loop_head_ = address;
                timer_loop_round_cycles_ = cycles_ - e.cycles;
                timer_loop_round_ = round;
                loop_blocks_.clear();
                for (uint64_t i = 0; i < round.blocks; ++i) {
                    loop_blocks_.push_back(
                        recent_blocks_[(loop_.blocks - 1 - i) % kMaxRoundBlocks]);
                }
                std::sort(loop_blocks_.begin(), loop_blocks_.end());
                e.has_state = false;
                e.has_round = false;
                return false;
            }
            e.state = state;
            e.has_state = true;
        } else {
            e.has_state = false;
        }
        e.round = round;
        e.has_round = true;
    } else {
        e.head = address;
        e.has_round = false;
        e.has_state = false;
    }
    e.at = loop_;
    e.cycles = cycles_;
    return true;
}

// ---- probing a loop that waits for a time ------------------------------------------------------

// The memory a probe may write: the image's small RAM segments (data, .bss) and 4 KB below and
// 512 bytes above each stack pointer. Large zero-filled segments (a heap, a stack arena) are
// covered only where the stacks are: a polling loop writes its locals and globals, not the heap,
// and saving 192 KB for every probe would cost more than the probing saves.
std::vector<std::pair<uint32_t, uint32_t>> Machine::probe_ranges() const {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const ChipModels::MemoryRegion& r : memory_) {
        if (!r.writable) {
            continue;
        }
        const uint64_t end = uint64_t{r.base} + r.size;
        auto clip = [&](uint64_t from, uint64_t to) {
            from = std::max<uint64_t>(from, r.base);
            to = std::min<uint64_t>(to, end);
            if (from < to) {
                ranges.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            }
        };
        for (const auto& [from, to] : image_->occupied()) {
            if (to - from <= kLargeSegment) {
                clip(from, to);
            }
        }
        for (const Reg sp : {Reg::kMsp, Reg::kPsp}) {
            const uint64_t v = cpu_->reg(sp);
            clip(v > 4096 ? v - 4096 : 0, v + 512);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

void Machine::save(Snapshot& s) const {
    for (int r = 0; r <= static_cast<int>(Reg::kFpscr); ++r) {
        s.regs[r] = cpu_->reg(static_cast<Reg>(r));
    }
    for (unsigned n = 0; n < 32; ++n) {
        s.sregs[n] = cpu_->sreg(n);
    }
    std::size_t total = 0;
    for (const auto& [from, to] : s.ranges) {
        total += to - from;
    }
    s.memory.resize(total);
    std::size_t at = 0;
    for (const auto& [from, to] : s.ranges) {
        cpu_->read(from, s.memory.data() + at, to - from);
        at += to - from;
    }
    s.loop = loop_;
}

void Machine::restore(const Snapshot& s) {
    std::size_t at = 0;
    for (const auto& [from, to] : s.ranges) {
        cpu_->write(from, s.memory.data() + at, to - from);
        at += to - from;
    }
    // No exception is entered or left in a probe: the mode and the stack in use are the same.
    for (int r = 0; r <= static_cast<int>(Reg::kFpscr); ++r) {
        const auto reg = static_cast<Reg>(r);
        if (reg != Reg::kControl) {
            cpu_->set_reg(reg, s.regs[r]);
        }
    }
    cpu_->set_reg(Reg::kSp, s.regs[static_cast<int>(Reg::kSp)]);
    for (unsigned n = 0; n < 32; ++n) {
        cpu_->set_sreg(n, s.sregs[n]);
    }
    loop_ = s.loop;
}

bool Machine::probe_block(uint32_t address) {
    const uint64_t blocks = ++loop_.blocks - probe_start_.blocks;
    loop_.s1 += mix(address);
    loop_.s2 += mix(~uint64_t{address} << 7);
    if (check_exceptions_ && exception_ready()) {
        probe_left_loop();
        return false;
    }
    if (address == timer_loop_head_ && blocks > 1) {
        // Back at the head: one round done without leaving the loop.
        LoopSums round;
        round.blocks = loop_.blocks - 1 - probe_start_.blocks;
        round.s1 = loop_.s1 - mix(address) - probe_start_.s1;
        round.s2 = loop_.s2 - mix(~uint64_t{address} << 7) - probe_start_.s2;
        round.reads = loop_.reads - probe_start_.reads;
        probe_ok_ = same_round(round, timer_loop_round_) && loop_.writes == probe_start_.writes;
        return false;
    }
    // A block outside the loop is not run: the loop's exit path may read registers whose
    // reading changes them (a result register clearing its flag), which no undo could take back.
    if (blocks > timer_loop_round_.blocks + 1 ||
        !std::binary_search(loop_blocks_.begin(), loop_blocks_.end(), address)) {
        probe_left_loop();
        return false;
    }
    return true;
}

void Machine::probe_left_loop() {
    probe_left_ = true;
    cpu_->stop();
}

void Machine::probe_timer_loop(Picos slice_end) {
    // Never past the next event: the loop's exit can then only depend on the time.
    const uint64_t limit = cycle_at_time(slice_end);
    const uint64_t round = timer_loop_round_cycles_ == 0 ? 1 : timer_loop_round_cycles_;
    if (!snapshot_) {
        snapshot_ = std::make_unique<Snapshot>();
    }
    snapshot_->ranges = probe_ranges();
    uint64_t jump = round * kFirstJumpRounds;
    while (jump >= round && cycles_ + jump + 2 * round < limit && !failed_) {
        save(*snapshot_);
        const uint64_t from = cycles_;
        const Picos from_time = now();
        cycles_ += jump;
        ++figures_.probes;
        probing_ = true;
        probe_ok_ = probe_left_ = false;
        // The probe starts at the head, whose block is about to run.
        probe_start_ = loop_;
        budget_end_ = limit;
        const Halt halt = cpu_->run();
        probing_ = false;
        if (probe_ok_ && !probe_left_ && halt.kind == Halt::kStopped) {
            figures_.skipped += time_at_cycle(from + jump) - from_time;
            ++figures_.skips;
            jump *= 2;
            continue;
        }
        restore(*snapshot_);
        cycles_ = from;
        jump /= 2;
    }
    figures_.cycles = cycles_;
}

}  // namespace mcu
