// SMC, the system mode controller (0x4007E000): which power modes are allowed (PMPROT, write
// once after reset) and the run mode (PMCTRL.RUNM -> PMSTAT). The mode sets the clock limits.
#pragma once

#include "register_table.h"

namespace k66f {

class Smc : public RegisterModel<Smc> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4007E000;
    static constexpr uint8_t kRun = 0x01;
    static constexpr uint8_t kVlpr = 0x04;
    static constexpr uint8_t kHsrun = 0x80;

    explicit Smc(Soc& soc);
    void reset() override;

    uint8_t mode() const { return static_cast<uint8_t>(value(pmstat_)); }

private:
    void pmprot_written(unsigned, const Write& w);
    void pmctrl_written(unsigned, const Write& w);

    unsigned pmprot_, pmctrl_, pmstat_;
    bool pmprot_written_ = false;
};

}  // namespace k66f
