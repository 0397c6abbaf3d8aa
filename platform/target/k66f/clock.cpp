// The car's clock: from the reset state (FLL engaged internal, about 21 MHz) to the PLL at
// 180 MHz in high-speed run, in the order the reference manual requires: FEI -> FBE (the
// crystal, FLL bypassed) -> PBE (the PLL locked, still bypassed) -> high-speed run -> PEE
// (the PLL drives the core). The dividers are set while the core still runs from the crystal,
// so no domain ever runs above its limit.
#include <cstdint>

#include "driver.h"
#include "regs.h"

namespace k66f {

namespace {

bool mcg_status(uint8_t mask, uint8_t value) {
    return (reg8(MCG_S) & mask) == value;
}

}  // namespace

void clock_init() {
    constexpr ClockPlan plan = kCarClock;

    // FEI -> FBE: start the crystal oscillator, then switch MCGOUTCLK to it.
    reg8(OSC_CR) = OSC_CR_ERCLKEN;
    reg8(MCG_C2) = MCG_C2_RANGE_VERY_HIGH | MCG_C2_EREFS;
    wait_until([] { return mcg_status(MCG_S_OSCINIT0, MCG_S_OSCINIT0); },
               "clock: the 12 MHz crystal did not start (MCG_S.OSCINIT0)");
    reg8(MCG_C1) = MCG_C1_CLKS_EXTERNAL | mcg_c1_frdiv(fll_frdiv_for(plan.crystal_hz));
    wait_until([] { return mcg_status(MCG_S_IREFST, 0); },
               "clock: the FLL did not leave the internal reference (MCG_S.IREFST)");
    wait_until([] { return mcg_status(MCG_S_CLKST_MASK, MCG_S_CLKST_EXTERNAL); },
               "clock: FBE, the crystal is not the clock source (MCG_S.CLKST)");

    // FBE -> PBE: the PLL from the crystal, locked before it is used.
    reg8(MCG_C5) = plan.pll.prdiv;
    reg8(MCG_C6) = static_cast<uint8_t>(MCG_C6_PLLS | plan.pll.vdiv);
    wait_until([] { return mcg_status(MCG_S_PLLST, MCG_S_PLLST); },
               "clock: PBE, the PLL is not selected (MCG_S.PLLST)");
    wait_until([] { return mcg_status(MCG_S_LOCK0, MCG_S_LOCK0); },
               "clock: PBE, the PLL did not lock (MCG_S.LOCK0)");

    // The dividers of the final clock, set while MCGOUTCLK is still the 12 MHz crystal.
    reg32(SIM_CLKDIV1) = plan.clkdiv1();

    // Above 120 MHz the core needs high-speed run, entered from normal run before the switch.
    if (plan.hsrun) {
        reg8(SMC_PMPROT) = SMC_PMPROT_AHSRUN;
        reg8(SMC_PMCTRL) = static_cast<uint8_t>((reg8(SMC_PMCTRL) & ~SMC_PMCTRL_RUNM_MASK) |
                                                SMC_PMCTRL_RUNM_HSRUN);
        wait_until([] { return reg8(SMC_PMSTAT) == SMC_PMSTAT_HSRUN; },
                   "clock: high-speed run not entered (SMC_PMSTAT)");
    }

    // PBE -> PEE: the PLL drives MCGOUTCLK.
    reg8(MCG_C1) = MCG_C1_CLKS_PLL | mcg_c1_frdiv(fll_frdiv_for(plan.crystal_hz));
    wait_until([] { return mcg_status(MCG_S_CLKST_MASK, MCG_S_CLKST_PLL); },
               "clock: PEE, the PLL is not the clock source (MCG_S.CLKST)");
}

}  // namespace k66f
