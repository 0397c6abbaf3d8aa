#include "sim.h"

#include <cstdio>

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kReadOnly = 0;
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"SOPT1", {{"USBREGEN", 31}, {"USBSSTBY", 30}, {"USBVSTBY", 29}, {"OSC32KSEL", 19, 18}, {"OSC32KOUT", 17, 16}, {"RAMSIZE", 15, 12}}},
    {"SOPT2", {{"SDHCSRC", 29, 28}, {"LPUARTSRC", 27, 26}, {"TPMSRC", 25, 24}, {"TIMESRC", 21, 20}, {"RMIISRC", 19}, {"USBSRC", 18},
               {"PLLFLLSEL", 17, 16}, {"TRACECLKSEL", 12}, {"FBSL", 9, 8}, {"CLKOUTSEL", 7, 5}, {"RTCCLKOUTSEL", 4}, {"USBREGEN", 1}, {"USBSLSRC", 0}}},
    {"SOPT4", {{"FTM3TRG1SRC", 31}, {"FTM3TRG0SRC", 30}, {"FTM0TRG1SRC", 29}, {"FTM0TRG0SRC", 28}, {"FTM3CLKSEL", 27}, {"FTM2CLKSEL", 26},
               {"FTM1CLKSEL", 25}, {"FTM0CLKSEL", 24}, {"FTM2CH1SRC", 22}, {"FTM2CH0SRC", 21, 20}, {"FTM1CH0SRC", 19, 18}, {"FTM3FLT0", 12},
               {"FTM2FLT0", 8}, {"FTM1FLT0", 4}, {"FTM0FLT3", 3}, {"FTM0FLT2", 2}, {"FTM0FLT1", 1}, {"FTM0FLT0", 0}}},
    {"SOPT5", {{"UART1RXSRC", 7, 6}, {"UART1TXSRC", 5, 4}, {"UART0RXSRC", 3, 2}, {"UART0TXSRC", 1, 0}}},
    {"SOPT7", {{"ADC1ALTTRGEN", 15}, {"ADC1PRETRGSEL", 12}, {"ADC1TRGSEL", 11, 8}, {"ADC0ALTTRGEN", 7}, {"ADC0PRETRGSEL", 4}, {"ADC0TRGSEL", 3, 0}}},
    {"SOPT8", {{"FTM3OCH7SRC", 31}, {"FTM3OCH6SRC", 30}, {"FTM3OCH5SRC", 29}, {"FTM3OCH4SRC", 28}, {"FTM3OCH3SRC", 27}, {"FTM3OCH2SRC", 26},
               {"FTM3OCH1SRC", 25}, {"FTM3OCH0SRC", 24}, {"FTM0OCH7SRC", 23}, {"FTM0OCH6SRC", 22}, {"FTM0OCH5SRC", 21}, {"FTM0OCH4SRC", 20},
               {"FTM0OCH3SRC", 19}, {"FTM0OCH2SRC", 18}, {"FTM0OCH1SRC", 17}, {"FTM0OCH0SRC", 16}, {"FTM3SYNCBIT", 3}, {"FTM2SYNCBIT", 2},
               {"FTM1SYNCBIT", 1}, {"FTM0SYNCBIT", 0}}},
    {"SCGC1", {{"UART4", 10}, {"I2C3", 7}, {"I2C2", 6}}},
    {"SCGC2", {{"DAC1", 13}, {"DAC0", 12}, {"TPM2", 10}, {"TPM1", 9}, {"LPUART0", 4}, {"ENET", 0}}},
    {"SCGC3", {{"ADC1", 27}, {"FTM3", 25}, {"FTM2", 24}, {"SDHC", 17}, {"SPI2", 12}, {"FLEXCAN1", 4}, {"USBHSDCD", 3}, {"USBHSPHY", 2},
               {"USBHS", 1}, {"RNGA", 0}}},
    {"SCGC4", {{"VREF", 20}, {"CMP", 19}, {"USBOTG", 18}, {"UART3", 13}, {"UART2", 12}, {"UART1", 11}, {"UART0", 10}, {"I2C1", 7},
               {"I2C0", 6}, {"CMT", 2}, {"EWM", 1}}},
    {"SCGC5", {{"PORTE", 13}, {"PORTD", 12}, {"PORTC", 11}, {"PORTB", 10}, {"PORTA", 9}, {"TSI", 5}, {"LPTMR", 0}}},
    {"SCGC6", {{"DAC0", 31}, {"RTC", 29}, {"ADC0", 27}, {"FTM2", 26}, {"FTM1", 25}, {"FTM0", 24}, {"PIT", 23}, {"PDB", 22}, {"USBDCD", 21},
               {"CRC", 18}, {"I2S", 15}, {"SPI1", 13}, {"SPI0", 12}, {"RNGA", 9}, {"FLEXCAN0", 4}, {"DMAMUX", 1}, {"FTF", 0}}},
    {"SCGC7", {{"SDRAMC", 3}, {"MPU", 2}, {"DMA", 1}, {"FLEXBUS", 0}}},
    {"CLKDIV1", {{"OUTDIV1", 31, 28}, {"OUTDIV2", 27, 24}, {"OUTDIV3", 23, 20}, {"OUTDIV4", 19, 16}}},
    {"CLKDIV2", {{"USBDIV", 3, 1}, {"USBFRAC", 0}}},
    {"FCFG1", {{"NVMSIZE", 31, 28}, {"PFSIZE", 27, 24}, {"EESIZE", 19, 16}, {"DEPART", 11, 8}, {"FLASHDOZE", 1}, {"FLASHDIS", 0}}},
    {"CLKDIV3", {{"PLLFLLDIV", 3, 1}, {"PLLFLLFRAC", 0}}},
    {"CLKDIV4", {{"TRACEDIV", 3, 1}, {"TRACEFRAC", 0}}},
};
// clang-format on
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
    name_fields(kFields);
}

void Sim::clocks_written(unsigned, const Write&) {
    soc().clocks_changed();
}

}  // namespace k66f
