// The faults of an ARMv7-M core as the chip dispatches them: the fault status bits of the
// system control space (CFSR = MMFSR | BFSR << 8 | UFSR << 16, HFSR) and the record of each
// fault a run took, for its report.
#pragma once

#include <cstdint>
#include <string>

#include "mcu/peripheral.h"

namespace mcu {

class ElfImage;

namespace cfsr {
// MemManage (MMFSR, CFSR bits 7:0).
constexpr uint32_t kIaccviol = 1u << 0;
constexpr uint32_t kDaccviol = 1u << 1;
constexpr uint32_t kMunstkerr = 1u << 3;
constexpr uint32_t kMstkerr = 1u << 4;
constexpr uint32_t kMlsperr = 1u << 5;
constexpr uint32_t kMmarvalid = 1u << 7;
// BusFault (BFSR, CFSR bits 15:8).
constexpr uint32_t kIbuserr = 1u << 8;
constexpr uint32_t kPreciserr = 1u << 9;
constexpr uint32_t kImpreciserr = 1u << 10;
constexpr uint32_t kUnstkerr = 1u << 11;
constexpr uint32_t kStkerr = 1u << 12;
constexpr uint32_t kLsperr = 1u << 13;
constexpr uint32_t kBfarvalid = 1u << 15;
// UsageFault (UFSR, CFSR bits 31:16).
constexpr uint32_t kUndefinstr = 1u << 16;
constexpr uint32_t kInvstate = 1u << 17;
constexpr uint32_t kInvpc = 1u << 18;
constexpr uint32_t kNocp = 1u << 19;
constexpr uint32_t kUnaligned = 1u << 24;
constexpr uint32_t kDivbyzero = 1u << 25;
}  // namespace cfsr

namespace hfsr {
constexpr uint32_t kVecttbl = 1u << 1;
constexpr uint32_t kForced = 1u << 30;
constexpr uint32_t kDebugevt = 1u << 31;
}  // namespace hfsr

// Exception numbers of the faults.
constexpr int kHardFault = 3;
constexpr int kMemManage = 4;
constexpr int kBusFault = 5;
constexpr int kUsageFault = 6;

// The names of the CFSR and HFSR bits set in `cfsr_bits` / `hfsr_bits`, "PRECISERR BFARVALID".
std::string fault_bit_names(uint32_t cfsr_bits, uint32_t hfsr_bits);
// "HardFault", "MemManage", "BusFault", "UsageFault".
const char* fault_name(int exception);

// One fault of the run: what the core met and which handler it went to.
struct FaultRecord {
    int cause = 0;      // the fault the core met: kMemManage, kBusFault, kUsageFault, or
                        // kHardFault for a vector table read
    int taken = 0;      // the handler entered: `cause`, or kHardFault when escalated; 0: lockup
    uint32_t cfsr = 0;  // the CFSR bits this fault set
    uint32_t hfsr = 0;  // the HFSR bits this fault set
    bool has_address = false;  // the data or fetch address is known (it may not be valid in
    uint32_t address = 0;      // BFAR/MMFAR: an imprecise store's address is known here only)
    uint32_t pc = 0;           // the faulting instruction (the return address when imprecise)
    Picos time = 0;
    std::string why;  // why it escalated or locked up, "" when taken as itself

    // "BusFault (PRECISERR BFARVALID) at 0x40001000, pc 0x00000512 (main+0x12), 1.250000 ms"
    // and the escalation, with the image's symbols for the PC when given.
    std::string describe(const ElfImage* image) const;
};

}  // namespace mcu
