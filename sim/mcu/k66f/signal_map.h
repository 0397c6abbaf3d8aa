// Which pin carries which peripheral signal on the K66F in its 144-pin package (the signal
// multiplexing table of the reference manual), for the signals the models drive or sample.
#pragma once

#include <cstdint>

#include "mbed/PinNames.h"

namespace k66f {

struct UartPin {
    uint8_t uart;
    PinName pin;
    uint8_t mux;  // PORT_PCR.MUX that selects the signal
    bool tx;      // TX (else RX)
};

// Every UART0-4 TX/RX pin option.
const UartPin* uart_pins_begin();
const UartPin* uart_pins_end();

// The UART TX signal at `pin` with `mux`, or -1.
int uart_tx_at(PinName pin, unsigned mux);
// The UART whose RX is at `pin` with `mux`, or -1.
int uart_rx_at(PinName pin, unsigned mux);

// The pin behind single-ended ADC input `channel` (0-23) of ADC `adc`, with CFG2.MUXSEL
// choosing the "b" inputs of channels 4-7; NC for the dedicated analog pins and unbonded
// inputs.
PinName adc_channel_pin(unsigned adc, unsigned channel, bool muxsel_b);

// ---- LPTMR0 ------------------------------------------------------------------------------
// The pulse counter inputs LPTMR0_ALT1-3 (CSR.TPS 1-3; TPS 0 is CMP0's output, inside the chip).

struct LptmrPin {
    uint8_t alt;  // n of LPTMR0_ALTn
    PinName pin;
    uint8_t mux;
};

// The LPTMR0_ALTn input at `pin` with `mux` (1-3), or -1.
int lptmr_alt_at(PinName pin, unsigned mux);
// The pin option of LPTMR0_ALTn (the 144-pin package has one each), or nullptr.
const LptmrPin* lptmr_alt_pin(unsigned alt);

}  // namespace k66f

namespace k66f {

// ---- DSPI0-2 -----------------------------------------------------------------------------
// The serial peripheral interfaces' clock, data and chip selects (PCS0 is also the slave
// select SS of a DSPI in slave mode).

enum class SpiSignal : uint8_t { kSck, kSout, kSin, kPcs };

struct SpiPin {
    uint8_t spi;
    SpiSignal signal;
    uint8_t index;  // n of PCSn (0 for the others)
    PinName pin;
    uint8_t mux;
};

const SpiPin* spi_pins_begin();
const SpiPin* spi_pins_end();
// The DSPI signal at `pin` with `mux`, or nullptr.
const SpiPin* spi_signal_at(PinName pin, unsigned mux);

// ---- I2C0-3 ------------------------------------------------------------------------------

struct I2cPin {
    uint8_t i2c;
    bool sda;  // SDA (else SCL)
    PinName pin;
    uint8_t mux;
};

const I2cPin* i2c_pins_begin();
const I2cPin* i2c_pins_end();
// The I2C signal at `pin` with `mux`, or nullptr.
const I2cPin* i2c_signal_at(PinName pin, unsigned mux);

// ---- FTM0-FTM3 ---------------------------------------------------------------------------
// The FlexTimers' channel pins (outputs, and inputs for input capture), the quadrature
// decoder's phase inputs of FTM1 and FTM2, and the two external clock inputs FTM_CLKIN0/1
// (shared by the four FTMs; SIM_SOPT4.FTMnCLKSEL chooses one for each).

enum class FtmSignal : uint8_t { kChannel, kPhaseA, kPhaseB, kClkin };

struct FtmPin {
    uint8_t ftm;  // 0-3 (unused for FTM_CLKINn)
    FtmSignal signal;
    uint8_t index;  // channel, or n of FTM_CLKINn
    PinName pin;
    uint8_t mux;
};

const FtmPin* ftm_pins_begin();
const FtmPin* ftm_pins_end();
// The FTM signal at `pin` with `mux`, or nullptr.
const FtmPin* ftm_signal_at(PinName pin, unsigned mux);

}  // namespace k66f
