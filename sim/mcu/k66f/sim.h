// SIM, the system integration module (0x40047000): clock gates, clock dividers, options.
#pragma once

#include "register_table.h"

namespace k66f {

class Sim : public RegisterModel<Sim> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x40047000;
    explicit Sim(Soc& soc);

    bool gate_open(Gate gate) const {
        return gate.reg == 0 || (value(scgc_[gate.reg - 1]) >> gate.bit & 1u) != 0 ||
               // FTM2 has a second gate, SCGC3 bit 24: either opens it.
               (gate.reg == 6 && gate.bit == 26 && (value(scgc_[2]) >> 24 & 1u) != 0);
    }
    // The FlexBus clock only matters (and only has a limit) when the FlexBus is clocked.
    bool flexbus_clocked() const { return (value(scgc_[6]) & 1u) != 0; }
    // SIM_CLKDIV1 output dividers (divide by field + 1): core, bus, FlexBus, flash.
    uint32_t outdiv(unsigned n) const { return (value(clkdiv1_) >> (28 - 4 * (n - 1)) & 0xFu) + 1; }
    // SIM_SOPT4: the FTMs' external clock choice (FTMnCLKSEL), channel input sources, fault and
    // trigger sources.
    uint32_t sopt4() const { return value(sopt4_); }
    // SIM_SOPT1.OSC32KSEL, the source of ERCLK32K: 0 the system oscillator's 32 kHz output,
    // 1 reserved, 2 the RTC's 32.768 kHz oscillator, 3 the LPO (1 kHz).
    unsigned osc32ksel() const { return value(sopt1_) >> 18 & 0x3u; }

private:
    void clocks_written(unsigned, const Write& w);

    unsigned sopt1_;
    unsigned sopt4_;
    unsigned scgc_[7];
    unsigned clkdiv1_;
};

// The gates of the gated models (SIM_SCGCn bit).
namespace gates {
constexpr Gate kI2c2{1, 6};
constexpr Gate kI2c3{1, 7};
constexpr Gate kUart4{1, 10};
constexpr Gate kSpi2{3, 12};
constexpr Gate kFtm3{3, 25};
constexpr Gate kAdc1{3, 27};
constexpr Gate kI2c0{4, 6};
constexpr Gate kI2c1{4, 7};
constexpr Gate kUart0{4, 10};  // UART1-3: bits 11-13
constexpr Gate kLptmr{5, 0};
constexpr Gate kPortA{5, 9};  // PORTB-E: bits 10-13
constexpr Gate kDmamux{6, 1};
constexpr Gate kSpi0{6, 12};
constexpr Gate kSpi1{6, 13};
constexpr Gate kPdb{6, 22};
constexpr Gate kPit{6, 23};
constexpr Gate kFtm0{6, 24};
constexpr Gate kFtm1{6, 25};
constexpr Gate kFtm2{6, 26};  // SCGC3 bit 24 gates it too; either opens it
constexpr Gate kAdc0{6, 27};
constexpr Gate kRtc{6, 29};
constexpr Gate kDma{7, 1};
constexpr Gate kMpu{7, 2};
}  // namespace gates

}  // namespace k66f
