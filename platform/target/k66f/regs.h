// The K66F's registers that this backend touches, each named once with its reference-manual
// name (module_register, and module_register_field for bits). Addresses and bits come from the
// chip's reference manual (MK66FN2M0VMD18); what our hardware notes do not state is marked
// where it is named.
//
// Nothing but names and addresses here: the drivers (clock.cpp, pins.cpp, pit.cpp, adc.cpp,
// uart.cpp, fatal.cpp) do the accesses through reg8/reg16/reg32.
#pragma once

#include <cstdint>

namespace k66f {

inline volatile uint8_t& reg8(uint32_t address) {
    return *reinterpret_cast<volatile uint8_t*>(address);
}
inline volatile uint16_t& reg16(uint32_t address) {
    return *reinterpret_cast<volatile uint16_t*>(address);
}
inline volatile uint32_t& reg32(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// ---- WDOG: the watchdog, running from reset (16-bit registers) -------------------------------
constexpr uint32_t WDOG_STCTRLH = 0x40052000;
constexpr uint32_t WDOG_UNLOCK = 0x4005200E;
constexpr uint16_t WDOG_UNLOCK_KEY1 = 0xC520;
constexpr uint16_t WDOG_UNLOCK_KEY2 = 0xD928;
// WDOGEN cleared; ALLOWUPDATE and the reset defaults of the other bits kept.
constexpr uint16_t WDOG_STCTRLH_DISABLED = 0x01D2;

// ---- SIM: clock gates and clock dividers ------------------------------------------------------
constexpr uint32_t SIM_SCGC1 = 0x40048028;  // bit 10: UART4
constexpr uint32_t SIM_SCGC3 = 0x40048030;  // bit 27: ADC1
constexpr uint32_t SIM_SCGC4 = 0x40048034;  // bits 10-13: UART0-3
constexpr uint32_t SIM_SCGC5 = 0x40048038;  // bits 9-13: PORTA-E
constexpr uint32_t SIM_SCGC6 = 0x4004803C;  // bit 23: PIT, bit 27: ADC0
constexpr uint32_t SIM_CLKDIV1 = 0x40048044;
constexpr uint32_t SIM_SCGC1_UART4 = 1u << 10;
constexpr uint32_t SIM_SCGC3_ADC1 = 1u << 27;
constexpr uint32_t SIM_SCGC4_UART0 = 1u << 10;  // UART1-3 follow at bits 11-13
constexpr uint32_t SIM_SCGC5_PORTA = 1u << 9;   // PORTB-E follow at bits 10-13
constexpr uint32_t SIM_SCGC6_PIT = 1u << 23;
constexpr uint32_t SIM_SCGC6_ADC0 = 1u << 27;
// SIM_CLKDIV1: OUTDIV1 (core) 31:28, OUTDIV2 (bus) 27:24, OUTDIV3 (FlexBus) 23:20, OUTDIV4
// (flash) 19:16; each divides MCGOUTCLK by the field + 1.

// ---- OSC0: the 12 MHz crystal's oscillator -----------------------------------------------------
// Not in our notes: OSC_CR at 0x40065000, ERCLKEN bit 7 gates OSCERCLK to the peripherals; the
// load capacitors (SCxP) stay off, the board carries its own.
constexpr uint32_t OSC_CR = 0x40065000;
constexpr uint8_t OSC_CR_ERCLKEN = 1u << 7;

// ---- MCG: the clock generator (8-bit registers) ----------------------------------------------
constexpr uint32_t MCG_C1 = 0x40064000;
constexpr uint32_t MCG_C2 = 0x40064001;
constexpr uint32_t MCG_C5 = 0x40064004;
constexpr uint32_t MCG_C6 = 0x40064005;
constexpr uint32_t MCG_S = 0x40064006;
// MCG_C1: CLKS 7:6 (0 FLL/PLL, 1 internal, 2 external reference), FRDIV 5:3, IREFS bit 2.
constexpr uint8_t MCG_C1_CLKS_EXTERNAL = 2u << 6;
constexpr uint8_t MCG_C1_CLKS_PLL = 0u << 6;
constexpr uint8_t mcg_c1_frdiv(uint8_t frdiv) {
    return static_cast<uint8_t>((frdiv & 7u) << 3);
}
// MCG_C2: RANGE 5:4 (2: very high frequency, 8-32 MHz crystals; not in our notes), EREFS bit 2
// (1: crystal oscillator requested), HGO bit 3 left 0 (low-power oscillator).
constexpr uint8_t MCG_C2_RANGE_VERY_HIGH = 2u << 4;
constexpr uint8_t MCG_C2_EREFS = 1u << 2;
// MCG_C5: PRDIV 2:0 divides the PLL reference by PRDIV + 1 (K66: 8-16 MHz after division).
// MCG_C6: PLLS bit 6 selects the PLL, VDIV 4:0 multiplies by VDIV + 16; MCGPLLCLK is the
// VCO / 2 on this chip (not in our notes: the K66's PLL has a divide-by-two output).
constexpr uint8_t MCG_C6_PLLS = 1u << 6;
// MCG_S: LOCK0 bit 6, PLLST bit 5, IREFST bit 4, CLKST 3:2 (2 external, 3 PLL), OSCINIT0 bit 1.
constexpr uint8_t MCG_S_LOCK0 = 1u << 6;
constexpr uint8_t MCG_S_PLLST = 1u << 5;
constexpr uint8_t MCG_S_IREFST = 1u << 4;
constexpr uint8_t MCG_S_CLKST_MASK = 3u << 2;
constexpr uint8_t MCG_S_CLKST_EXTERNAL = 2u << 2;
constexpr uint8_t MCG_S_CLKST_PLL = 3u << 2;
constexpr uint8_t MCG_S_OSCINIT0 = 1u << 1;

// ---- SMC: power modes (8-bit registers) --------------------------------------------------------
constexpr uint32_t SMC_PMPROT = 0x4007E000;
constexpr uint32_t SMC_PMCTRL = 0x4007E001;
constexpr uint32_t SMC_PMSTAT = 0x4007E003;
constexpr uint8_t SMC_PMPROT_AHSRUN = 1u << 7;  // write-once after reset
constexpr uint8_t SMC_PMCTRL_RUNM_MASK = 3u << 5;
constexpr uint8_t SMC_PMCTRL_RUNM_HSRUN = 3u << 5;
constexpr uint8_t SMC_PMSTAT_HSRUN = 0x80;

// ---- PORTA-E: pin control --------------------------------------------------------------------
constexpr uint32_t PORTA_BASE = 0x40049000;  // PORTB-E follow every 0x1000
constexpr uint32_t PORT_STRIDE = 0x1000;
constexpr uint32_t PORT_ISFR = 0xA0;  // offset in a port
constexpr uint32_t PORT_PCR_MUX_MASK = 7u << 8;
constexpr uint32_t PORT_PCR_MUX_SHIFT = 8;
constexpr uint32_t PORT_PCR_PE = 1u << 1;
constexpr uint32_t PORT_PCR_PS = 1u << 0;
constexpr uint32_t PORT_PCR_IRQC_MASK = 0xFu << 16;
constexpr uint32_t PORT_PCR_IRQC_RISING_EDGE = 9u << 16;
constexpr uint32_t PORT_PCR_IRQC_FALLING_EDGE = 10u << 16;
constexpr uint32_t PORT_PCR_IRQC_EITHER_EDGE = 11u << 16;
constexpr uint32_t PORT_PCR_ISF = 1u << 24;
constexpr uint32_t port_pcr(uint32_t port, uint32_t pin) {
    return PORTA_BASE + PORT_STRIDE * port + 4 * pin;
}

// ---- GPIOA-E ----------------------------------------------------------------------------------
constexpr uint32_t GPIOA_BASE = 0x400FF000;  // GPIOB-E follow every 0x40
constexpr uint32_t GPIO_STRIDE = 0x40;
constexpr uint32_t GPIO_PSOR = 0x04;
constexpr uint32_t GPIO_PCOR = 0x08;
constexpr uint32_t GPIO_PTOR = 0x0C;
constexpr uint32_t GPIO_PDIR = 0x10;
constexpr uint32_t GPIO_PDDR = 0x14;
constexpr uint32_t gpio_base(uint32_t port) {
    return GPIOA_BASE + GPIO_STRIDE * port;
}

// ---- PIT: periodic interrupt timer, on the bus clock ----------------------------------------
constexpr uint32_t PIT_MCR = 0x40037000;
constexpr uint32_t PIT_LTMR64H = 0x400370E0;  // reading it latches PIT_LTMR64L
constexpr uint32_t PIT_LTMR64L = 0x400370E4;
constexpr uint32_t pit_ldval(uint32_t channel) {
    return 0x40037100 + 0x10 * channel;
}
constexpr uint32_t pit_tctrl(uint32_t channel) {
    return 0x40037108 + 0x10 * channel;
}
constexpr uint32_t pit_tflg(uint32_t channel) {
    return 0x4003710C + 0x10 * channel;
}
constexpr uint32_t PIT_TCTRL_TEN = 1u << 0;
constexpr uint32_t PIT_TCTRL_TIE = 1u << 1;
constexpr uint32_t PIT_TCTRL_CHN = 1u << 2;
constexpr uint32_t PIT_TFLG_TIF = 1u << 0;

// ---- ADC0, ADC1: 16-bit SAR converters (offsets from the instance's base) -------------------
constexpr uint32_t ADC0_BASE = 0x4003B000;
constexpr uint32_t ADC1_BASE = 0x400BB000;
constexpr uint32_t ADC_SC1A = 0x00;
constexpr uint32_t ADC_CFG1 = 0x08;
constexpr uint32_t ADC_CFG2 = 0x0C;
constexpr uint32_t ADC_RA = 0x10;
constexpr uint32_t ADC_SC3 = 0x24;
// Not in our notes: the calibration results and the gains they set. PG at 0x2C and MG at 0x30;
// the plus-side results CLPS 0x38, CLP4 0x3C, CLP3 0x40, CLP2 0x44, CLP1 0x48, CLP0 0x4C; the
// minus-side ones CLMS 0x58, CLM4 0x5C, CLM3 0x60, CLM2 0x64, CLM1 0x68, CLM0 0x6C.
constexpr uint32_t ADC_PG = 0x2C;
constexpr uint32_t ADC_MG = 0x30;
constexpr uint32_t ADC_CLPS = 0x38;
constexpr uint32_t ADC_CLMS = 0x58;
constexpr uint32_t ADC_SC1_COCO = 1u << 7;
constexpr uint32_t ADC_SC1_ADCH_OFF = 0x1F;
// ADC_CFG1: ADIV 6:5 (divide by 1, 2, 4, 8), ADLSMP bit 4 (long sample), MODE 3:2 (3: 16-bit
// single-ended), ADICLK 1:0 (0 bus clock, 1 bus clock / 2).
constexpr uint32_t ADC_CFG1_ADLSMP = 1u << 4;
constexpr uint32_t ADC_CFG1_MODE_16BIT = 3u << 2;
constexpr uint32_t adc_cfg1_adiv(uint32_t adiv) {
    return (adiv & 3u) << 5;
}
constexpr uint32_t adc_cfg1_adiclk(uint32_t adiclk) {
    return adiclk & 3u;
}
// ADC_CFG2: MUXSEL bit 4 ("b" channels), ADLSTS 1:0 (long-sample extra ADC clocks, not in our
// notes: 0 -> 20, 1 -> 12, 2 -> 6, 3 -> 2).
constexpr uint32_t ADC_CFG2_MUXSEL_B = 1u << 4;
constexpr uint32_t adc_cfg2_adlsts(uint32_t adlsts) {
    return adlsts & 3u;
}
// ADC_SC3: CAL bit 7, CALF bit 6, AVGE bit 2, AVGS 1:0 (4, 8, 16, 32 samples).
constexpr uint32_t ADC_SC3_CAL = 1u << 7;
constexpr uint32_t ADC_SC3_CALF = 1u << 6;
constexpr uint32_t ADC_SC3_AVGE = 1u << 2;
constexpr uint32_t adc_sc3_avgs(uint32_t avgs) {
    return avgs & 3u;
}

// ---- UART0-4 (8-bit registers, offsets from the instance's base) ---------------------------
constexpr uint32_t UART0_BASE = 0x4006A000;  // UART1-3 follow every 0x1000
constexpr uint32_t UART4_BASE = 0x400EA000;
constexpr uint32_t UART_BDH = 0x0;  // SBR 12:8 in bits 4:0; the divisor latches on the BDL write
constexpr uint32_t UART_BDL = 0x1;
constexpr uint32_t UART_C1 = 0x2;  // 0: 8 data bits, no parity
constexpr uint32_t UART_C2 = 0x3;
constexpr uint32_t UART_S1 = 0x4;
constexpr uint32_t UART_D = 0x7;
constexpr uint32_t UART_C4 = 0xA;  // BRFA 4:0
constexpr uint8_t UART_C2_RE = 1u << 2;
constexpr uint8_t UART_C2_TE = 1u << 3;
constexpr uint8_t UART_S1_TC = 1u << 6;
constexpr uint8_t UART_S1_TDRE = 1u << 7;
constexpr uint8_t UART_C4_BRFA_MASK = 0x1F;

// ---- NVIC -----------------------------------------------------------------------------------
constexpr uint32_t NVIC_ISER0 = 0xE000E100;
constexpr uint32_t NVIC_ISPR0 = 0xE000E200;
constexpr uint32_t IRQ_PIT2 = 50;
constexpr uint32_t IRQ_PORTA = 59;  // PORTB-E: 60-63

inline void nvic_enable(uint32_t irq) {
    reg32(NVIC_ISER0 + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvic_pend(uint32_t irq) {
    reg32(NVIC_ISPR0 + 4 * (irq / 32)) = 1u << (irq % 32);
}

}  // namespace k66f
