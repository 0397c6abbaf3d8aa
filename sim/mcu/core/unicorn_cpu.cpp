// The Cortex-M4F core on the Unicorn engine (Debian's libunicorn 2.0.1, GPLv2).
//
// Thumb mode with the Cortex-M4 CPU model (the M-class mode flag alone gives an M33). The
// engine runs instructions and the FPU; everything of the system control space, and exception
// entry and return, is done by the chip through registers. Instructions are counted by a block
// hook, from the block's halfwords (the engine's own count argument adds a per-instruction hook
// and flushes the translation cache). The chip enters exceptions from the block hook and returns
// from them in the exception hook: a PC written from a hook makes the engine drop the block it
// was about to run and go on at the new PC, without leaving uc_emu_start.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "mcu/cpu.h"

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

// Branch targets from 0xFFFFFF00 up are EXC_RETURN values in handler mode.
constexpr uint32_t kExcReturnBase = 0xFFFFFF00u;

constexpr uint16_t kWfi = 0xBF30;

int uc_reg_of(Reg r) {
    switch (r) {
        case Reg::kSp:
            return UC_ARM_REG_SP;
        case Reg::kLr:
            return UC_ARM_REG_LR;
        case Reg::kPc:
            return UC_ARM_REG_PC;
        case Reg::kXpsr:
            return UC_ARM_REG_XPSR;
        case Reg::kMsp:
            return UC_ARM_REG_MSP;
        case Reg::kPsp:
            return UC_ARM_REG_PSP;
        case Reg::kControl:
            return UC_ARM_REG_CONTROL;
        case Reg::kPrimask:
            return UC_ARM_REG_PRIMASK;
        case Reg::kBasepri:
            return UC_ARM_REG_BASEPRI;
        case Reg::kFaultmask:
            return UC_ARM_REG_FAULTMASK;
        case Reg::kFpscr:
            return UC_ARM_REG_FPSCR;
        default:
            return UC_ARM_REG_R0 + static_cast<int>(r);
    }
}

class UnicornCpu final : public Cpu {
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
    }
    ~UnicornCpu() override { uc_close(uc_); }

    // Memory is ours (uc_mem_map_ptr): the chip reads and writes it directly, without the
    // engine's search of its mapped ranges and its check for translated code on every write.
    // The chip writes only where no code runs (exception frames on a stack, a probe's stores
    // put back); the image's own stores go through the engine as always.
    void map_memory(uint32_t base, uint32_t size, bool writable) override {
        const uint32_t prot =
            UC_PROT_READ | UC_PROT_EXEC | (writable ? uint32_t{UC_PROT_WRITE} : 0u);
        Region& r = memory_.emplace_back();
        r.base = base;
        r.size = size;
        r.writable = writable;
        r.bytes = std::make_unique<uint8_t[]>(size);
        check(uc_mem_map_ptr(uc_, base, size, prot, r.bytes.get()), "map memory");
    }

    void map_io(uint32_t base, uint32_t size, IoBus& bus) override {
        IoRange& range = io_ranges_.emplace_back();
        range.cpu = this;
        range.bus = &bus;
        range.base = base;
        check(uc_mmio_map(uc_, base, size, &io_read, &range, &io_write, &range), "map registers");
    }

    bool load(uint32_t address, const void* data, std::size_t size) override {
        return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
    }
    bool read(uint32_t address, void* data, std::size_t size) const override {
        if (const uint8_t* host = host_bytes(address, size)) {
            std::memcpy(data, host, size);
            return true;
        }
        return uc_mem_read(uc_, address, data, size) == UC_ERR_OK;
    }
    bool write(uint32_t address, const void* data, std::size_t size) override {
        if (uint8_t* host = host_bytes(address, size); host != nullptr && writable(address)) {
            std::memcpy(host, data, size);
            return true;
        }
        return uc_mem_write(uc_, address, data, size) == UC_ERR_OK;
    }

    uint32_t reg(Reg r) const override {
        uint32_t value = 0;
        uc_reg_read(uc_, uc_reg_of(r), &value);
        return value;
    }

    void set_reg(Reg r, uint32_t value) override {
        if (r == Reg::kPc) {
            value |=
                1u;  // the engine takes bit 0 as the Thumb state, which an M-profile never leaves
        }
        uc_reg_write(uc_, uc_reg_of(r), &value);
        if (r == Reg::kXpsr || r == Reg::kControl) {
            // The engine derives handler mode and the stack in use when APSR is written: write
            // it back to itself so that the new IPSR or CONTROL takes effect.
            uint32_t apsr = 0;
            uc_reg_read(uc_, UC_ARM_REG_APSR, &apsr);
            uc_reg_write(uc_, UC_ARM_REG_APSR, &apsr);
        }
    }

    void read_regs(const Reg* regs, uint32_t* values, int count) const override {
        int ids[32];
        void* ptrs[32];
        for (int i = 0; i < count && i < 32; ++i) {
            ids[i] = uc_reg_of(regs[i]);
            values[i] = 0;
            ptrs[i] = &values[i];
        }
        uc_reg_read_batch(uc_, ids, ptrs, count < 32 ? count : 32);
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

    void write_regs(const Reg* regs, const uint32_t* values, int count) override {
        int ids[32];
        uint32_t copies[32];
        void* ptrs[32];
        int n = 0;
        for (int i = 0; i < count; ++i) {
            if (regs[i] == Reg::kPc || regs[i] == Reg::kXpsr || regs[i] == Reg::kControl) {
                set_reg(regs[i], values[i]);  // with what these need besides the write
                continue;
            }
            if (n < 32) {
                ids[n] = uc_reg_of(regs[i]);
                copies[n] = values[i];
                ptrs[n] = &copies[n];
                ++n;
            }
        }
        uc_reg_write_batch(uc_, ids, ptrs, n);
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

    void set_listener(RunListener* listener) override { listener_ = listener; }

    // The store hook is there only while recording: with it the engine calls us for every
    // store, which a normal run has no need of.
    void record_stores() override {
        stores_.clear();
        if (store_hook_ == 0) {
            check(uc_hook_add(uc_, &store_hook_, UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void*>(&on_store), this, 1, 0),
                  "add the store hook");
        }
    }
    void undo_stores() override {
        for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
            std::memcpy(host_bytes(it->address, it->size), it->old_bytes, it->size);
        }
        keep_stores();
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
    void keep_stores() override {
        stores_.clear();
        if (store_hook_ != 0) {
            uc_hook_del(uc_, store_hook_);
            store_hook_ = 0;
            // The engine frees a deleted hook only when a run ends, and while a memory hook is
            // there every load and store takes its slow path: the next run starts with a run
            // that ends before its first block.
            purge_pending_ = true;
        }
    }

    void stop() override {
        stop_requested_ = true;
        uc_emu_stop(uc_);
    }

    Halt run() override {
        halt_ = Halt{};
        halted_ = false;
        stop_requested_ = false;
        const uint32_t pc = reg(Reg::kPc);
        if (purge_pending_) {
            // Frees the deleted store hook (see keep_stores()). It ends before its first block,
            // and no hook of ours acts in it.
            purge_pending_ = false;
            purging_ = true;
            uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0);
            purging_ = false;
        }
        const uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0);
        Halt h = halt_;
        h.pc = reg(Reg::kPc);
        if (halted_ && h.kind == Halt::kExceptionReturn) {
            h.pc |= 1u;  // the engine leaves the PC with the Thumb bit cleared; EXC_RETURN is odd
            return h;
        }
        if (halted_) {
            return h;
        }
        if (stop_requested_) {
            h.kind = Halt::kStopped;
            return h;
        }
        if (err != UC_ERR_OK) {
            h.kind = Halt::kFault;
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
    struct IoRange {
        UnicornCpu* cpu;
        IoBus* bus;
        uint32_t base;
    };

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

    // Instructions in the block: a first halfword from 0xE800 up starts a 32-bit instruction.
    uint32_t count_instructions(uint32_t address, uint32_t size) {
        // A direct-mapped cache in front of the map: blocks are looked up on every run.
        CountSlot& slot = slots_[(address >> 1) & (kSlots - 1)];
        if (slot.address == address && slot.size == size) {
            return slot.count;
        }
        const uint64_t key = (static_cast<uint64_t>(address) << 16) | (size & 0xFFFFu);
        auto it = counts_.find(key);
        if (it != counts_.end()) {
            slot = {address, size, it->second};
            return it->second;
        }
        uint32_t count = 0;
        for (uint32_t offset = 0; offset < size;) {
            uint16_t halfword = 0;
            if (uc_mem_read(uc_, address + offset, &halfword, 2) != UC_ERR_OK) {
                break;
            }
            offset += halfword >= 0xE800 ? 4u : 2u;
            ++count;
        }
        counts_.emplace(key, count);
        slot = {address, size, count};
        return count;
    }

    static void on_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        if (cpu->purging_) {
            uc_emu_stop(cpu->uc_);
            return;
        }
        const auto pc = static_cast<uint32_t>(address);
        if (pc >= kExcReturnBase) {
            cpu->exception_return();
            return;
        }
        if (cpu->listener_ == nullptr) {
            return;
        }
        if (cpu->listener_->on_block(pc, cpu->count_instructions(pc, size)) == BlockStep::kStop) {
            cpu->stop_requested_ = true;
            uc_emu_stop(cpu->uc_);
        }
    }

    // A handler's branch to an EXC_RETURN value: the listener returns, or the run stops here.
    void exception_return() {
        uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        if (listener_ != nullptr && listener_->on_exception_return(pc | 1u)) {
            return;
        }
        Halt h;
        h.kind = Halt::kExceptionReturn;
        halt_with(h);
    }

    static bool on_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                              void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        if (cpu->purging_) {
            return false;  // the real run that follows meets it again
        }
        Halt h;
        h.kind = Halt::kFault;
        h.address = static_cast<uint32_t>(address);
        h.size = static_cast<unsigned>(size);
        switch (type) {
            case UC_MEM_READ_UNMAPPED:
                h.what = "read of unmapped memory";
                h.unmapped = true;
                break;
            case UC_MEM_WRITE_UNMAPPED:
                h.what = "write to unmapped memory";
                h.write = true;
                h.unmapped = true;
                break;
            case UC_MEM_FETCH_UNMAPPED:
                h.what = "instruction fetch from unmapped memory";
                h.unmapped = true;
                h.fetch = true;
                break;
            case UC_MEM_WRITE_PROT:
                h.what = "write to read-only memory (flash)";
                h.write = true;
                break;
            case UC_MEM_FETCH_PROT:
                h.what = "instruction fetch from non-executable memory";
                break;
            default:
                h.what = "bad memory access";
                break;
        }
        if (type == UC_MEM_FETCH_UNMAPPED && h.address >= kExcReturnBase) {
            // Not continued from here: the engine would retry the fetch.
            h = Halt{};
            h.kind = Halt::kExceptionReturn;
        }
        cpu->halt_with(h);
        return false;
    }

    static void on_interrupt(uc_engine* uc, uint32_t intno, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        if (cpu->purging_) {
            uc_emu_stop(uc);  // the real run that follows meets it again
            return;
        }
        if (intno == kExcpExceptionExit || intno == kExcpPrefetchAbort) {
            // The engine's translation does not see our handler mode, so a handler's branch to
            // an EXC_RETURN value arrives as a fetch abort there.
            uint32_t pc = 0;
            uc_reg_read(uc, UC_ARM_REG_PC, &pc);
            if (pc >= kExcReturnBase) {
                cpu->exception_return();
                return;
            }
        }
        Halt h;
        switch (intno) {
            case kExcpSupervisorCall:
                h.kind = Halt::kSupervisorCall;
                break;
            case kExcpBreakpoint: {
                h.kind = Halt::kBreakpoint;
                uint32_t pc = 0;
                uc_reg_read(uc, UC_ARM_REG_PC, &pc);
                uint16_t insn = 0;
                cpu->read(pc, &insn, 2);
                h.address = insn & 0xFFu;
                break;
            }
            case kExcpExceptionExit:
                h.kind = Halt::kFault;
                h.what = "exception return outside the EXC_RETURN range";
                break;
            case kExcpUndefined:
                h.kind = Halt::kFault;
                h.what = "undefined instruction";
                break;
            case kExcpNoCoprocessor:
                h.kind = Halt::kFault;
                h.what = "floating-point instruction with the FPU disabled";
                break;
            case kExcpInvalidState:
                h.kind = Halt::kFault;
                h.what = "invalid state (a branch to an ARM-state address?)";
                break;
            case kExcpUnaligned:
                h.kind = Halt::kFault;
                h.what = "unaligned access";
                break;
            case kExcpPrefetchAbort:
                h.kind = Halt::kFault;
                h.what = "instruction fetch abort";
                break;
            case kExcpDataAbort:
                h.kind = Halt::kFault;
                h.what = "data abort";
                break;
            default:
                h.kind = Halt::kFault;
                h.what = "processor exception " + std::to_string(intno);
                break;
        }
        cpu->halt_with(h);
    }

    static bool on_invalid(uc_engine*, void* self) {
        if (static_cast<UnicornCpu*>(self)->purging_) {
            return false;
        }
        Halt h;
        h.kind = Halt::kFault;
        h.what = "undefined instruction";
        static_cast<UnicornCpu*>(self)->halt_with(h);
        return false;
    }

    static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
        auto* cpu = static_cast<UnicornCpu*>(self);
        const auto a = static_cast<uint32_t>(address);
        if (size <= 0 || size > 8) {
            return;
        }
        if (const uint8_t* host = cpu->host_bytes(a, static_cast<std::size_t>(size))) {
            Store store{a, static_cast<uint32_t>(size), {}};
            std::memcpy(store.old_bytes, host, store.size);  // not yet overwritten
            cpu->stores_.push_back(store);
        }
    }

    static uint64_t io_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* range = static_cast<IoRange*>(user);
        return range->bus->io_read(range->base + static_cast<uint32_t>(offset), size);
    }

    static void io_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto* range = static_cast<IoRange*>(user);
        range->bus->io_write(range->base + static_cast<uint32_t>(offset), size,
                             static_cast<uint32_t>(value));
    }

    struct Region {
        uint32_t base = 0;
        uint32_t size = 0;
        bool writable = false;
        std::unique_ptr<uint8_t[]> bytes;
    };

    // The host bytes behind [address, address + size), or null if not all in one region.
    uint8_t* host_bytes(uint32_t address, std::size_t size) const {
        for (const Region& r : memory_) {
            if (address - r.base < r.size && size <= r.size - (address - r.base)) {
                return r.bytes.get() + (address - r.base);
            }
        }
        return nullptr;
    }
    bool writable(uint32_t address) const {
        for (const Region& r : memory_) {
            if (address - r.base < r.size) {
                return r.writable;
            }
        }
        return false;
    }
    struct Store {
        uint32_t address;
        uint32_t size;
        uint8_t old_bytes[8];
    };

    uc_engine* uc_ = nullptr;
    uc_hook hooks_[4] = {};
    uc_hook store_hook_ = 0;
    bool purge_pending_ = false;  // see keep_stores()
    bool purging_ = false;
    std::deque<Region> memory_;
    std::vector<Store> stores_;
    std::deque<IoRange> io_ranges_;
    RunListener* listener_ = nullptr;
    std::unordered_map<uint64_t, uint32_t> counts_;
    struct CountSlot {
        uint32_t address = 0xFFFFFFFFu;
        uint32_t size = 0;
        uint32_t count = 0;
    };
    static constexpr std::size_t kSlots = 1u << 14;
    std::vector<CountSlot> slots_ = std::vector<CountSlot>(kSlots);
    Halt halt_;
    bool halted_ = false;
    bool stop_requested_ = false;
};

}  // namespace

std::unique_ptr<Cpu> make_unicorn_cpu() {
    return std::make_unique<UnicornCpu>();
}

}  // namespace mcu
