// The Cortex-M4F core on the Unicorn engine (Debian's libunicorn 2.0.1, GPLv2).
//
// Thumb mode with the Cortex-M4 CPU model (the M-class mode flag alone gives an M33). The
// engine runs instructions and the FPU; everything of the system control space, and exception
// entry and return, is done by the chip through registers. Instructions are counted by a block
// hook, from the block's halfwords (the engine's own count argument adds a per-instruction hook
// and flushes the translation cache). The chip enters exceptions from the block hook and returns
// from them in the exception hook: a PC written from a hook makes the engine drop the block it
// was about to run and go on at the new PC, without leaving uc_emu_start.
//
// What the engine does not check itself is checked by instruction hooks placed on just the
// instructions that need them, when a block is first met: UDIV/SDIV with CCR.DIV_0_TRP, the FPU's
// instructions while CPACR refuses them, halfword and wider loads and stores with
// CCR.UNALIGN_TRP. The engine checks the alignment of the exclusives only: LDM/STM, LDRD/STRD
// and the FPU's loads and stores, which the architecture makes fault when unaligned whatever
// UNALIGN_TRP says, are checked only with it (a hook on each of them, with the trap off, made
// the car's image run half again as long: they run over a million times a second). Inside a
// block the engine knows only the block's start: the instruction behind a load or store that
// faults, or that the chip refuses, is found by decoding the block.
//
// Stores to RAM. The engine's own path for a store to writable memory is slow in this version
// (about 70 ns: it looks for translated code on the page every time, and allocates and frees a
// page collection for it). RAM is therefore mapped read and execute only, over our own buffer,
// and every guest store to it arrives at the memory hook as a write to protected memory: the
// hook writes the bytes into the buffer and tells the engine it was handled (about 20 ns). The
// same hook records the overwritten bytes for a run that may be taken back (record_stores), so
// no extra memory hook is ever added (any read or write hook makes every access slow again).
// What the engine no longer does for us: stores do not drop translated code, so a store to a
// page of RAM that code has run from drops the translations there itself.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "mcu/cpu.h"
#include "mcu/thumb.h"

namespace mcu {

namespace {

// The engine's exception numbers (from its ARM target) that reach the interrupt hook.
constexpr uint32_t kExcpUndefined = 1;
constexpr uint32_t kExcpSupervisorCall = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpDataAbort = 4;
constexpr uint32_t kExcpBreakpoint = 7;
constexpr uint32_t kExcpExceptionExit = 8;
constexpr uint32_t kExcpNoCoprocessor = 17;
constexpr uint32_t kExcpInvalidState = 18;
constexpr uint32_t kExcpUnaligned = 22;
constexpr uint32_t kExcpDivideByZero = 23;

// Branch targets from 0xFFFFFF00 up are EXC_RETURN values in handler mode.
constexpr uint32_t kExcReturnBase = 0xFFFFFF00u;

constexpr uint16_t kWfi = 0xBF30;

// The registers an instruction's address is computed from (R0-R12, SP, LR; PC is its own).
constexpr Reg kAddressRegs[15] = {Reg::kR0,  Reg::kR1,  Reg::kR2,  Reg::kR3, Reg::kR4,
                                  Reg::kR5,  Reg::kR6,  Reg::kR7,  Reg::kR8, Reg::kR9,
                                  Reg::kR10, Reg::kR11, Reg::kR12, Reg::kSp, Reg::kLr};
constexpr uint32_t kThumbBit = 1u << 24;

// Whether condition `cond` (an IT block's) holds for the flags of `xpsr`.
bool condition_holds(uint32_t cond, uint32_t xpsr) {
    const bool n = (xpsr >> 31) & 1u, z = (xpsr >> 30) & 1u, c = (xpsr >> 29) & 1u,
               v = (xpsr >> 28) & 1u;
    bool holds = true;
    switch (cond >> 1) {
        case 0:
            holds = z;
            break;
        case 1:
            holds = c;
            break;
        case 2:
            holds = n;
            break;
        case 3:
            holds = v;
            break;
        case 4:
            holds = c && !z;
            break;
        case 5:
            holds = n == v;
            break;
        case 6:
            holds = !z && n == v;
            break;
        default:
            return true;
    }
    return (cond & 1u) != 0 ? !holds : holds;
}

// The engine's number of each of our registers, by Reg (looked up for every register of every
// batch).
constexpr int kUcRegs[] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,        UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,       UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,        UC_ARM_REG_PC,
    UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,       UC_ARM_REG_CONTROL,
    UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR,
};
static_assert(sizeof kUcRegs / sizeof kUcRegs[0] == static_cast<int>(Reg::kFpscr) + 1,
              "one engine register for each Reg");

int uc_reg_of(Reg r) {
    return kUcRegs[static_cast<int>(r)];
}

// MSP, PSP and the masks: the engine reads them as 0 and ignores writes to them in unprivileged
// thread mode, as the core's MRS and MSR do there. Their true values are the machine's business
// in every mode (a thread that masked interrupts and then dropped its privilege stays masked).
constexpr uint32_t kPrivilegedOnly =
    1u << static_cast<int>(Reg::kMsp) | 1u << static_cast<int>(Reg::kPsp) |
    1u << static_cast<int>(Reg::kPrimask) | 1u << static_cast<int>(Reg::kBasepri) |
    1u << static_cast<int>(Reg::kFaultmask);
static_assert(static_cast<int>(Reg::kFpscr) < 32, "a Reg is a bit of a word");

bool privileged_only(Reg r) {
    return (kPrivilegedOnly >> static_cast<int>(r) & 1u) != 0;
}

// Handler mode for the time of an access to those registers, when the core is in unprivileged
// thread mode: xPSR with an exception number, and back (the engine derives the mode, and the
// stack in SP, from IPSR; CONTROL it will not take from unprivileged code).
class PrivilegedAccess {
public:
    explicit PrivilegedAccess(uc_engine* uc) : uc_(uc) {
        int ids[2] = {UC_ARM_REG_CONTROL, UC_ARM_REG_XPSR};
        uint32_t values[2] = {};
        void* ptrs[2] = {&values[0], &values[1]};
        uc_reg_read_batch(uc_, ids, ptrs, 2);
        if ((values[1] & 0x1FFu) == 0 && (values[0] & 1u) != 0) {
            xpsr_ = values[1];
            entered_ = true;
            uint32_t handler = (xpsr_ & ~0x1FFu) | 3u;
            uc_reg_write(uc_, UC_ARM_REG_XPSR, &handler);
        }
    }
    ~PrivilegedAccess() {
        if (entered_) {
            uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr_);
        }
    }
    PrivilegedAccess(const PrivilegedAccess&) = delete;
    PrivilegedAccess& operator=(const PrivilegedAccess&) = delete;

private:
    uc_engine* uc_;
    uint32_t xpsr_ = 0;
    bool entered_ = false;
};

class UnicornCpu final : public Cpu {
    // Plain memory, in our own buffer.
    static constexpr uint32_t kCodePageBytes = 1024;
    struct Region {
        uint32_t base = 0;
        uint32_t size = 0;
        bool writable = false;
        std::unique_ptr<uint8_t[]> bytes;
        std::vector<uint8_t> code_pages;  // 1: code has run from the page since it was written
        uint32_t code_pages_marked = 0;   // how many are 1
    };

public:
    UnicornCpu() {
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open the engine");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
        check(uc_hook_add(uc_, &hooks_[0], UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this,
                          1, 0),
              "add the block hook");
        check(uc_hook_add(uc_, &hooks_[1], UC_HOOK_MEM_INVALID,
                          reinterpret_cast<void*>(&on_bad_access), this, 1, 0),
              "add the memory hook");
        check(uc_hook_add(uc_, &hooks_[2], UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt),
                          this, 1, 0),
              "add the exception hook");
        check(uc_hook_add(uc_, &hooks_[3], UC_HOOK_INSN_INVALID,
                          reinterpret_cast<void*>(&on_invalid), this, 1, 0),
              "add the instruction hook");
        // Runs end only where we stop them: with exits on and none set, the engine compares no
        // `until` address at every block it enters (an unused one costs about 0.1 us per run).
        check(uc_ctl_exits_enable(uc_), "turn the run's exits on");
    }
    ~UnicornCpu() override {
        if (checkpoint_ != nullptr) {
            uc_context_free(checkpoint_);
        }
        uc_close(uc_);
    }

    // Memory is ours (uc_mem_map_ptr): the chip reads and writes it directly, without the
    // engine's search of its mapped ranges. The engine sees all of it as read and execute only;
    // the guest's stores to writable memory come to on_bad_access, which makes them (see the
    // top of the file).
    void map_memory(uint32_t base, uint32_t size, bool writable) override {
        Region& r = memory_.emplace_back();
        r.base = base;
        r.size = size;
        r.writable = writable;
        r.bytes = std::make_unique<uint8_t[]>(size);
        r.code_pages.assign((size + kCodePageBytes - 1) / kCodePageBytes, 0);
        // Mapped writable, then protected: only a protection change makes the engine drop
        // writes to the pages (mapped read-only from the start, they stay plain RAM to it and
        // each store still takes its slow path before it reaches the hook).
        check(uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, r.bytes.get()), "map memory");
        check(uc_mem_protect(uc_, base, size, UC_PROT_READ | UC_PROT_EXEC), "protect memory");
    }

    // The engine looks up the block an address is mapped in for every store and every register
    // access (a binary search of its blocks, as its one-entry cache is never written in this
    // version). Register ranges from the Peripheral region up to the private peripheral bus
    // therefore share one mapping over the span they cover: three blocks in all (flash, SRAM,
    // registers), and a store to SRAM is found in the search's first step. An access or a fetch
    // in a gap of the span is refused as the engine refuses one to unmapped memory.
    void map_io(uint32_t base, uint32_t size, IoBus& bus) override {
        IoWindow* window = nullptr;
        const uint32_t region = io_region_of(base);
        const bool shared = region != 0 && base - region + uint64_t{size} <= kIoRegionBytes;
        if (shared) {
            for (IoWindow& w : io_windows_) {
                if (w.shared) {
                    window = &w;
                }
            }
        }
        if (window == nullptr) {
            window = &io_windows_.emplace_back();
            window->cpu = this;
            window->shared = shared;
            window->base = shared ? region : base;
            window->end = window->base;
        } else if (window->mapped) {
            check(uc_mem_unmap(uc_, window->base, window->end - window->base), "unmap registers");
            window->mapped = false;
        }
        window->end = std::max<uint64_t>(window->end, uint64_t{base} + size);
        for (uint64_t a = base; a < uint64_t{base} + size; a += kIoPageBytes) {
            window->set_bus(a - window->base, &bus);
        }
        io_unmapped_ = true;  // mapped when first needed: the ranges come one by one
    }
    // Maps the windows map_io() has changed, if any (unmapping one flushes the engine's TLB page
    // by page, so they are mapped once, before the engine or the host first needs them).
    void ensure_io_mapped() const {
        if (!io_unmapped_) {
            return;
        }
        for (IoWindow& w : io_windows_) {
            if (!w.mapped) {
                check(uc_mmio_map(uc_, w.base, w.end - w.base, &io_read, &w, &io_write, &w),
                      "map registers");
                w.mapped = true;
            }
        }
        io_unmapped_ = false;
    }

    bool load(uint32_t address, const void* data, std::size_t size) override {
        ensure_io_mapped();
        if (uint8_t* host = host_bytes(address, size)) {
            std::memcpy(host, data, size);
            // Code translated from what was there before goes.
            uc_ctl_remove_cache(uc_, address, address + size);
            return true;
        }
        ensure_io_mapped();
        return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
    }
    bool read(uint32_t address, void* data, std::size_t size) const override {
        if (const uint8_t* host = host_bytes(address, size)) {
            std::memcpy(data, host, size);
            return true;
        }
        ensure_io_mapped();
        return !in_io_gap(address, size) && uc_mem_read(uc_, address, data, size) == UC_ERR_OK;
    }
    // Into our buffers, region by region (a stack frame may straddle SRAM_L and SRAM_U); flash
    // through the engine, which lets the host write it.
    bool write(uint32_t address, const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            Region* r = region_of(address);
            if (r == nullptr) {
                ensure_io_mapped();
                return !in_io_gap(address, size) &&
                       uc_mem_write(uc_, address, bytes, size) == UC_ERR_OK;
            }
            const std::size_t n = std::min<std::size_t>(size, r->size - (address - r->base));
            if (r->writable) {
                std::memcpy(r->bytes.get() + (address - r->base), bytes, n);
                wrote_code(*r, address, n);
            } else if (uc_mem_write(uc_, address, bytes, n) != UC_ERR_OK) {
                return false;
            }
            address += static_cast<uint32_t>(n);
            bytes += n;
            size -= n;
        }
        return true;
    }

    uint32_t reg(Reg r) const override {
        uint32_t value = 0;
        if (privileged_only(r)) [[unlikely]] {
            const PrivilegedAccess access(uc_);
            uc_reg_read(uc_, uc_reg_of(r), &value);
            return value;
        }
        uc_reg_read(uc_, uc_reg_of(r), &value);
        return value;
    }

    void set_reg(Reg r, uint32_t value) override {
        if (r == Reg::kXpsr) {
            write_regs(&r, &value, 1);
            return;
        }
        if (r == Reg::kPc) {
            value |=
                1u;  // the engine takes bit 0 as the Thumb state, which an M-profile never leaves
        }
        if (privileged_only(r)) [[unlikely]] {
            const PrivilegedAccess access(uc_);
            uc_reg_write(uc_, uc_reg_of(r), &value);
            return;
        }
        uc_reg_write(uc_, uc_reg_of(r), &value);
        if (r == Reg::kControl) {
            // The engine derives handler mode and the stack in use when APSR is written: write
            // it back to itself so that the new CONTROL takes effect.
            uint32_t apsr = 0;
            uc_reg_read(uc_, UC_ARM_REG_APSR, &apsr);
            uc_reg_write(uc_, UC_ARM_REG_APSR, &apsr);
        }
    }

    void read_regs(const Reg* regs, uint32_t* values, int count) const override {
        int ids[32];
        void* ptrs[32];
        uint32_t wanted = 0;
        for (int i = 0; i < count && i < 32; ++i) {
            ids[i] = uc_reg_of(regs[i]);
            values[i] = 0;
            ptrs[i] = &values[i];
            wanted |= 1u << static_cast<int>(regs[i]);
        }
        uc_reg_read_batch(uc_, ids, ptrs, count < 32 ? count : 32);
        if ((wanted & kPrivilegedOnly) != 0 && !privileged_in(regs, values, count)) [[unlikely]] {
            read_privileged_only(regs, values, count);
        }
    }
    // The batch read itself shows the core privileged (handler mode, or CONTROL.nPRIV clear):
    // what it read of MSP, PSP and the masks stands (an exception's return reads them so).
    static bool privileged_in(const Reg* regs, const uint32_t* values, int count) {
        bool have_xpsr = false;
        bool have_control = false;
        bool privileged = false;
        for (int i = 0; i < count && i < 32; ++i) {
            if (regs[i] == Reg::kXpsr) {
                have_xpsr = true;
                privileged = privileged || (values[i] & 0x1FFu) != 0;
            } else if (regs[i] == Reg::kControl) {
                have_control = true;
                privileged = privileged || (values[i] & 1u) == 0;
            }
        }
        return have_xpsr && have_control && privileged;
    }
    // The registers of a batch that the engine reads as 0 in unprivileged thread mode, again
    // from handler mode (the others, xPSR and SP among them, stay as the thread's).
    [[gnu::noinline]] void read_privileged_only(const Reg* regs, uint32_t* values,
                                                int count) const {
        const PrivilegedAccess access(uc_);
        for (int i = 0; i < count && i < 32; ++i) {
            if (privileged_only(regs[i])) {
                uc_reg_read(uc_, uc_reg_of(regs[i]), &values[i]);
            }
        }
    }

    void read_sregs(uint32_t* values) const override {
        int ids[32];
        void* ptrs[32];
        for (int i = 0; i < 32; ++i) {
            ids[i] = UC_ARM_REG_S0 + i;
            values[i] = 0;
            ptrs[i] = &values[i];
        }
        uc_reg_read_batch(uc_, ids, ptrs, 32);
    }

    // One batch for the engine, in the order given. The engine derives handler mode and the
    // stack in use when APSR is written, so xPSR is followed by a write of its own flags to
    // APSR (what reading APSR back would give: its N, Z, C, V and Q bits); CONTROL after that
    // needs nothing more, CONTROL before it (or alone) gets APSR written back to itself.
    void write_regs(const Reg* regs, const uint32_t* values, int count) override {
        // A batch that writes xPSR sets the mode itself (the callers write it first); one that
        // does not, and writes MSP, PSP or a mask, does so from handler mode.
        uint32_t written = 0;
        for (int i = 0; i < count && i < 32; ++i) {
            written |= 1u << static_cast<int>(regs[i]);
        }
        if ((written & kPrivilegedOnly) != 0 && (written & 1u << static_cast<int>(Reg::kXpsr)) == 0)
            [[unlikely]] {
            const PrivilegedAccess access(uc_);
            write_regs_in_mode(regs, values, count);
            return;
        }
        write_regs_in_mode(regs, values, count);
    }
    void write_regs_in_mode(const Reg* regs, const uint32_t* values, int count) {
        static constexpr uint32_t kApsrBits = 0xF8000000u;
        static constexpr int kMax = 40;
        int ids[kMax];
        uint32_t copies[kMax];
        void* ptrs[kMax];
        int n = 0;
        bool apsr_written = false;
        for (int i = 0; i < count; ++i) {
            if (regs[i] == Reg::kControl && !apsr_written) {
                if (n > 0) {
                    uc_reg_write_batch(uc_, ids, ptrs, n);
                    n = 0;
                }
                set_reg(Reg::kControl, values[i]);
                continue;
            }
            if (n + 2 > kMax) {
                break;  // more than any caller writes at once
            }
            ids[n] = uc_reg_of(regs[i]);
            // The engine takes bit 0 of the PC as the Thumb state (see set_reg()).
            copies[n] = regs[i] == Reg::kPc ? values[i] | 1u : values[i];
            ptrs[n] = &copies[n];
            ++n;
            if (regs[i] == Reg::kXpsr) {
                ids[n] = UC_ARM_REG_APSR;
                copies[n] = values[i] & kApsrBits;
                ptrs[n] = &copies[n];
                ++n;
                apsr_written = true;
            }
        }
        if (n > 0) {
            uc_reg_write_batch(uc_, ids, ptrs, n);
        }
    }
    void write_sregs(const uint32_t* values, unsigned count) override {
        int ids[32];
        uint32_t copies[32];
        void* ptrs[32];
        const unsigned n = count < 32 ? count : 32;
        for (unsigned i = 0; i < n; ++i) {
            ids[i] = UC_ARM_REG_S0 + static_cast<int>(i);
            copies[i] = values[i];
            ptrs[i] = &copies[i];
        }
        uc_reg_write_batch(uc_, ids, ptrs, static_cast<int>(n));
    }

    void set_listener(RunListener* listener) override {
        listener_ = listener;
        update_block_path();
    }

    // The engine's copy of its state is one block of memory (a few KB, far cheaper than the
    // registers one by one); the hook that makes every guest store to RAM keeps the overwritten
    // bytes while recording.
    void checkpoint() override {
        if (checkpoint_ == nullptr) {
            check(uc_context_alloc(uc_, &checkpoint_), "allocate a checkpoint");
        }
        check(uc_context_save(uc_, checkpoint_), "save the core's state");
        stores_.clear();
        recording_ = true;
    }
    void roll_back() override {
        for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
            write(it->address, it->old_bytes, it->size);
        }
        check(uc_context_restore(uc_, checkpoint_), "restore the core's state");
        keep_run();
    }
    bool stores_changed_memory(uint32_t dead_from, uint32_t dead_to) const override {
        for (std::size_t i = 0; i < stores_.size(); ++i) {
            const Store& s = stores_[i];
            if (s.address >= dead_from && s.address + s.size <= dead_to) {
                continue;
            }
            // The first store to an address holds what the memory was before.
            bool first = true;
            for (std::size_t j = 0; j < i && first; ++j) {
                first = stores_[j].address != s.address || stores_[j].size != s.size;
            }
            if (first && std::memcmp(host_bytes(s.address, s.size), s.old_bytes, s.size) != 0) {
                return true;
            }
        }
        return false;
    }
    void keep_run() override {
        stores_.clear();
        recording_ = false;
    }

    void watch_floating_point(bool on) override {
        fp_watch_ = on;
        update_block_path();
    }

    void stop() override {
        stop_requested_ = true;
        uc_emu_stop(uc_);
    }

    uint32_t instruction_of(uint32_t address, unsigned size, bool write) const override {
        return locate({address, size, write});
    }

    uint32_t stop_at_access(uint32_t address, unsigned size, bool write, AccessEnd end) override {
        const uint32_t at = locate({address, size, write});
        if (at == 0) {
            return 0;
        }
        uint32_t resume = at;
        if (end == AccessEnd::kAfter) {
            uint16_t hw[2] = {};
            read(at, hw, 4);
            uint32_t regs[16];
            read_regs(kAddressRegs, regs, 15);
            regs[15] = at;
            const thumb::MemoryAccess m = thumb::memory_access(hw[0], hw[1], regs);
            if (m.bytes != size || m.writes_back || thumb::is_exclusive(hw[0], hw[1])) {
                return 0;
            }
            resume = at + thumb::length(hw[0]);
        }
        stop_pc_ = resume;
        stop_past_ = end == AccessEnd::kAfter;
        stop_requested_ = true;
        uc_emu_stop(uc_);
        return at;
    }

    // New checks apply from the next block on: every block is scanned again when it next
    // runs. The hooks of the old checks do nothing more (they ask the checks in force) and go
    // with their translations when the engine next starts; the engine's whole cache is not
    // dropped, which clears its code buffer and takes far longer than a run of the car's image.
    void set_checks(const CoreChecks& checks) override {
        if (checks == checks_) {
            return;
        }
        checks_ = checks;
        checking_ = checks.divide_by_zero || checks.unaligned || checks.fpu_access != 3;
        update_block_path();
        ++scan_generation_;
        hooks_stale_ = !check_hooks_.empty();
    }

    // The hooks of earlier checks go, with the translations that call them, and the blocks are
    // scanned again for the checks in force.
    void drop_stale_hooks() {
        for (const auto& [address, hook] : check_hooks_) {
            uc_hook_del(uc_, hook);
            uc_ctl_remove_cache(uc_, address, address + 4);
        }
        check_hooks_.clear();
        sites_.clear();
        ++scan_generation_;
        hooks_stale_ = false;
    }

    Halt run() override { return run_for(0); }
    // The engine counts instructions only in blocks translated since it was asked to: the
    // block at the PC is translated again, and a step that goes on into another block stops at
    // its start (the block hook).
    Halt step() override {
        stepped_ = true;  // the engine's instruction counter stays as a hook until the next run
        const uint32_t pc = reg(Reg::kPc);
        uc_ctl_remove_cache(uc_, pc, pc + 4);
        step_blocks_ = 0;
        update_block_path();
        const Halt h = run_for(1);
        step_blocks_ = -1;
        update_block_path();
        return h;
    }

    void set_breakpoint(uint32_t address, bool on) override {
        const auto it = breakpoints_.find(address);
        if (on && it == breakpoints_.end()) {
            uc_hook hook = 0;
            check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_breakpoint),
                              this, address, address),
                  "add a breakpoint");
            breakpoints_.emplace(address, hook);
        } else if (!on && it != breakpoints_.end()) {
            uc_hook_del(uc_, it->second);
            breakpoints_.erase(it);
        } else {
            return;
        }
        uc_ctl_remove_cache(uc_, address, address + 4);  // translated again with or without it
    }

    bool debug_hooks() const override { return !breakpoints_.empty() || !watches_.empty(); }

    void set_watchpoint(const Watchpoint& w, bool on) override {
        Watchpoint::set(watches_, w, on);
        fast_stores_ = FastStores{};  // the next store finds out whether it is watched
        const bool reads = std::any_of(watches_.begin(), watches_.end(),
                                       [](const Watchpoint& o) { return o.read; });
        if (reads && read_hook_ == 0) {
            check(uc_hook_add(uc_, &read_hook_, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&on_load),
                              this, 1, 0),
                  "add a read watch hook");
        } else if (!reads && read_hook_ != 0) {
            uc_hook_del(uc_, read_hook_);
            read_hook_ = 0;
        }
    }

    // A run of at most `count` instructions (0: no limit).
    Halt run_for(uint64_t count) {
        ensure_io_mapped();
        halt_ = Halt{};
        halted_ = false;
        stop_requested_ = false;
        halt_at_ = kNoPc;
        stopped_at_block_ = kNoPc;
        stop_pc_ = kNoPc;
        // The engine puts the PC of a block the listener stops back itself unless an
        // instruction hook is there (or was deleted for this run, and freed at its end).
        bool hooked_run =
            hooks_stale_ || !check_hooks_.empty() || !breakpoints_.empty() || stepped_;
        if (hooks_stale_) {
            drop_stale_hooks();
        }
        if (count == 0) {
            stepped_ = false;
        }
        const uint32_t pc = reg(Reg::kPc);
        debug_break_ = false;
        watch_hit_.reset();
        update_block_path();
        passing_breakpoint_ = breakpoints_.count(pc) != 0 ? pc : kNoPc;
        const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, count);
        hooked_run = hooked_run || !check_hooks_.empty();  // hooks added in this run count too
        // While an instruction hook exists, the engine does not put the PC back to the start of
        // a block it leaves unrun, and the PC it holds may be an earlier block's: the PC is set
        // from what the hooks saw.
        Halt h = halt_;
        if (halted_ && halt_at_ != kNoPc) {
            set_reg(Reg::kPc, halt_at_);
            h.unrun = instructions_from(halt_at_);
        } else if (!halted_ && stop_pc_ != kNoPc) {
            set_reg(Reg::kPc, stop_pc_);
            if (stop_past_) {
                set_reg(Reg::kXpsr, thumb::it_advance(reg(Reg::kXpsr)));
            }
            h.unrun = instructions_from(stop_pc_);
        } else if (!halted_ && stopped_at_block_ != kNoPc && hooked_run) {
            set_reg(Reg::kPc, stopped_at_block_);
        }
        h.pc = reg(Reg::kPc);
        if (halted_ && h.kind == Halt::kExceptionReturn) {
            h.pc |= 1u;  // the engine leaves the PC with the Thumb bit cleared; EXC_RETURN is odd
            return h;
        }
        if (halted_) {
            return h;
        }
        if (debug_break_) {
            h.kind = Halt::kDebugBreak;
            return h;
        }
        if (watch_hit_) {
            h.kind = Halt::kDebugWatch;
            h.address = watch_hit_->address;
            h.write = watch_hit_->write;
            return h;
        }
        if (stop_requested_) {
            h.kind = Halt::kStopped;
            return h;
        }
        if (count != 0 && err == UC_ERR_OK) {
            // The step is done: the block the engine went into after it was counted, not run.
            h.unrun = instructions_from(h.pc);
            h.kind = Halt::kStopped;
            return h;
        }
        if (err != UC_ERR_OK) {
            h.kind = Halt::kFault;
            h.trap = Trap::kNone;
            h.what = uc_strerror(err);
            return h;
        }
        uint16_t previous = 0;
        if (read(h.pc - 2u, &previous, 2) && previous == kWfi) {
            h.kind = Halt::kWaitForInterrupt;
            return h;
        }
        h.kind = Halt::kStopped;
        return h;
    }

private:
    // One mapping of register ranges (map_io()): the bus of each 1 KB page, null in a gap, in
    // chunks of 1 MB (a missing chunk is all gap).
    static constexpr uint32_t kIoPageBytes = 1024;
    static constexpr uint32_t kChunkPages = 1024;
    struct IoWindow {
        UnicornCpu* cpu = nullptr;
        bool shared = false;  // the window of the execute-never regions (io_region_of())
        uint32_t base = 0;
        uint64_t end = 0;
        std::vector<std::unique_ptr<std::array<IoBus*, kChunkPages>>> chunks;
        bool mapped = false;  // in the engine
        IoBus* bus_at(uint64_t offset) const {
            const uint64_t chunk = offset / kIoPageBytes / kChunkPages;
            return chunk < chunks.size() && chunks[chunk]
                       ? (*chunks[chunk])[offset / kIoPageBytes % kChunkPages]
                       : nullptr;
        }
        void set_bus(uint64_t offset, IoBus* bus) {
            const uint64_t chunk = offset / kIoPageBytes / kChunkPages;
            if (chunk >= chunks.size()) {
                chunks.resize(chunk + 1);
            }
            if (!chunks[chunk]) {
                chunks[chunk] = std::make_unique<std::array<IoBus*, kChunkPages>>();
                chunks[chunk]->fill(nullptr);
            }
            (*chunks[chunk])[offset / kIoPageBytes % kChunkPages] = bus;
        }
    };
    // The memory map's regions from Peripheral to the private peripheral bus: register ranges
    // there share one mapping. Fetches from its gaps are refused as from unmapped memory.
    static constexpr uint32_t kIoRegionBase = 0x40000000u;
    static constexpr uint64_t kIoRegionBytes = 0xE0100000u - kIoRegionBase;
    static uint32_t io_region_of(uint32_t address) {
        return address - kIoRegionBase < kIoRegionBytes ? kIoRegionBase : 0;
    }
    // Whether a byte of [address, address + size) lies in a gap of a register mapping: there the
    // host's accesses fail as they do on unmapped memory.
    bool in_io_gap(uint32_t address, std::size_t size) const {
        for (const IoWindow& w : io_windows_) {
            const uint64_t from = std::max<uint64_t>(address, w.base);
            const uint64_t to = std::min<uint64_t>(uint64_t{address} + size, w.end);
            for (uint64_t a = from; a < to; a = (a / kIoPageBytes + 1) * kIoPageBytes) {
                if (w.bus_at(a - w.base) == nullptr) {
                    return true;
                }
            }
        }
        return false;
    }
    struct IoAccess {
        uint32_t address = 0;
        unsigned size = 0;  // 0: no access in progress
        bool write = false;
    };
    // What a check hook watches at one instruction.
    struct Site {
        uint16_t hw1 = 0, hw2 = 0;
        uint32_t cond = 0xE;  // the condition of its IT block, 0xE (always) outside one
    };

    // The instruction of the running block that makes `access`: the engine has run the ones
    // before it and knows only the block's start, so it is the first of the block whose access,
    // with the registers as they are now, covers the address. 0 if none does.
    uint32_t locate(const IoAccess& access) const {
        return find_access([&access](const thumb::MemoryAccess& m) {
            return m.write == access.write && access.address - m.address < m.bytes;
        });
    }
    // The first instruction of the running block whose memory access, with the registers as they
    // are now, is `wanted`: its address (0 if none is) and the access in `found`.
    template <class Wanted>
    uint32_t find_access(Wanted wanted, thumb::MemoryAccess* found = nullptr) const {
        if (block_ == nullptr) {
            return 0;
        }
        uint32_t regs[16];
        read_regs(kAddressRegs, regs, 15);
        for (uint32_t a = block_->address; a < block_->address + block_->size;) {
            uint16_t hw[2] = {};
            if (!read(a, hw, 4) && !read(a, hw, 2)) {
                break;
            }
            regs[15] = a;
            const thumb::MemoryAccess m = thumb::memory_access(hw[0], hw[1], regs);
            if (m.valid && wanted(m)) {
                if (found != nullptr) {
                    *found = m;
                }
                return a;
            }
            a += thumb::length(hw[0]);
        }
        return 0;
    }

    // The instructions of the running block from `pc` to its end, 0 if `pc` is outside it.
    uint32_t instructions_from(uint32_t pc) const {
        if (block_ == nullptr || pc - block_->address >= block_->size) {
            return 0;
        }
        uint32_t count = 0;
        for (uint32_t a = pc; a < block_->address + block_->size; ++count) {
            uint16_t first = 0;
            if (!read(a, &first, 2)) {
                break;
            }
            a += thumb::length(first);
        }
        return count;
    }

    // Whether the instruction needs a check hook under the current checks.
    bool needs_check(uint16_t hw1, uint16_t hw2) const {
        if (checks_.divide_by_zero && thumb::divisor_register(hw1, hw2) >= 0) {
            return true;
        }
        const int cp = thumb::coprocessor(hw1, hw2);
        if (checks_.fpu_access != 3 && (cp == 10 || cp == 11)) {
            return true;
        }
        if (!thumb::is_load_store(hw1, hw2)) {
            return false;
        }
        const uint32_t zeros[16] = {};
        const thumb::MemoryAccess m = thumb::memory_access(hw1, hw2, zeros);
        if (m.unit == 1 || (m.aligned_base && m.unit == 4)) {
            return false;  // bytes, and words from the stack pointer or PC, are aligned
        }
        return checks_.unaligned;
    }

    // Puts check hooks on the instructions of the block at `address` that need them (and on its
    // FPU instructions with `floating_point`). True when it added one: the block must then be
    // translated again to have it.
    bool scan_block(uint32_t address, uint32_t size, bool floating_point) {
        bool added = false;
        uint32_t it_cond = 0xE;
        uint32_t it_mask = 0;  // the IT block's remaining mask, as ITAdvance shifts it
        for (uint32_t a = address; a < address + size;) {
            uint16_t hw[2] = {};
            if (!read(a, hw, 4) && !read(a, hw, 2)) {
                break;
            }
            const uint32_t cond = it_mask != 0 ? it_cond : 0xE;
            if ((it_mask & 7u) == 0) {  // ITAdvance: the block's last instruction, or none
                it_mask = 0;
            } else {
                it_cond = (it_cond & 0xEu) | ((it_mask >> 3) & 1u);
                it_mask = (it_mask << 1) & 0xFu;
            }
            if ((hw[0] & 0xFF00u) == 0xBF00u && (hw[0] & 0xFu) != 0) {  // IT
                it_cond = (hw[0] >> 4) & 0xFu;
                it_mask = hw[0] & 0xFu;
            }
            const int cp = thumb::coprocessor(hw[0], hw[1]);
            const bool fpu = floating_point && (cp == 10 || cp == 11);
            if ((fpu || needs_check(hw[0], hw[1])) && check_hooks_.count(a) == 0) {
                uc_hook hook = 0;
                check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_check),
                                  this, a, a),
                      "add a check hook");
                check_hooks_.emplace(a, hook);
                sites_[a] = Site{hw[0], hw[1], cond};
                added = true;
            }
            a += thumb::length(hw[0]);
        }
        return added;
    }

    // An access to plain memory that a watchpoint covers: the run stops before the next block
    // (the engine cannot leave an instruction of plain memory half done, nor say where the
    // one that made the access ends).
    void watched(uint32_t address, unsigned size, bool write) {
        for (const Watchpoint& w : watches_) {
            if (w.covers(address, size, write)) {
                if (!watch_hit_) {
                    watch_hit_ = WatchHit{address, write};
                    update_block_path();
                }
                return;
            }
        }
    }
    static void on_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        if (size > 0) {
            cpu->watched(static_cast<uint32_t>(address), static_cast<unsigned>(size), false);
        }
    }

    // A debugger's breakpoint: the run stops before the instruction, unless it starts there.
    static void on_breakpoint(uc_engine*, uint64_t address, uint32_t, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const auto pc = static_cast<uint32_t>(address);
        if (pc == cpu->passing_breakpoint_) {
            cpu->passing_breakpoint_ = kNoPc;
            return;
        }
        cpu->stop_pc_ = pc;
        cpu->stop_past_ = false;
        cpu->stop_requested_ = true;
        cpu->debug_break_ = true;
        uc_emu_stop(cpu->uc_);
    }

    // A checked instruction is about to run: it does not if the check finds a trap.
    static void on_check(uc_engine*, uint64_t address, uint32_t, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const auto pc = static_cast<uint32_t>(address);
        const auto it = cpu->sites_.find(pc);
        if (it == cpu->sites_.end()) {
            return;
        }
        const Site& site = it->second;
        const uint32_t xpsr = cpu->reg(Reg::kXpsr);
        if (site.cond != 0xE && !condition_holds(site.cond, xpsr)) {
            return;  // skipped by its IT block
        }
        Halt h;
        h.kind = Halt::kFault;
        const int divisor = thumb::divisor_register(site.hw1, site.hw2);
        const int cp = thumb::coprocessor(site.hw1, site.hw2);
        if (divisor >= 0) {
            if (!cpu->checks_.divide_by_zero || cpu->reg(static_cast<Reg>(divisor)) != 0) {
                return;
            }
            h.trap = Trap::kDivideByZero;
            h.what = "division by zero";
        } else if (cp == 10 || cp == 11) {
            const bool unprivileged = (xpsr & 0x1FFu) == 0 && (cpu->reg(Reg::kControl) & 1u) != 0;
            const uint32_t access = cpu->checks_.fpu_access;
            if (access == 3 || (access == 1 && !unprivileged)) {
                if (cpu->fp_watch_ && cpu->listener_ != nullptr &&
                    !cpu->listener_->on_floating_point()) {
                    cpu->stop_pc_ = pc;  // stopped before it
                    cpu->stop_past_ = false;
                    cpu->stop_requested_ = true;
                    uc_emu_stop(cpu->uc_);
                }
                return;
            }
            h.trap = Trap::kNoCoprocessor;
            h.what = "floating-point instruction with the FPU off (CPACR)";
        } else {
            uint32_t regs[16];
            cpu->read_regs(kAddressRegs, regs, 15);
            regs[15] = pc;
            const thumb::MemoryAccess m = thumb::memory_access(site.hw1, site.hw2, regs);
            if (!m.valid || m.address % m.unit == 0 || !cpu->checks_.unaligned) {
                return;
            }
            h.trap = Trap::kUnaligned;
            h.what = "unaligned access";
            h.address = m.address;
            h.size = m.unit;
            h.write = m.write;
        }
        cpu->halt_at_ = pc;
        cpu->halt_with(h);  // stops before the instruction
    }

    static void check(uc_err err, const char* what) {
        if (err != UC_ERR_OK) {
            throw std::runtime_error(std::string("emulated core: cannot ") + what + ": " +
                                     uc_strerror(err));
        }
    }

    void halt_with(const Halt& h) {
        if (!halted_) {
            halt_ = h;
            halted_ = true;
        }
        uc_emu_stop(uc_);
    }

    // The block's slot: its instruction count (a first halfword from 0xE800 up starts a 32-bit
    // instruction) and the checks it was scanned for.
    struct CountSlot {
        uint32_t address = 0xFFFFFFFFu;
        uint32_t size = 0;
        uint32_t count = 0;
        uint32_t scanned = 0;         // the scan generation the block's check hooks are of
        bool floating_point = false;  // it has an instruction of the FPU (CP10/CP11)
        uint32_t fp_scanned = 0;      // the scan generation its FPU instructions were hooked in
        bool fresh = true;            // not met by the block hook since it was counted
    };
    static uint64_t slot_key(uint32_t address, uint32_t size) {
        return (static_cast<uint64_t>(address) << 16) | (size & 0xFFFFu);
    }
    CountSlot& slot_of(uint32_t address, uint32_t size) {
        // A direct-mapped cache in front of the map: blocks are looked up on every run.
        CountSlot& slot = slots_[(address >> 1) & (kSlots - 1)];
        if (slot.address == address && slot.size == size) {
            return slot;
        }
        const uint64_t key = slot_key(address, size);
        auto it = counts_.find(key);
        if (it != counts_.end()) {
            slot = it->second;
            return slot;
        }
        uint32_t count = 0;
        bool floating_point = false;
        for (uint32_t offset = 0; offset < size;) {
            uint16_t hw[2] = {};
            if (uc_mem_read(uc_, address + offset, &hw[0], 2) != UC_ERR_OK) {
                break;
            }
            if (thumb::length(hw[0]) == 4 &&
                uc_mem_read(uc_, address + offset + 2, &hw[1], 2) == UC_ERR_OK) {
                const int cp = thumb::coprocessor(hw[0], hw[1]);
                floating_point = floating_point || cp == 10 || cp == 11;
            }
            offset += thumb::length(hw[0]);
            ++count;
        }
        slot = {address, size, count, 0, floating_point, 0, true};
        counts_.emplace(key, slot);
        return slot;
    }

    static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const auto pc = static_cast<uint32_t>(address);
        // Nearly every block: counted and scanned before, no exception return, no watchpoint
        // hit, no step.
        const CountSlot& slot = cpu->slots_[(pc >> 1) & (kSlots - 1)];
        if (slot.address == pc && slot.size == size && !slot.fresh && pc < kExcReturnBase &&
            cpu->block_path_ != BlockPath::kFull &&
            (cpu->block_path_ == BlockPath::kPlain ||
             (!(cpu->fp_watch_ && slot.floating_point &&
                slot.fp_scanned != cpu->scan_generation_) &&
              !(cpu->checking_ && slot.scanned != cpu->scan_generation_)))) [[likely]] {
            cpu->block_ = &slot;
            if (cpu->listener_->on_block(pc, slot.count) == BlockStep::kStop) {
                cpu->stopped_at_block_ = pc;
                cpu->stop_requested_ = true;
                uc_emu_stop(cpu->uc_);
            }
            return;
        }
        cpu->on_block_in_full(pc, size);
    }
    // on_block() with all it may have to do.
    [[gnu::noinline]] void on_block_in_full(uint32_t pc, uint32_t size) {
        UnicornCpu* cpu = this;
        if (pc >= kExcReturnBase) {
            cpu->exception_return();
            return;
        }
        if (cpu->watch_hit_) {
            cpu->stopped_at_block_ = pc;  // after the block with the watched access
            cpu->stop_requested_ = true;
            uc_emu_stop(cpu->uc_);
            return;
        }
        if (cpu->step_blocks_ >= 0 && cpu->step_blocks_++ > 0) {
            cpu->stopped_at_block_ = pc;  // a step's instruction is done: not this block
            cpu->stop_requested_ = true;
            uc_emu_stop(cpu->uc_);
            return;
        }
        CountSlot& slot = cpu->slot_of(pc, size);
        if (slot.fresh) {
            // Met for the first time since it was translated: code in RAM marks its pages.
            slot.fresh = false;
            cpu->counts_[slot_key(pc, size)].fresh = false;
            cpu->ran_code(pc, size);
        }
        cpu->block_ = &slot;
        // The FPU's instructions of a block that runs while lazy FP stacking waits get hooks
        // (kept, they do nothing while it does not wait): the first of them that runs saves
        // the context before it runs.
        const bool fp_scan =
            cpu->fp_watch_ && slot.floating_point && slot.fp_scanned != cpu->scan_generation_;
        if (fp_scan || (cpu->checking_ && slot.scanned != cpu->scan_generation_)) {
            CountSlot& kept = cpu->counts_[slot_key(pc, size)];
            if (cpu->checking_) {
                slot.scanned = kept.scanned = cpu->scan_generation_;
            }
            if (fp_scan) {
                slot.fp_scanned = kept.fp_scanned = cpu->scan_generation_;
            }
            if (cpu->scan_block(pc, size, fp_scan)) {
                // The block runs again, translated with its new hooks.
                uc_ctl_remove_cache(cpu->uc_, pc, pc + size);
                uint32_t again = pc | 1u;
                uc_reg_write(cpu->uc_, UC_ARM_REG_PC, &again);
                return;
            }
        }
        if (cpu->listener_ == nullptr) {
            return;
        }
        if (cpu->listener_->on_block(pc, slot.count) == BlockStep::kStop) {
            cpu->stopped_at_block_ = pc;
            cpu->stop_requested_ = true;
            uc_emu_stop(cpu->uc_);
        }
    }

    // A handler's branch to an EXC_RETURN value: the listener returns, or the run stops here.
    void exception_return() {
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        exception_return(pc);
    }
    void exception_return(uint32_t pc) {
        if (listener_ != nullptr && listener_->on_exception_return(pc | 1u)) {
            return;
        }
        Halt h;
        h.kind = Halt::kExceptionReturn;
        halt_with(h);
    }

    // Nearly every store: 1, 2 or 4 bytes within the region of the last one, with no watchpoint
    // set, no code run from the region since it was written (fast_stores_) and nothing
    // recording. Kept free of calls, so that the engine's callback saves no registers.
    static bool on_bad_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                              int64_t value, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const FastStores& fast = cpu->fast_stores_;
        const uint32_t offset = static_cast<uint32_t>(address) - fast.base;
        if (type == UC_MEM_WRITE_PROT && !cpu->recording_ &&
            uint64_t{offset} + static_cast<uint32_t>(size) <= fast.size) [[likely]] {
            uint8_t* host = fast.bytes + offset;
            switch (size) {
                case 1:
                    *host = static_cast<uint8_t>(value);
                    return true;
                case 2:
                    std::memcpy(host, &value, 2);
                    return true;
                case 4:
                    std::memcpy(host, &value, 4);
                    return true;
                default:
                    break;
            }
        }
        return on_other_access(uc, type, address, size, value, self);
    }
    [[gnu::noinline]] static bool on_other_access(uc_engine*, uc_mem_type type, uint64_t address,
                                                  int size, int64_t value, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        if (type == UC_MEM_WRITE_PROT) {
            const auto a = static_cast<uint32_t>(address);
            const FastStores& fast = cpu->fast_stores_;
            const uint32_t offset = a - fast.base;
            if (size >= 1 && size <= 8 &&
                uint64_t{offset} + static_cast<uint32_t>(size) <= fast.size) {
                // A probe's store (recording), or one of another size.
                uint8_t* host = fast.bytes + offset;
                if (cpu->recording_) {
                    cpu->record_store(a, host, static_cast<unsigned>(size));
                }
                copy_bytes(host, &value, static_cast<unsigned>(size));
                return true;
            }
            if (cpu->store(a, static_cast<unsigned>(size), value)) {
                return true;  // a store to RAM: made (the engine discards its own write)
            }
        }
        return cpu->refuse_access(type, address, size);
    }
    // An access to a gap of a register mapping, refused as one to unmapped memory. The engine
    // hands an unaligned access to registers on in pieces (aligned words of a load, the bytes of
    // a store), but one to unmapped memory whole: the piece with the start of an instruction's
    // single access is reported as that access.
    [[gnu::noinline]] void refuse_gap_access(uint32_t address, unsigned size, bool write) {
        thumb::MemoryAccess m;  // stays invalid when no instruction of the block makes it
        find_access(
            [&](const thumb::MemoryAccess& c) {
                return c.write == write && c.bytes == c.unit && c.address - address < size;
            },
            &m);
        if (m.valid) {
            address = m.address;
            size = m.bytes;
        }
        refuse_access(write ? UC_MEM_WRITE_UNMAPPED : UC_MEM_READ_UNMAPPED, address,
                      static_cast<int>(size));
    }
    // An access the engine could not make and no store to RAM: the run halts at a fault.
    [[gnu::noinline]] bool refuse_access(uc_mem_type type, uint64_t address, int size) {
        UnicornCpu* cpu = this;
        if (type == UC_MEM_FETCH_PROT && in_io_gap(static_cast<uint32_t>(address), 2)) {
            // Code fetched from a gap of the register mapping, in a region of the memory map
            // that may hold code: as from unmapped memory.
            type = UC_MEM_FETCH_UNMAPPED;
        }
        Halt h;
        h.kind = Halt::kFault;
        h.trap = Trap::kNoMemory;
        h.address = static_cast<uint32_t>(address);
        h.size = static_cast<unsigned>(size);
        switch (type) {
            case UC_MEM_READ_UNMAPPED:
                h.what = "read of unmapped memory";
                break;
            case UC_MEM_WRITE_UNMAPPED:
                h.what = "write to unmapped memory";
                h.write = true;
                break;
            case UC_MEM_FETCH_UNMAPPED:
                h.what = "instruction fetch from unmapped memory";
                h.fetch = true;
                break;
            case UC_MEM_WRITE_PROT:
                h.what = "write to read-only memory (flash)";
                h.trap = Trap::kReadOnly;
                h.write = true;
                break;
            default:
                h.what = "bad memory access";
                h.trap = Trap::kNone;
                break;
        }
        if (type == UC_MEM_FETCH_UNMAPPED && h.address >= kExcReturnBase) {
            // Not continued from here: the engine would retry the fetch.
            h = Halt{};
            h.kind = Halt::kExceptionReturn;
        } else if (h.fetch) {
            cpu->halt_at_ = h.address;
        } else {
            // The engine abandons the access; it knows only the block it is in.
            const uint32_t at = cpu->locate({h.address, h.size, h.write});
            if (at != 0) {
                cpu->halt_at_ = at;
            } else {
                h.trap = Trap::kNone;  // with no instruction to return to, it is no fault
                h.what += ", by no instruction the emulator could find in its block";
            }
        }
        cpu->halt_with(h);
        return false;
    }

    static void on_interrupt(uc_engine* uc, uint32_t intno, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        uint32_t pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        if ((intno == kExcpExceptionExit || intno == kExcpPrefetchAbort) && pc >= kExcReturnBase) {
            // The engine's translation does not see our handler mode, so a handler's branch to
            // an EXC_RETURN value arrives as a fetch abort there.
            cpu->exception_return(pc);
            return;
        }
        if (intno == kExcpPrefetchAbort && cpu->in_io_gap(pc, 2)) {
            // A fetch from a gap of a register mapping: as from unmapped memory.
            cpu->refuse_access(UC_MEM_FETCH_UNMAPPED, pc, 2);
            return;
        }
        uint16_t hw[2] = {};
        cpu->read(pc, hw, 4);
        Halt h;
        h.kind = Halt::kFault;
        switch (intno) {
            case kExcpSupervisorCall:
                h.kind = Halt::kSupervisorCall;
                break;
            case kExcpBreakpoint:
                h.kind = Halt::kBreakpoint;
                h.address = hw[0] & 0xFFu;
                break;
            case kExcpExceptionExit:
                h.what = "exception return outside the EXC_RETURN range";
                break;
            case kExcpUndefined:
                h.trap = Trap::kUndefined;
                h.what = "undefined instruction";
                break;
            case kExcpNoCoprocessor:
                h.trap = Trap::kNoCoprocessor;
                h.what = "coprocessor instruction without the coprocessor";
                break;
            case kExcpInvalidState:
                h.trap = Trap::kInvalidState;
                h.what = "instruction with the Thumb bit clear";
                break;
            case kExcpUnaligned:
                h.trap = Trap::kUnaligned;
                h.what = "unaligned access";
                break;
            case kExcpDivideByZero:
                h.trap = Trap::kDivideByZero;
                h.what = "division by zero";
                break;
            case kExcpPrefetchAbort:
                // A fetch from registers (an I/O range): no memory answers it as code.
                h.trap = Trap::kNoMemory;
                h.what = "instruction fetch from a register range";
                h.fetch = true;
                h.address = pc;
                h.size = 2;
                break;
            case kExcpDataAbort:
                // The engine checks the alignment of exclusive accesses only, and says so this way.
                if (thumb::is_exclusive(hw[0], hw[1])) {
                    h.trap = Trap::kUnaligned;
                    h.what = "unaligned exclusive access";
                } else {
                    h.what = "data abort";
                }
                break;
            default:
                h.what = "processor exception " + std::to_string(intno);
                break;
        }
        cpu->halt_with(h);
    }

    // The engine stops here at an undefined instruction (PC at it), at an instruction with the
    // Thumb bit clear (PC at it), and at the hints WFE and YIELD, which it does not run (PC after
    // them). A hint is a no-operation here: the architecture lets WFE return at any time.
    static bool on_invalid(uc_engine*, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const uint32_t pc = cpu->reg(Reg::kPc);
        uint16_t hw[2] = {};
        cpu->read(pc, hw, 4);
        Halt h;
        h.kind = Halt::kFault;
        if ((cpu->reg(Reg::kXpsr) & kThumbBit) == 0) {
            h.trap = Trap::kInvalidState;
            h.what = "instruction with the Thumb bit clear";
        } else if (!(pc == cpu->hint_resume_pc_ && cpu->block_ != nullptr &&
                     cpu->block_->address == pc) &&
                   cpu->hint_before(pc)) {
            // Resumed after the hint. Should the engine stop here again at the start of the block
            // it resumed with, the instruction here is the invalid one.
            cpu->hint_resume_pc_ = pc;
            h.kind = Halt::kStopped;
        } else if (thumb::coprocessor(hw[0], hw[1]) >= 0) {
            h.trap = Trap::kNoCoprocessor;  // a coprocessor the core does not have
            h.what = "coprocessor instruction without the coprocessor";
        } else {
            h.trap = Trap::kUndefined;
            h.what = "undefined instruction";
        }
        cpu->halt_with(h);
        return false;
    }

    // A WFE, YIELD or SEV just before `pc`.
    bool hint_before(uint32_t pc) const {
        uint16_t hw[2] = {};
        if (read(pc - 2, hw, 2) && thumb::is_hint(hw[0], 0)) {
            return true;
        }
        return read(pc - 4, hw, 4) && thumb::is_hint(hw[0], hw[1]);
    }

    // A guest store of `size` bytes (little-endian in `value`) to plain memory. False when the
    // memory is not writable (flash) or not all of one region: a fault then.
    bool store(uint32_t address, unsigned size, int64_t value) {
        Region* r = region_of(address);
        if (r == nullptr || !r->writable || size == 0 || size > 8) {
            return false;
        }
        if (size > r->size - (address - r->base)) {
            // Across the end of the region: byte by byte, each where it belongs.
            for (unsigned i = 0; i < size; ++i) {
                if (Region* b = region_of(address + i); b == nullptr || !b->writable) {
                    return false;
                }
            }
            const auto bits = static_cast<uint64_t>(value);
            for (unsigned i = 0; i < size; ++i) {
                store(address + i, 1, static_cast<int64_t>((bits >> (8u * i)) & 0xFFu));
            }
            return true;
        }
        uint8_t* host = r->bytes.get() + (address - r->base);
        if (!watches_.empty()) {
            watched(address, size, true);
        }
        if (recording_) {
            record_store(address, host, size);
        }
        // The value's low `size` bytes, in the guest's (and this host's) little-endian order.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host");
        switch (size) {  // copies of a known size, without a call
            case 1:
                *host = static_cast<uint8_t>(value);
                break;
            case 2:
                std::memcpy(host, &value, 2);
                break;
            case 4:
                std::memcpy(host, &value, 4);
                break;
            default:
                std::memcpy(host, &value, size);
                break;
        }
        if (r->code_pages_marked != 0) {
            wrote_code(*r, address, size);
        }
        if (r->code_pages_marked == 0 && watches_.empty()) {
            fast_stores_ = FastStores{r->bytes.get(), r->base, r->size, r};
        }
        return true;
    }
    // The bytes a store is about to overwrite, for roll_back().
    void record_store(uint32_t address, const uint8_t* host, unsigned size) {
        Store& s = stores_.emplace_back(Store{address, size, {}});
        copy_bytes(s.old_bytes, host, size);
    }
    // A store's 1 to 8 bytes, the common sizes without a call.
    static void copy_bytes(void* to, const void* from, unsigned size) {
        switch (size) {
            case 1:
                std::memcpy(to, from, 1);
                return;
            case 2:
                std::memcpy(to, from, 2);
                return;
            case 4:
                std::memcpy(to, from, 4);
                return;
            case 8:
                std::memcpy(to, from, 8);
                return;
            default:
                std::memcpy(to, from, size);
                return;
        }
    }

    Region* region_of(uint32_t address) {
        if (last_region_ != nullptr && address - last_region_->base < last_region_->size) {
            return last_region_;
        }
        for (Region& r : memory_) {
            if (address - r.base < r.size) {
                last_region_ = &r;
                return &r;
            }
        }
        return nullptr;
    }

    // Blocks of writable memory mark their pages, and a write to a marked page drops the code
    // translated there (with the instruction counts of its blocks): the engine translates it
    // again from the new bytes when it next runs.
    void ran_code(uint32_t address, uint32_t size) {
        Region* r = region_of(address);
        if (r == nullptr || !r->writable) {
            return;
        }
        const uint32_t last = std::min(address + size, r->base + r->size) - 1;
        for (uint32_t page = (address - r->base) / kCodePageBytes;
             page <= (last - r->base) / kCodePageBytes; ++page) {
            r->code_pages_marked += r->code_pages[page] == 0 ? 1u : 0u;
            r->code_pages[page] = 1;
        }
        if (fast_stores_.region == r) {
            fast_stores_ = FastStores{};  // its stores must look for code to drop
        }
    }
    void wrote_code(Region& r, uint32_t address, std::size_t size) {
        if (size == 0) {
            return;
        }
        const uint32_t first = (address - r.base) / kCodePageBytes;
        const auto last = static_cast<uint32_t>((address - r.base + size - 1) / kCodePageBytes);
        for (uint32_t page = first; page <= last; ++page) {
            if (r.code_pages[page] == 0) {
                continue;
            }
            r.code_pages[page] = 0;
            --r.code_pages_marked;
            const uint32_t from = r.base + page * kCodePageBytes;
            forget_code(from, from + kCodePageBytes);
        }
    }
    void forget_code(uint32_t from, uint32_t to) {
        uc_ctl_remove_cache(uc_, from, to);
        for (auto it = counts_.begin(); it != counts_.end();) {
            const auto a = static_cast<uint32_t>(it->first >> 16);
            if (a < to && a + it->second.size > from) {
                it = counts_.erase(it);
            } else {
                ++it;
            }
        }
        for (CountSlot& slot : slots_) {
            if (slot.address < to && slot.address + slot.size > from) {
                slot = CountSlot{};
            }
        }
    }

    static uint64_t io_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* window = static_cast<IoWindow*>(user);
        const uint32_t address = window->base + static_cast<uint32_t>(offset);
        IoBus* bus = window->bus_at(offset);
        if (bus == nullptr) [[unlikely]] {
            window->cpu->refuse_gap_access(address, size, false);
            return 0;
        }
        return bus->io_read(address, size);
    }

    static void io_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* window = static_cast<IoWindow*>(user);
        const uint32_t address = window->base + static_cast<uint32_t>(offset);
        IoBus* bus = window->bus_at(offset);
        if (bus == nullptr) [[unlikely]] {
            window->cpu->refuse_gap_access(address, size, true);
            return;
        }
        bus->io_write(address, size, static_cast<uint32_t>(value));
    }

    // The host bytes behind [address, address + size), or null if not all in one region.
    uint8_t* host_bytes(uint32_t address, std::size_t size) const {
        for (const Region& r : memory_) {
            if (address - r.base < r.size && size <= r.size - (address - r.base)) {
                return r.bytes.get() + (address - r.base);
            }
        }
        return nullptr;
    }
    struct Store {
        uint32_t address;
        uint32_t size;
        uint8_t old_bytes[8];
    };

    uc_engine* uc_ = nullptr;
    uc_hook hooks_[4] = {};
    bool recording_ = false;  // see checkpoint()
    uc_context* checkpoint_ = nullptr;
    std::deque<Region> memory_;
    Region* last_region_ = nullptr;  // where the last store went
    // The writable region whose stores need nothing but the copy (and the record while
    // recording): no code run from it since it was written, no watchpoint set. Empty (size 0)
    // until a store through store() finds one.
    struct FastStores {
        uint8_t* bytes = nullptr;
        uint32_t base = 0;
        uint32_t size = 0;
        const Region* region = nullptr;
    };
    FastStores fast_stores_;
    std::vector<Store> stores_;
    mutable std::deque<IoWindow> io_windows_;  // mapped in the engine when first needed
    mutable bool io_unmapped_ = false;         // a window is not in the engine yet
    RunListener* listener_ = nullptr;
    // Blocks by address and size, with their scan marks; the slots cache them.
    std::unordered_map<uint64_t, CountSlot> counts_;
    static constexpr std::size_t kSlots = 1u << 14;
    std::vector<CountSlot> slots_ = std::vector<CountSlot>(kSlots);
    Halt halt_;
    bool halted_ = false;
    bool stop_requested_ = false;
    bool fp_watch_ = false;  // see watch_floating_point()

    const CountSlot* block_ = nullptr;  // the block running now
    static constexpr uint32_t kNoHint = 0xFFFFFFFFu;
    uint32_t hint_resume_pc_ = kNoHint;  // where the run resumed after a hint
    // Where the run stopped: the instruction a halt is at, the block the listener stopped.
    static constexpr uint32_t kNoPc = 0xFFFFFFFFu;
    uint32_t halt_at_ = kNoPc;
    uint32_t stopped_at_block_ = kNoPc;
    // Where a run that stops inside a block leaves the PC (stop_at_access(), a floating-point
    // instruction the listener stops before), and whether that is past an instruction that
    // completed (its IT state moves on).
    uint32_t stop_pc_ = kNoPc;
    bool stop_past_ = false;

    CoreChecks checks_;
    bool checking_ = false;         // some instruction may need a check hook
    bool hooks_stale_ = false;      // hooks of earlier checks are still there
    uint32_t scan_generation_ = 1;  // blocks scanned for the current checks carry this mark
    std::unordered_map<uint32_t, uc_hook> check_hooks_;
    std::unordered_map<uint32_t, Site> sites_;
    // A debugger's breakpoints and their hooks; the one a run started at, which it passes once.
    std::unordered_map<uint32_t, uc_hook> breakpoints_;
    uint32_t passing_breakpoint_ = kNoPc;
    bool debug_break_ = false;
    bool stepped_ = false;  // a step's instruction counter may still be a hook in the engine
    struct WatchHit {
        uint32_t address;
        bool write;
    };
    std::vector<Watchpoint> watches_;
    std::optional<WatchHit> watch_hit_;
    uc_hook read_hook_ = 0;  // while a read watchpoint is set
    int step_blocks_ = -1;   // blocks a step met so far; -1 while not stepping
    // What the block hook's common case has to look at: nothing (no watchpoint hit, no step, a
    // listener, no FP watch or checks), the block's scan marks, or nothing it can take (the
    // hook's full path).
    enum class BlockPath : uint8_t { kPlain, kScanned, kFull };
    BlockPath block_path_ = BlockPath::kFull;
    void update_block_path() {
        if (watch_hit_ || step_blocks_ >= 0 || listener_ == nullptr) {
            block_path_ = BlockPath::kFull;
        } else if (fp_watch_ || checking_) {
            block_path_ = BlockPath::kScanned;
        } else {
            block_path_ = BlockPath::kPlain;
        }
    }
};

}  // namespace

std::unique_ptr<Cpu> make_unicorn_cpu() {
    return std::make_unique<UnicornCpu>();
}

}  // namespace mcu
