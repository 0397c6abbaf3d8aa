/*
 * Owns the chip's models and settles what concerns several of them at once: the clock tree, who
 * drives each pin, and where DMA acknowledges and received characters go. A model whose registers
 * affect clocks or pins calls clocks_changed() or update_pin(); both recompute the result from the
 * models' current state, compare it with a cached copy and tell the host only about a difference.
 * Level changes, DMA acknowledges and serial input go the other way, looked up by pin mux or
 * source number and handed to the model concerned. reset() invalidates the caches after resetting
 * the models, so that everything is worked out and reported afresh.
 */
#include "soc.h"

#include <cstdio>

#include "signal_map.h"

namespace k66f {

namespace {

// Clock limits of each run mode (datasheet, MK66FN2M0VMD18).
struct Limits {
    const char* mode;
    uint32_t core, bus, flexbus, flash;
};
constexpr Limits kRunLimits{"RUN", 120000000, 60000000, 50000000, 25000000};
constexpr Limits kHsrunLimits{"HSRUN", 180000000, 60000000, 60000000, 28000000};
constexpr Limits kVlprLimits{"VLPR", 4000000, 4000000, 4000000, 1000000};

std::string mhz(uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f MHz", hz / 1e6);
    return text;
}

std::string over_limit(const char* clock, uint32_t hz, uint32_t limit, const char* mode) {
    return std::string(clock) + " clock " + mhz(hz) + " is above the " + mhz(limit) +
           " allowed in " + mode + " mode";
}

}  // namespace

// Members are built in the order the class declares them, and each receives a Soc that is still
// incomplete: the pointer arrays are filled only in the body below, and clocks_ and drive_ come
// after the models. A model's constructor must not use any of these.
Soc::Soc(mcu::ChipHost& h)
    : host(h),
      sim(*this),
      mcg(*this),
      osc(*this),
      smc(*this),
      pmc(*this),
      llwu(*this),
      rcm(*this),
      wdog(*this),
      mpu(*this),
      fmc(*this),
      gpio(*this),
      pit(*this),
      lptmr(*this),
      rtc(*this),
      pdb(*this),
      dmamux(*this),
      edma(*this) {
    for (unsigned p = 0; p < 5; ++p) {
        port[p] = std::make_unique<Port>(*this, p);
        uart[p] = std::make_unique<Uart>(*this, p);
    }
    adc[0] = std::make_unique<Adc>(*this, 0);
    adc[1] = std::make_unique<Adc>(*this, 1);
    for (unsigned n = 0; n < 4; ++n) {
        ftm[n] = std::make_unique<Ftm>(*this, n);
    }
    // The order here is also the order in which reset() resets the models.
    models = {&sim, &mcg,  &osc, &smc,   &pmc, &llwu, &rcm,    &wdog, &mpu,
              &fmc, &gpio, &pit, &lptmr, &rtc, &pdb,  &dmamux, &edma};
    for (auto& p : port) {
        models.push_back(p.get());
    }
    for (auto& a : adc) {
        models.push_back(a.get());
    }
    for (auto& u : uart) {
        models.push_back(u.get());
    }
    for (auto& f : ftm) {
        models.push_back(f.get());
    }
    for (unsigned n = 0; n < 3; ++n) {
        spi[n] = std::make_unique<Dspi>(*this, n);
        models.push_back(spi[n].get());
    }
    for (unsigned n = 0; n < 4; ++n) {
        i2c[n] = std::make_unique<I2c>(*this, n);
        models.push_back(i2c[n].get());
    }
}

void Soc::clocks_changed() {
    if (const uint32_t ff = mcg.mcgffclk_hz(); ff != ffclk_cycles_.hz()) {
        ffclk_cycles_.retime(host.now(), ff);  // FRDIV or IREFS may change it alone
    }
    lptmr.clock_changed();  // MCGIRCLK or ERCLK32K may have changed
    std::string error;
    Clocks c;
    c.mcgout = mcg.mcgout_hz(error);
    // With CLKDIV1 = 0x01140000 the divisors are 1, 2, 2 and 5: an MCGOUTCLK of 120 MHz gives core
    // 120, bus 60, FlexBus 60 and flash 24 MHz. In RUN mode that passes only while the FlexBus is
    // not clocked, its limit being 50 MHz.
    c.core = c.mcgout / sim.outdiv(1);
    c.bus = c.mcgout / sim.outdiv(2);
    c.flexbus = c.mcgout / sim.outdiv(3);
    c.flash = c.mcgout / sim.outdiv(4);
    const uint8_t mode = smc.mode();
    const bool flexbus = sim.flexbus_clocked();
    // Mode and FlexBus gate count as changes too, since the same frequencies may be allowed in one
    // state and not in another. An error from the MCG is never skipped, even when nothing else
    // changed.
    if (c == clocks_ && mode == mode_ && flexbus == flexbus_ && error.empty()) {
        return;
    }
    mode_ = mode;
    flexbus_ = flexbus;
    const Limits& lim =
        mode == Smc::kHsrun ? kHsrunLimits : (mode == Smc::kVlpr ? kVlprLimits : kRunLimits);
    if (error.empty()) {
        // Only the first limit exceeded is reported, in the order core, bus, FlexBus, flash.
        if (c.core > lim.core) {
            error = over_limit("core", c.core, lim.core, lim.mode);
            // 150 MHz in RUN gets the hint because HSRUN would allow it; 200 MHz does not, as no
            // mode does.
            if (mode == Smc::kRun && c.core <= kHsrunLimits.core) {
                error += " (enter HSRUN through SMC_PMPROT/PMCTRL first)";
            }
        } else if (c.bus > lim.bus) {
            error = over_limit("bus", c.bus, lim.bus, lim.mode);
        } else if (c.flexbus > lim.flexbus && flexbus) {
            error = over_limit("FlexBus", c.flexbus, lim.flexbus, lim.mode);
        } else if (c.flash > lim.flash) {
            error = over_limit("flash", c.flash, lim.flash, lim.mode);
        }
    }
    if (!error.empty()) {
        host.fail("K66F clock configuration: " + error);
    }
    // A change of mode or FlexBus gate alone stops here. clocks_ is stored first, so clocks()
    // already gives the new values when the host is told.
    if (!(c == clocks_)) {
        clocks_ = c;
        bus_cycles_.retime(host.now(), c.bus);
        host.clocks_changed();
    }
}

void Soc::update_pin(PinName pin) {
    const unsigned p = pin / 32;
    const unsigned n = pin % 32;
    const Port& pc = *port[p];
    Drive d = Drive::kFloat;
    const unsigned mux = pc.mux(n);
    const int tx_of = mux >= 2 ? uart_tx_at(pin, mux) : -1;
    const bool open_drain = pc.open_drain(n);
    if (mux == 1 && gpio.is_output(p, n) && !(open_drain && gpio.output_level(p, n) != 0)) {
        // An open-drain output only pulls low; a 1 lets the pin go to its pull or the world.
        d = gpio.output_level(p, n) != 0 ? Drive::kHigh : Drive::kLow;
    } else if (tx_of >= 0 && uart[tx_of]->drives_tx()) {
        // A UART's TX idles high; its characters reach the host through uart_byte().
        d = Drive::kHigh;
    } else if (const int level = mux >= 2 ? peripheral_output(pin, mux) : -1;
               level >= 0 && !(open_drain && level != 0)) {
        // A peripheral output on an open-drain pin pulls low only, as a GPIO does.
        d = level != 0 ? Drive::kHigh : Drive::kLow;
    } else if (mux != 0) {
        // Reached by inputs, by outputs that are switched off and by open-drain outputs sending a
        // 1, kReleased included, because it is negative. With mux 0 the pin keeps kFloat, without
        // a pull.
        const PinMode pull = pc.pull(n);
        d = pull == PullUp ? Drive::kPullUp : (pull == PullDown ? Drive::kPullDown : Drive::kFloat);
    }
    if (d == drive_[pin]) {
        return;
    }
    // Stored before the host and the port hear of it, so a nested call that finds the same drive
    // returns at the check above.
    drive_[pin] = d;
    switch (d) {
        case Drive::kLow:
        case Drive::kHigh: {
            const int level = d == Drive::kHigh ? 1 : 0;
            host.drive_pin(pin, level);
            port[p]->level_changed(n, level);
            break;
        }
        default:
            host.release_pin(
                pin, d == Drive::kPullUp ? PullUp : (d == Drive::kPullDown ? PullDown : PullNone));
            // Once released, the pin's level depends on its pull and on what is outside, so the
            // host is asked for it.
            port[p]->level_changed(n, host.pin_level(pin));
            break;
    }
}

int Soc::peripheral_output(PinName pin, unsigned mux) const {
    for (const auto& f : ftm) {
        const int level = f->output_at(pin, mux);
        if (level >= 0) {
            return level;
        }
    }
    for (const auto& s : spi) {
        const int level = s->output_at(pin, mux);
        if (level >= 0) {
            return level;
        }
    }
    for (const auto& i : i2c) {
        const int level = i->output_at(pin, mux);
        // Compared with -1 and not with 0 as above, because kReleased (-2) is an answer too and
        // must end the search.
        if (level != -1) {
            return level;  // low, or kReleased
        }
    }
    return -1;
}

void Soc::level_changed(PinName pin, int level) {
    Port& p = *port[pin / 32];
    p.level_changed(pin % 32, level);
    const unsigned mux = p.mux(pin % 32);
    if (mux < 2) {
        return;  // analog or GPIO: no peripheral input listens
    }
    for (auto& f : ftm) {
        f->pin_changed(pin, mux, level);
    }
    lptmr.pin_changed(pin, mux, level);
    for (auto& s : spi) {
        s->pin_changed(pin, mux, level);
    }
    for (auto& i : i2c) {
        i->pin_changed(pin, mux, level);
    }
}

void Soc::dma_done(unsigned source, mcu::Picos t) {
    for (unsigned n = 0; n < ftm.size(); ++n) {
        // Each FTM owns a run of consecutive sources, one per channel; the offset from the first
        // is the channel number.
        const unsigned first = dma_source::ftm_channel(n, 0);
        if (source >= first && source < first + ftm[n]->channels()) {
            ftm[n]->dma_done(source - first, t);
            return;
        }
    }
    if (source >= dma_source::port(0) && source < dma_source::port(port.size())) {
        port[source - dma_source::port(0)]->dma_done();
    } else if (source == dma_source::kPdb) {
        pdb.dma_done(t);
    }
}

PinName Soc::uart_tx_pin(unsigned n) const {
    for (const UartPin* u = uart_pins_begin(); u != uart_pins_end(); ++u) {
        // The table lists every pin the UART could use; the pin's present mux decides. If several
        // match, the first in the table wins.
        if (u->uart == n && u->tx && port[u->pin / 32]->mux(u->pin % 32) == u->mux) {
            return u->pin;
        }
    }
    return NC;
}

void Soc::serial_receive(PinName rx, uint8_t value) {
    // Must come before the lookup below, which would index past the port array.
    if (rx >= kPortPinCount) {
        return;
    }
    const int n = uart_rx_at(rx, port[rx / 32]->mux(rx % 32));
    if (n >= 0 && sim.gate_open(uart[n]->gate())) {
        uart[n]->receive(value);
    }
}

void Soc::reset() {
    // Settled before the models are reset, because some of them ask power_on_reset() to decide
    // what to keep. The warm mark serves one reset only.
    power_on_reset_ = !warm_reset_next_;
    warm_reset_next_ = false;
    for (mcu::Peripheral* m : models) {
        m->reset();
    }
    drive_.fill(Drive::kUnknown);
    clocks_ = Clocks{};
    // No run mode has the value 0, so clocks_changed() below cannot return early and always checks
    // the limits.
    mode_ = 0;
    flexbus_ = false;
    bus_cycles_.retime(host.now(), 0);
    ffclk_cycles_.retime(host.now(), 0);
    clocks_changed();
    // Needs the models already reset, as it reads their muxes and outputs. kUnknown equals no
    // computed drive, so every pin is reported.
    for (uint32_t pin = 0; pin < kPortPinCount; ++pin) {
        update_pin(static_cast<PinName>(pin));
    }
}

}  // namespace k66f
