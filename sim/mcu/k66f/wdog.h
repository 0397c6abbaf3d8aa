// WDOG, the watchdog (0x40052000, 16-bit registers). It runs from reset on the bus clock
// with a timeout of about a second; a program stops it or refreshes it in time, otherwise it
// resets the chip. Its configuration can be written in the first 256 bus clocks after reset
// and, when ALLOWUPDATE is set, in the 256 bus clocks after the unlock sequence.
#pragma once

#include "register_table.h"

namespace k66f {

class Wdog : public RegisterModel<Wdog> {
public:
    static constexpr uint32_t kBase = 0x40052000;
    static constexpr int kIrq = 22;
    // The configuration window (WCT) and the longest gap inside an unlock or refresh pair.
    static constexpr uint64_t kWctBusClocks = 256;
    static constexpr uint64_t kPairBusClocks = 20;
    static constexpr uint64_t kLpoHz = 1000;

    explicit Wdog(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // Resets this watchdog has caused since power-on (RSTCNT survives its own resets).
    uint16_t reset_count() const { return rstcnt_; }

private:
    bool enabled() const;
    uint64_t clock_count(mcu::Picos now) const;  // source clocks since power-on
    mcu::Picos time_of_count(uint64_t count) const;
    uint64_t timer(mcu::Picos now) const;  // prescaled counts since the last restart
    uint64_t timeout() const;
    void restart();
    void expire(const char* why);

    void config_written(unsigned reg, const Write& w);
    void unlock_written(unsigned, const Write& w);
    void refresh_written(unsigned, const Write& w);
    void rstcnt_written(unsigned, const Write& w);
    uint32_t tmrout_read(unsigned half, uint32_t);
    uint32_t rstcnt_read(unsigned, uint32_t);

    unsigned stctrlh_, stctrll_, tovalh_, tovall_, presc_;
    unsigned config_[6];         // the registers only a configuration window lets through
    uint64_t reset_bus_ = 0;     // bus cycle of the last reset
    uint64_t unlocked_bus_ = 0;  // bus cycle of the last unlock (its WCT follows)
    bool unlocked_ = false;
    bool unlock_first_ = false;  // 0xC520 written, waiting for 0xD928
    uint64_t unlock_first_bus_ = 0;
    bool refresh_first_ = false;  // 0xA602 written, waiting for 0xB480
    uint64_t refresh_first_bus_ = 0;
    uint64_t start_count_ = 0;  // clock_count() when the timer last restarted
    bool expired_ = false;      // reset requested: nothing more until the chip resets
    bool interrupted_ = false;  // timed out with IRQRSTEN: the reset follows shortly
    uint64_t reset_due_bus_ = 0;
    uint16_t rstcnt_ = 0;
};

}  // namespace k66f
