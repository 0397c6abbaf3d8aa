#include "smc.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint8_t kAhsrun = 1u << 7;
constexpr uint8_t kAvlp = 1u << 5;
constexpr unsigned kRunmShift = 5;
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"PMPROT", {{"AHSRUN", 7}, {"AVLP", 5}, {"ALLS", 3}, {"AVLLS", 1}}},
    {"PMCTRL", {{"RUNM", 6, 5}, {"STOPA", 3}, {"STOPM", 2, 0}}},
    {"STOPCTRL", {{"PSTOPO", 7, 6}, {"PORPO", 5}, {"RAM2PO", 4}, {"LLSM", 2, 0}}},
};
// clang-format on
}  // namespace

Smc::Smc(Soc& soc) : RegisterModel(soc, "SMC", kBase, 0x1000) {
    pmprot_ = add({0x0, "PMPROT", 1, 0x00, 0xAA, 0, nullptr, &Smc::pmprot_written});
    pmctrl_ = add({0x1, "PMCTRL", 1, 0x00, 0x67, 0, nullptr, &Smc::pmctrl_written});
    add({0x2, "STOPCTRL", 1, 0x03, 0xF7});
    pmstat_ = add({0x3, "PMSTAT", 1, kRun, 0x00});
    name_fields(kFields);
}

void Smc::reset() {
    RegisterModel::reset();
    pmprot_written_ = false;
}

// PMPROT can be written once after a reset; later writes are ignored.
void Smc::pmprot_written(unsigned, const Write& w) {
    if (pmprot_written_) {
        set(pmprot_, w.before);
    }
    pmprot_written_ = true;
}

// A run mode the protection register does not allow, or a change between high-speed and
// very-low-power run without normal run between them, is ignored as on the chip.
void Smc::pmctrl_written(unsigned, const Write& w) {
    const unsigned runm = w.after >> kRunmShift & 0x3u;
    const uint8_t prot = static_cast<uint8_t>(value(pmprot_));
    uint8_t next = mode();
    switch (runm) {
        case 0:
            next = kRun;
            break;
        case 2:
            if ((prot & kAvlp) != 0 && mode() == kRun) {
                next = kVlpr;
            }
            break;
        case 3:
            if ((prot & kAhsrun) != 0 && mode() == kRun) {
                next = kHsrun;
            }
            break;
        default:
            break;
    }
    if (next != mode()) {
        set(pmstat_, next);
        soc().clocks_changed();
    }
    // RUNM reads back the mode actually entered.
    const unsigned shown = next == kHsrun ? 3u : (next == kVlpr ? 2u : 0u);
    set(pmctrl_, (w.after & ~(0x3u << kRunmShift)) | shown << kRunmShift);
}

}  // namespace k66f
