// The car's clock plan, as arithmetic the compiler checks and a host test runs: which PLL
// divider and multiplier turn the board's 12 MHz crystal into the core clock, and which
// SIM_CLKDIV1 dividers keep the bus, FlexBus and flash clocks inside their limits.
//
// No registers here: clock.cpp programs what this file computes.
#pragma once

#include <cstdint>

namespace k66f {

// Limits of the clock domains in high-speed run (the chip's data sheet): core and system
// 180 MHz, bus 60 MHz, FlexBus 60 MHz, flash 28 MHz.
struct ClockLimits {
    uint32_t core_hz;
    uint32_t bus_hz;
    uint32_t flexbus_hz;
    uint32_t flash_hz;
};
constexpr ClockLimits kHsrunLimits{180000000u, 60000000u, 60000000u, 28000000u};
// Normal run tops at 120 MHz core; the other domains keep the same limits.
constexpr ClockLimits kRunLimits{120000000u, 60000000u, 60000000u, 28000000u};

// The K66's PLL: reference = crystal / (PRDIV + 1), which must lie in 8-16 MHz; VCO =
// reference x (VDIV + 16), VDIV 0-31; MCGPLLCLK = VCO / 2.
constexpr uint32_t kPllRefMinHz = 8000000u;
constexpr uint32_t kPllRefMaxHz = 16000000u;
constexpr uint32_t kVdivBase = 16;
constexpr uint32_t kVdivMax = 31;
constexpr uint32_t kPrdivMax = 7;

struct PllSetting {
    bool ok;
    uint8_t prdiv;  // MCG_C5.PRDIV
    uint8_t vdiv;   // MCG_C6.VDIV
};

// The first PRDIV (smallest divider) whose reference is in range and whose multiplier gives
// exactly `pll_hz`; not ok when no setting does.
constexpr PllSetting pll_setting(uint32_t crystal_hz, uint32_t pll_hz) {
    for (uint32_t prdiv = 0; prdiv <= kPrdivMax; ++prdiv) {
        const uint32_t ref = crystal_hz / (prdiv + 1);
        if (crystal_hz % (prdiv + 1) != 0 || ref < kPllRefMinHz || ref > kPllRefMaxHz) {
            continue;
        }
        const uint64_t vco = 2ull * pll_hz;
        if (vco % ref != 0) {
            continue;
        }
        const uint64_t multiplier = vco / ref;
        if (multiplier >= kVdivBase && multiplier <= kVdivBase + kVdivMax) {
            return {true, static_cast<uint8_t>(prdiv),
                    static_cast<uint8_t>(multiplier - kVdivBase)};
        }
    }
    return {false, 0, 0};
}

constexpr uint32_t pll_output_hz(uint32_t crystal_hz, PllSetting pll) {
    return static_cast<uint32_t>(static_cast<uint64_t>(crystal_hz) / (pll.prdiv + 1u) *
                                 (pll.vdiv + kVdivBase) / 2u);
}

// The SIM_CLKDIV1 field (divide by field + 1) giving the fastest clock not above `limit_hz`.
constexpr uint32_t outdiv_for(uint32_t source_hz, uint32_t limit_hz) {
    return (source_hz + limit_hz - 1) / limit_hz - 1;
}

struct ClockPlan {
    uint32_t crystal_hz;
    PllSetting pll;
    uint32_t mcgout_hz;
    uint32_t outdiv1, outdiv2, outdiv3, outdiv4;
    bool hsrun;  // the core runs above normal run's 120 MHz

    constexpr uint32_t core_hz() const { return mcgout_hz / (outdiv1 + 1); }
    constexpr uint32_t bus_hz() const { return mcgout_hz / (outdiv2 + 1); }
    constexpr uint32_t flexbus_hz() const { return mcgout_hz / (outdiv3 + 1); }
    constexpr uint32_t flash_hz() const { return mcgout_hz / (outdiv4 + 1); }
    constexpr uint32_t clkdiv1() const {
        return outdiv1 << 28 | outdiv2 << 24 | outdiv3 << 20 | outdiv4 << 16;
    }
    // Every field fits and every clock is inside its limit.
    constexpr bool valid() const {
        const ClockLimits limits = hsrun ? kHsrunLimits : kRunLimits;
        return pll.ok && outdiv1 <= 15 && outdiv2 <= 15 && outdiv3 <= 15 && outdiv4 <= 15 &&
               core_hz() <= limits.core_hz && bus_hz() <= limits.bus_hz &&
               flexbus_hz() <= limits.flexbus_hz && flash_hz() <= limits.flash_hz &&
               bus_hz() <= core_hz() && flash_hz() <= bus_hz();
    }
};

// The core at `core_hz` straight from the PLL (OUTDIV1 = 0), the other domains as fast as
// their limits allow.
constexpr ClockPlan clock_plan(uint32_t crystal_hz, uint32_t core_hz) {
    const bool hsrun = core_hz > kRunLimits.core_hz;
    const ClockLimits limits = hsrun ? kHsrunLimits : kRunLimits;
    const PllSetting pll = pll_setting(crystal_hz, core_hz);
    const uint32_t out = pll.ok ? pll_output_hz(crystal_hz, pll) : core_hz;
    return ClockPlan{crystal_hz,
                     pll,
                     out,
                     0,
                     outdiv_for(out, limits.bus_hz),
                     outdiv_for(out, limits.flexbus_hz),
                     outdiv_for(out, limits.flash_hz),
                     hsrun};
}

// The FLL's reference divider while the MCG passes through FBE: with RANGE != 0, FRDIV
// divides by 32 << FRDIV for FRDIV 0-5 (then 1280, 1536). The FLL wants 31.25-39.0625 kHz;
// no divider gives that from 12 MHz (384 would), so take the first below the range, which
// keeps the unused FLL's output under its nominal frequency instead of above it.
constexpr uint8_t fll_frdiv_for(uint32_t crystal_hz) {
    for (uint8_t frdiv = 0; frdiv <= 5; ++frdiv) {
        if (crystal_hz / (32u << frdiv) <= 39062u) {
            return frdiv;
        }
    }
    return 7;
}

// The car's board: 12 MHz crystal on OSC0; the core at 180 MHz in high-speed run.
constexpr uint32_t kCrystalHz = 12000000u;
constexpr ClockPlan kCarClock = clock_plan(kCrystalHz, 180000000u);
static_assert(kCarClock.valid(), "the car's clock plan breaks a limit");
static_assert(kCarClock.core_hz() == 180000000u && kCarClock.bus_hz() == 60000000u,
              "the drivers' timing assumes a 180 MHz core and a 60 MHz bus");

// The reset clock (FLL engaged internal, FEI): 32768 Hz x 640, core and bus alike.
constexpr uint32_t kResetCoreHz = 20971520u;

}  // namespace k66f
