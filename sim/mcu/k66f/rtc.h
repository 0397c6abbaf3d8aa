// RTC, the real-time clock and its 32.768 kHz oscillator (0x4003D000).
//
// The time counter is TSR (seconds) and TPR (the 16-bit prescaler, one count per oscillator
// clock); TSR increments when TPR's bit 14 goes from 1 to 0, every 32768 clocks. The counter
// runs while SR.TCE is set, the oscillator runs (CR.OSCE, after its start-up time) and the time
// is valid (SR.TIF and SR.TOF clear). TAF sets when TSR increments from the value in TAR; the
// seconds interrupt is a pulse at each increment. The lock register and the write and read
// access registers block writes and reads of single registers.
//
// The RTC lives in the VBAT domain: only a power-on reset or its own software reset (CR.SWR)
// resets it; a chip reset resets WAR and RAR alone. Its SIM clock gate gates register access.
// Nothing is ticked: TSR and TPR are computed from the oscillator's cycles when read.
#pragma once

#include "cycle_counter.h"
#include "register_table.h"

namespace k66f {

class Rtc : public RegisterModel<Rtc> {
public:
    static constexpr uint32_t kBase = 0x4003D000;
    static constexpr int kIrq = 46;         // time invalid, overflow, alarm
    static constexpr int kSecondsIrq = 47;  // the seconds interrupt
    static constexpr uint32_t kOscHz = 32768;
    // Crystal start-up of the 32 kHz oscillator from CR.OSCE until it clocks the RTC: the
    // datasheet's typical 1000 ms (32 kHz oscillator, tstart).
    static constexpr mcu::Picos kOscStartup = 1000 * 1000 * mcu::kPicosPerUs;

    explicit Rtc(Soc& soc);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // When the 32.768 kHz clock the RTC gives other peripherals (ERCLK32K) starts running, or
    // kNever while the oscillator is off or CR.CLKO keeps the clock in.
    mcu::Picos clock_out_start() const;

private:
    // Register indices: the bit of each in WAR and RAR.
    enum Index : unsigned { kTsrI, kTprI, kTarI, kTcrI, kCrI, kSrI, kLrI, kIerI, kWarI, kRarI };

    void vbat_reset();
    // Seconds increments since the anchor at `t` (capped at the overflow), and when the
    // increment number `k` happens.
    uint64_t seconds(mcu::Picos t) const;
    uint64_t overflow_increment() const;
    uint64_t alarm_increment() const;
    mcu::Picos time_of_increment(uint64_t k) const;
    uint32_t due_flags(mcu::Picos now) const;
    // Brings the flags up to `now`; freeze() also stores TSR and TPR as they are then, and
    // restart() anchors the counter there with the registers as they now are.
    void sync(mcu::Picos now);
    void freeze(mcu::Picos now);
    void restart(mcu::Picos now);
    void update_irq();
    void set_seconds_line(bool on);

    uint32_t read_reg(unsigned index, uint32_t stored);
    void written(unsigned index, const Write& w);
    void cr_written(const Write& w, mcu::Picos now);
    void sr_written(const Write& w, mcu::Picos now);

    unsigned slot_[10];
    bool irq_ = false;
    bool seconds_line_ = false;
    mcu::Picos seconds_fall_ = kNever;

    bool osc_on_ = false;            // CR.OSCE
    mcu::Picos osc_start_ = kNever;  // the oscillator clocks the RTC from here on
    CycleCounter osc_;               // its cycles since then
    bool running_ = false;           // TPR counts
    uint64_t anchor_ = 0;  // oscillator cycle at which TSR and TPR held their stored values
    uint64_t done_ = 0;    // increments since the anchor whose flags are raised
    // When the TSR or TPR value last read changes: a program polling them must not be jumped
    // past that (the counter counts on, with no flag to tell).
    mcu::Picos watch_ = kNever;
};

}  // namespace k66f
