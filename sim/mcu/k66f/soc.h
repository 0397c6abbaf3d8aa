// The chip's models wired together: what one model needs of another (clock gates, clocks,
// pin ownership) goes through here, and the core reaches them through k66f::Chip.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "adc.h"
#include "cycle_counter.h"
#include "dmamux.h"
#include "edma.h"
#include "fmc.h"
#include "ftm.h"
#include "gpio.h"
#include "i2c.h"
#include "llwu.h"
#include "lptmr.h"
#include "mbed/PinNames.h"
#include "mcg.h"
#include "mpu.h"
#include "osc.h"
#include "pdb.h"
#include "pit.h"
#include "pmc.h"
#include "port.h"
#include "rcm.h"
#include "rtc.h"
#include "sim.h"
#include "smc.h"
#include "spi.h"
#include "uart.h"
#include "wdog.h"

namespace k66f {

// The clocks derived from MCGOUTCLK by SIM_CLKDIV1, in Hz.
struct Clocks {
    uint32_t mcgout = 0;
    uint32_t core = 0;
    uint32_t bus = 0;
    uint32_t flexbus = 0;
    uint32_t flash = 0;
    bool operator==(const Clocks& o) const {
        return mcgout == o.mcgout && core == o.core && bus == o.bus && flexbus == o.flexbus &&
               flash == o.flash;
    }
};

class Soc {
public:
    explicit Soc(mcu::ChipHost& host);

    mcu::ChipHost& host;

    Sim sim;
    Mcg mcg;
    Osc osc;
    Smc smc;
    Pmc pmc;
    Llwu llwu;
    Rcm rcm;
    Wdog wdog;
    Mpu mpu;
    Fmc fmc;
    std::array<std::unique_ptr<Port>, 5> port;
    Gpio gpio;
    Pit pit;
    std::array<std::unique_ptr<Adc>, 2> adc;
    std::array<std::unique_ptr<Uart>, 5> uart;
    std::array<std::unique_ptr<Ftm>, 4> ftm;
    Lptmr lptmr;
    Rtc rtc;
    Pdb pdb;
    Dmamux dmamux;
    Edma edma;
    std::array<std::unique_ptr<Dspi>, 3> spi;
    std::array<std::unique_ptr<I2c>, 4> i2c;

    // Every model, for the core's map.
    std::vector<mcu::Peripheral*> models;

    // ---- clocks ------------------------------------------------------------------------
    const Clocks& clocks() const { return clocks_; }
    // Bus clock cycles since power-on (PIT, WDOG, ADC and UART2-4 count these).
    const CycleCounter& bus_cycles() const { return bus_cycles_; }
    // MCGFFCLK cycles since power-on (an FTM's fixed-frequency clock).
    const CycleCounter& ffclk_cycles() const { return ffclk_cycles_; }
    // The MCG, SIM_CLKDIV1 or the run mode changed: recompute, check the limits of the run
    // mode, re-anchor the counters and tell the core.
    void clocks_changed();
    bool osc_requested() const { return osc.erclk_enabled(); }

    // ---- pins --------------------------------------------------------------------------
    // Recomputes who drives `pin` (GPIO output, a peripheral, nobody) and tells the host.
    void update_pin(PinName pin);
    // The level at `pin` changed, from the world or from the chip's own drive: the port's
    // flags, and the peripheral inputs muxed there (timer captures, counters).
    void level_changed(PinName pin, int level);
    // The level a peripheral's output signal muxed to `pin` with `mux` drives (an FTM
    // channel), or -1 when none drives it. kReleased: an open-drain output (an I2C line) lets
    // go of the pin, which its pull or the world takes high.
    static constexpr int kReleased = -2;
    int peripheral_output(PinName pin, unsigned mux) const;
    // ---- DMA requests --------------------------------------------------------------------
    // The request of DMAMUX source `source` (dma_source::) is now `asserted` (a level: high
    // while the peripheral wants service). Any model may call it; unchanged levels cost nothing.
    void dma_request(unsigned source, bool asserted) { dmamux.source_changed(source, asserted); }
    // The eDMA acknowledged, at `t`, the request of `source`: the end of the minor loop it
    // served. The sources whose flag only that acknowledge clears (FTM channels, PORTs, the
    // PDB) clear it; the others' requests end through the transfer's own accesses.
    void dma_done(unsigned source, mcu::Picos t);

    // The pin UART `n`'s TX is muxed to now (NC if none).
    PinName uart_tx_pin(unsigned n) const;

    // A character arrived on `rx`: the UART whose RX is muxed there receives it.
    void serial_receive(PinName rx, uint8_t value);
    // The watchdog is resetting the chip (the reset control module reports it next).
    void watchdog_reset() {
        rcm.watchdog_caused_next_reset();
        warm_reset_next_ = true;
    }
    // Is the reset in progress (or the last one) a power-on reset? The LPTMR and the RTC (in
    // the VBAT domain) keep their state through the others.
    bool power_on_reset() const { return power_on_reset_; }

    void reset();

private:
    enum class Drive : uint8_t { kUnknown, kLow, kHigh, kFloat, kPullDown, kPullUp };

    Clocks clocks_;
    uint8_t mode_ = 0;      // SMC_PMSTAT the clocks were last checked against
    bool flexbus_ = false;  // and whether the FlexBus was clocked
    CycleCounter bus_cycles_;
    CycleCounter ffclk_cycles_;
    std::array<Drive, kPortPinCount> drive_{};
    bool power_on_reset_ = true;
    bool warm_reset_next_ = false;
};

}  // namespace k66f
