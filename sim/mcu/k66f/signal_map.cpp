/*
 * Static tables pair a pin and its pin-mux value with the UART, LPTMR, FTM, SPI or I2C signal
 * selected there, and a further table maps ADC channels to pins. Lookups scan a table from the top
 * and return the first match, so a pin and mux pair must name one signal within its table. The
 * same pin can appear in several tables: PTD6 is SPI0 PCS3 at mux 2, UART0 RX at 3, FTM0 channel 6
 * at 4 and SPI1 SOUT at 7. The begin and end functions expose whole tables for walking every pin
 * option of a signal. Nothing here is mutable, so calls need no order and returned pointers stay
 * valid for the life of the program.
 */
#include "signal_map.h"

#include <iterator>

namespace k66f {

namespace {

// One signal may have several rows, one per pin option: UART0 TX is on PTA2, PTA14, PTB17 and
// PTD7. PTA1 and PTA2 select their UART at mux 2, the other rows at 3, so the mux cannot be
// assumed from the peripheral.
constexpr UartPin kUartPins[] = {
    {0, PTA1, 2, false},  {0, PTA2, 2, true},   {0, PTA14, 3, true},  {0, PTA15, 3, false},
    {0, PTB16, 3, false}, {0, PTB17, 3, true},  {0, PTD6, 3, false},  {0, PTD7, 3, true},
    {1, PTC3, 3, false},  {1, PTC4, 3, true},   {1, PTE0, 3, true},   {1, PTE1, 3, false},
    {2, PTD2, 3, false},  {2, PTD3, 3, true},   {2, PTE16, 3, true},  {2, PTE17, 3, false},
    {3, PTB10, 3, false}, {3, PTB11, 3, true},  {3, PTC16, 3, false}, {3, PTC17, 3, true},
    {3, PTE4, 3, true},   {3, PTE5, 3, false},  {4, PTC14, 3, false}, {4, PTC15, 3, true},
    {4, PTE24, 3, true},  {4, PTE25, 3, false},
};

// Unlike the other row types this one has no mux value and stays private to the file, because the
// ADC lookup goes from channel to pin and hands back the pin alone.
struct AdcInput {
    uint8_t adc;
    uint8_t channel;
    bool b;  // a "b" input of channels 4-7 (MUXSEL = 1); ignored for other channels
    PinName pin;
};

// A pin may feed both converters, as PTB0 does on channel 8 of each. ADC0 has only "b" rows for
// channels 4-7, while ADC1 has both sets, so its channel 4 is PTE0 or PTC8.
constexpr AdcInput kAdcInputs[] = {
    {0, 4, true, PTC2},    {0, 5, true, PTD1},    {0, 6, true, PTD5},    {0, 7, true, PTD6},
    {0, 8, false, PTB0},   {0, 9, false, PTB1},   {0, 10, false, PTA7},  {0, 11, false, PTA8},
    {0, 12, false, PTB2},  {0, 13, false, PTB3},  {0, 14, false, PTC0},  {0, 15, false, PTC1},
    {0, 17, false, PTE24}, {0, 18, false, PTE25}, {1, 4, false, PTE0},   {1, 5, false, PTE1},
    {1, 6, false, PTE2},   {1, 7, false, PTE3},   {1, 4, true, PTC8},    {1, 5, true, PTC9},
    {1, 6, true, PTC10},   {1, 7, true, PTC11},   {1, 8, false, PTB0},   {1, 9, false, PTB1},
    {1, 10, false, PTB4},  {1, 11, false, PTB5},  {1, 12, false, PTB6},  {1, 13, false, PTB7},
    {1, 14, false, PTB10}, {1, 15, false, PTB11}, {1, 17, false, PTA17},
};

// LPTMR0_ALT1 on PTA19 (ALT6), ALT2 on PTC5 (ALT3), ALT3 on PTE17 (ALT6).
constexpr LptmrPin kLptmrPins[] = {
    {1, PTA19, 6},
    {2, PTC5, 3},
    {3, PTE17, 6},
};

// FTM signals of the 144-pin package: FTM0 on PTA0-7 (ALT3), PTC1-4 and PTD4-7 (ALT4), PTC5
// (ALT7); FTM1 and FTM2 on PTA8-13, PTB0-1 and PTB18-19, with their quadrature phases at ALT6
// (PTA12-13: ALT7); FTM3 on PTD0-3 (ALT4), PTC8-11 (ALT3) and PTE5-12 (ALT6).
constexpr FtmPin kFtmPins[] = {
    {0, FtmSignal::kChannel, 5, PTA0, 3},  {0, FtmSignal::kChannel, 6, PTA1, 3},
    {0, FtmSignal::kChannel, 7, PTA2, 3},  {0, FtmSignal::kChannel, 0, PTA3, 3},
    {0, FtmSignal::kChannel, 1, PTA4, 3},  {0, FtmSignal::kChannel, 2, PTA5, 3},
    {0, FtmSignal::kChannel, 3, PTA6, 3},  {0, FtmSignal::kChannel, 4, PTA7, 3},
    {0, FtmSignal::kChannel, 0, PTC1, 4},  {0, FtmSignal::kChannel, 1, PTC2, 4},
    {0, FtmSignal::kChannel, 2, PTC3, 4},  {0, FtmSignal::kChannel, 3, PTC4, 4},
    {0, FtmSignal::kChannel, 2, PTC5, 7},  {0, FtmSignal::kChannel, 4, PTD4, 4},
    {0, FtmSignal::kChannel, 5, PTD5, 4},  {0, FtmSignal::kChannel, 6, PTD6, 4},
    {0, FtmSignal::kChannel, 7, PTD7, 4},  {1, FtmSignal::kChannel, 0, PTA8, 3},
    {1, FtmSignal::kChannel, 1, PTA9, 3},  {1, FtmSignal::kPhaseA, 0, PTA8, 6},
    {1, FtmSignal::kPhaseB, 0, PTA9, 6},   {1, FtmSignal::kChannel, 0, PTA12, 3},
    {1, FtmSignal::kChannel, 1, PTA13, 3}, {1, FtmSignal::kPhaseA, 0, PTA12, 7},
    {1, FtmSignal::kPhaseB, 0, PTA13, 7},  {1, FtmSignal::kChannel, 0, PTB0, 3},
    {1, FtmSignal::kChannel, 1, PTB1, 3},  {1, FtmSignal::kPhaseA, 0, PTB0, 6},
    {1, FtmSignal::kPhaseB, 0, PTB1, 6},   {2, FtmSignal::kChannel, 0, PTA10, 3},
    {2, FtmSignal::kChannel, 1, PTA11, 3}, {2, FtmSignal::kPhaseA, 0, PTA10, 6},
    {2, FtmSignal::kPhaseB, 0, PTA11, 6},  {2, FtmSignal::kChannel, 0, PTB18, 3},
    {2, FtmSignal::kChannel, 1, PTB19, 3}, {2, FtmSignal::kPhaseA, 0, PTB18, 6},
    {2, FtmSignal::kPhaseB, 0, PTB19, 6},  {3, FtmSignal::kChannel, 0, PTD0, 4},
    {3, FtmSignal::kChannel, 1, PTD1, 4},  {3, FtmSignal::kChannel, 2, PTD2, 4},
    {3, FtmSignal::kChannel, 3, PTD3, 4},  {3, FtmSignal::kChannel, 4, PTC8, 3},
    {3, FtmSignal::kChannel, 5, PTC9, 3},  {3, FtmSignal::kChannel, 6, PTC10, 3},
    {3, FtmSignal::kChannel, 7, PTC11, 3}, {3, FtmSignal::kChannel, 0, PTE5, 6},
    {3, FtmSignal::kChannel, 1, PTE6, 6},  {3, FtmSignal::kChannel, 2, PTE7, 6},
    {3, FtmSignal::kChannel, 3, PTE8, 6},  {3, FtmSignal::kChannel, 4, PTE9, 6},
    {3, FtmSignal::kChannel, 5, PTE10, 6}, {3, FtmSignal::kChannel, 6, PTE11, 6},
    {3, FtmSignal::kChannel, 7, PTE12, 6}, {0, FtmSignal::kClkin, 0, PTA18, 4},
    {0, FtmSignal::kClkin, 1, PTA19, 4},   {0, FtmSignal::kClkin, 0, PTB16, 4},
    {0, FtmSignal::kClkin, 1, PTB17, 4},
};

}  // namespace

// With uart_pins_end() this forms a half-open range, so callers need no row count and table rows
// can be added without touching them.
const UartPin* uart_pins_begin() {
    return std::begin(kUartPins);
}
// One past the last row: a bound to compare with, not to dereference.
const UartPin* uart_pins_end() {
    return std::end(kUartPins);
}

// The direction is part of the match, so an RX pin gives no result here: PTB17 at mux 3 yields 0,
// PTB16 at mux 3 yields -1.
int uart_tx_at(PinName pin, unsigned mux) {
    for (const UartPin& u : kUartPins) {
        if (u.pin == pin && u.mux == mux && u.tx) {
            return u.uart;
        }
    }
    // UART0 is a valid result, so failure needs a negative value and callers must not test the
    // result as a boolean.
    return -1;
}

// Mirror of uart_tx_at() over the same rows with the direction inverted; a given pin and mux
// therefore succeeds in at most one of the two.
int uart_rx_at(PinName pin, unsigned mux) {
    for (const UartPin& u : kUartPins) {
        if (u.pin == pin && u.mux == mux && !u.tx) {
            return u.uart;
        }
    }
    return -1;
}

// Searches by converter and channel, the reverse direction of the pin and mux lookups. ADC1
// channel 5 gives PTE1 with muxsel_b false and PTC9 with it true.
PinName adc_channel_pin(unsigned adc, unsigned channel, bool muxsel_b) {
    // Only these channels have two input sets. Elsewhere muxsel_b must be disregarded, or setting
    // it would hide rows such as ADC0 channel 8, which are stored with b false.
    const bool has_b = channel >= 4 && channel <= 7;
    for (const AdcInput& in : kAdcInputs) {
        if (in.adc == adc && in.channel == channel && (!has_b || in.b == muxsel_b)) {
            return in.pin;
        }
    }
    // Also reached for ADC0 channels 4-7 with muxsel_b false, since the table holds just their "b"
    // inputs.
    return NC;
}

// Results start at 1, as the table has no row for input 0; PTC5 at mux 3 gives 2.
int lptmr_alt_at(PinName pin, unsigned mux) {
    for (const LptmrPin& l : kLptmrPins) {
        if (l.pin == pin && l.mux == mux) {
            return l.alt;
        }
    }
    return -1;
}

// Inverse of lptmr_alt_at(). It relies on one row per input: a second pin option for the same alt
// would never be returned. An alt of 0 or above 3 falls through to nullptr.
const LptmrPin* lptmr_alt_pin(unsigned alt) {
    for (const LptmrPin& l : kLptmrPins) {
        if (l.alt == alt) {
            return &l;
        }
    }
    return nullptr;
}

}  // namespace k66f

namespace k66f {

namespace {

using S = SpiSignal;

// DSPI signals of the 144-pin package: SPI0 on PTA14-17, PTC0-7 and PTD0-6 (ALT2) and PCS5 on
// PTB23 (ALT3); SPI1 on PTB9-11 and PTB16-17 (ALT2), PTD4-7 (ALT7) and PTE0-6 (ALT2, with SIN
// and SOUT swapped on PTE1/PTE3 at ALT7); SPI2 on PTB20-23 and PTD11-15 (ALT2).
constexpr SpiPin kSpiPins[] = {
    {0, S::kPcs, 0, PTA14, 2}, {0, S::kSck, 0, PTA15, 2},  {0, S::kSout, 0, PTA16, 2},
    {0, S::kSin, 0, PTA17, 2}, {0, S::kPcs, 4, PTC0, 2},   {0, S::kPcs, 3, PTC1, 2},
    {0, S::kPcs, 2, PTC2, 2},  {0, S::kPcs, 1, PTC3, 2},   {0, S::kPcs, 0, PTC4, 2},
    {0, S::kSck, 0, PTC5, 2},  {0, S::kSout, 0, PTC6, 2},  {0, S::kSin, 0, PTC7, 2},
    {0, S::kPcs, 0, PTD0, 2},  {0, S::kSck, 0, PTD1, 2},   {0, S::kSout, 0, PTD2, 2},
    {0, S::kSin, 0, PTD3, 2},  {0, S::kPcs, 1, PTD4, 2},   {0, S::kPcs, 2, PTD5, 2},
    {0, S::kPcs, 3, PTD6, 2},  {0, S::kPcs, 5, PTB23, 3},  {1, S::kPcs, 1, PTB9, 2},
    {1, S::kPcs, 0, PTB10, 2}, {1, S::kSck, 0, PTB11, 2},  {1, S::kSout, 0, PTB16, 2},
    {1, S::kSin, 0, PTB17, 2}, {1, S::kPcs, 0, PTD4, 7},   {1, S::kSck, 0, PTD5, 7},
    {1, S::kSout, 0, PTD6, 7}, {1, S::kSin, 0, PTD7, 7},   {1, S::kPcs, 1, PTE0, 2},
    {1, S::kSout, 0, PTE1, 2}, {1, S::kSin, 0, PTE1, 7},   {1, S::kSck, 0, PTE2, 2},
    {1, S::kSin, 0, PTE3, 2},  {1, S::kSout, 0, PTE3, 7},  {1, S::kPcs, 0, PTE4, 2},
    {1, S::kPcs, 2, PTE5, 2},  {1, S::kPcs, 3, PTE6, 2},   {2, S::kPcs, 0, PTB20, 2},
    {2, S::kSck, 0, PTB21, 2}, {2, S::kSout, 0, PTB22, 2}, {2, S::kSin, 0, PTB23, 2},
    {2, S::kPcs, 0, PTD11, 2}, {2, S::kSck, 0, PTD12, 2},  {2, S::kSout, 0, PTD13, 2},
    {2, S::kSin, 0, PTD14, 2}, {2, S::kPcs, 1, PTD15, 2},
};

// I2C signals of the 144-pin package: I2C0 on PTB0-3 and PTD8-9 (ALT2), PTD2-3 (ALT7) and
// PTE24-25 (ALT5); I2C1 on PTC10-11 (ALT2) and PTE0-1 (ALT6); I2C2 on PTA11-14 (ALT5); I2C3
// on PTA1-2 (ALT4) and PTE10-11 (ALT2).
constexpr I2cPin kI2cPins[] = {
    {0, false, PTB0, 2},  {0, true, PTB1, 2},   {0, false, PTB2, 2},  {0, true, PTB3, 2},
    {0, false, PTD2, 7},  {0, true, PTD3, 7},   {0, false, PTD8, 2},  {0, true, PTD9, 2},
    {0, false, PTE24, 5}, {0, true, PTE25, 5},  {1, false, PTC10, 2}, {1, true, PTC11, 2},
    {1, true, PTE0, 6},   {1, false, PTE1, 6},  {2, true, PTA11, 5},  {2, false, PTA12, 5},
    {2, true, PTA13, 5},  {2, false, PTA14, 5}, {3, true, PTA1, 4},   {3, false, PTA2, 4},
    {3, true, PTE10, 2},  {3, false, PTE11, 2},
};

}  // namespace

// Chip selects have a row per PCS number and pin, so a walk for one must compare index as well as
// spi and signal.
const SpiPin* spi_pins_begin() {
    return std::begin(kSpiPins);
}
const SpiPin* spi_pins_end() {
    return std::end(kSpiPins);
}
// The mux decides more than whether SPI is selected: PTE1 is SPI1 SOUT at mux 2 but SIN at 7, and
// PTB23 is SPI2 SIN at 2 but SPI0 PCS5 at 3.
const SpiPin* spi_signal_at(PinName pin, unsigned mux) {
    for (const SpiPin& s : kSpiPins) {
        if (s.pin == pin && s.mux == mux) {
            return &s;
        }
    }
    return nullptr;
}

// SDA and SCL options are separate rows, and their order within a pair varies (I2C0 lists SCL
// first, I2C2 SDA), so read the sda flag rather than relying on position.
const I2cPin* i2c_pins_begin() {
    return std::begin(kI2cPins);
}
const I2cPin* i2c_pins_end() {
    return std::end(kI2cPins);
}
// Returns the row, not just a bus number, because the caller also needs to know which line it is:
// PTE0 at mux 6 is SDA of I2C1, PTE1 at mux 6 its SCL.
const I2cPin* i2c_signal_at(PinName pin, unsigned mux) {
    for (const I2cPin& s : kI2cPins) {
        if (s.pin == pin && s.mux == mux) {
            return &s;
        }
    }
    return nullptr;
}

// The range mixes channels, quadrature phases and clock inputs, so filter on signal before reading
// index as a channel number.
const FtmPin* ftm_pins_begin() {
    return std::begin(kFtmPins);
}
const FtmPin* ftm_pins_end() {
    return std::end(kFtmPins);
}

// Check signal before using ftm in the result. PTA18 at mux 4 returns a clock input row whose ftm
// is 0 only as a filler, whereas PTA8 gives FTM1 channel 0 at mux 3 and phase A at mux 6.
const FtmPin* ftm_signal_at(PinName pin, unsigned mux) {
    for (const FtmPin& f : kFtmPins) {
        if (f.pin == pin && f.mux == mux) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace k66f
