#include "sim.h"

#include <cstdio>

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kReadOnly = 0;
}  // namespace

Sim::Sim(Soc& soc) : RegisterModel(soc, "SIM", kBase, 0x2000) {
    // Offsets from 0x40047000: SOPT1 and its configuration sit alone in the first page, the
    // rest starts at 0x40048004.
    // SOPT1.OSC32KSEL chooses ERCLK32K, a clock the LPTMR may count.
    sopt1_ = add({0x0000, "SOPT1", 4, 0x80000000u, kAll, 0, nullptr, &Sim::clocks_written});
    add({0x0004, "SOPT1CFG", 4, 0, kAll});
    add({0x0008, "USBPHYCTL", 4, 0, kAll});
    add({0x1004, "SOPT2", 4, 0x00001000u, kAll});
    sopt4_ = add({0x100C, "SOPT4", 4, 0, kAll});
    add({0x1010, "SOPT5", 4, 0, kAll});
    const unsigned sopt7 = add({0x1018, "SOPT7", 4, 0, kAll});
    // ADCnALTTRGEN = 0 leaves the ADCs' hardware triggers to the PDB, the only source modelled.
    unmodelled(sopt7, 1u << 7, "ADC0ALTTRGEN", "ADC0 hardware triggers from ADC0TRGSEL");
    unmodelled(sopt7, 1u << 15, "ADC1ALTTRGEN", "ADC1 hardware triggers from ADC1TRGSEL");
    const unsigned sopt8 = add({0x101C, "SOPT8", 4, 0, kAll});
    // FTM0 and FTM3 channel outputs may leave as their exclusive OR with FTM1 channel 1: the
    // FTM model drives each channel's pin alone.
    static const char* const kOchSrc[16] = {
        "FTM0OCH0SRC", "FTM0OCH1SRC", "FTM0OCH2SRC", "FTM0OCH3SRC", "FTM0OCH4SRC", "FTM0OCH5SRC",
        "FTM0OCH6SRC", "FTM0OCH7SRC", "FTM3OCH0SRC", "FTM3OCH1SRC", "FTM3OCH2SRC", "FTM3OCH3SRC",
        "FTM3OCH4SRC", "FTM3OCH5SRC", "FTM3OCH6SRC", "FTM3OCH7SRC"};
    for (unsigned b = 0; b < 16; ++b) {
        unmodelled(sopt8, 1u << (16 + b), kOchSrc[b],
                   "an FTM channel output modulated by FTM1 channel 1");
    }
    add({0x1020, "SOPT9", 4, 0, kAll});
    // K6x family, subfamily 6, 144 pins.
    add({0x1024, "SDID", 4, 0x6600000Au, kReadOnly});
    const uint32_t scgc_reset[7] = {0x00000000u, 0x00000000u, 0x00000000u, 0xF0100030u,
                                    0x00040182u, 0x40000001u, 0x00000006u};
    for (unsigned i = 0; i < 6; ++i) {
        scgc_[i] = add({0x1028 + 4 * i, "SCGC" + std::to_string(i + 1), 4, scgc_reset[i], kAll});
    }
    // SCGC7 gates the FlexBus, whose clock has a limit only while it runs.
    scgc_[6] = add({0x1040, "SCGC7", 4, scgc_reset[6], kAll, 0, nullptr, &Sim::clocks_written});
    // At reset the core and bus run at the FLL's output, FlexBus and flash at half of it.
    clkdiv1_ =
        add({0x1044, "CLKDIV1", 4, 0x00110000u, 0xFFFF0000u, 0, nullptr, &Sim::clocks_written});
    add({0x1048, "CLKDIV2", 4, 0, 0x0000000Fu});
    // 2 MB program flash, no FlexNVM.
    add({0x104C, "FCFG1", 4, 0x0F000F00u, 0x0000000Fu});
    add({0x1050, "FCFG2", 4, 0x7F000000u, kReadOnly});
    // A fixed unique identifier, so runs are repeatable.
    add({0x1054, "UIDH", 4, 0x00000000u, kReadOnly});
    add({0x1058, "UIDMH", 4, 0x00000A66u, kReadOnly});
    add({0x105C, "UIDML", 4, 0x524F5649u, kReadOnly});
    add({0x1060, "UIDL", 4, 0x4B000001u, kReadOnly});
    add({0x1064, "CLKDIV3", 4, 0, 0x0000000Fu});
    add({0x1068, "CLKDIV4", 4, 0, 0x0000000Fu});
}

void Sim::clocks_written(unsigned, const Write&) {
    soc().clocks_changed();
}

}  // namespace k66f
