// ADC0/ADC1, the 16-bit SAR converters (0x4003B000, 0x400BB000). A conversion is started by
// writing SC1A (software trigger) and lasts what the reference manual's formula gives for the
// clock, mode, sample time and averaging in force:
//   SFC adder (3 ADCK + 5 bus clocks; 5 us + 5 ADCK + 5 bus with the asynchronous clock not
//   kept on)
//   + averages * (base conversion time + long-sample adder + high-speed adder).
// Each of the averaged samples is taken from the pin's analog source at the end of its
// sample phase; COCO is set when the last one is converted. Calibration runs as the manual
// describes (CAL, then COCO and CALF) on an ideal converter: the plus/minus-side results it
// leaves give a gain of exactly one, and the gain and offset registers are not applied.
//
// With SC2.ADTRG the conversions are started by the hardware trigger instead, which the PDB
// gives (SIM_SOPT7 selecting it): its pre-trigger 0 or 1 starts a conversion of SC1A or SC1B
// at the trigger's time, with the result in RA or RB and COCO in that SC1n. Writing SC1n then
// starts nothing.
#pragma once

#include "register_table.h"

namespace k66f {

class Adc : public RegisterModel<Adc> {
public:
    static constexpr uint32_t kBase0 = 0x4003B000;
    static constexpr uint32_t kBase1 = 0x400BB000;
    // Conversions a calibration lasts (the manual gives no figure).
    static constexpr unsigned kCalibrationConversions = 16;

    Adc(Soc& soc, unsigned instance);
    void reset() override;
    mcu::Picos next_event() const override;
    void advance(mcu::Picos now) override;

    // Picoseconds from the start of a conversion (first or continuous) of SC1A or SC1B
    // (`sc1`) to COCO with the current configuration; 0 when the ADC clock is stopped.
    mcu::Picos conversion_time(bool first, unsigned sc1 = 0) const;

    // What became of a hardware trigger.
    enum class Trigger {
        kIgnored,  // no hardware trigger selected, module off or not clocked: nothing happens
        kStarted,  // a conversion of the SC1n began
        kBusy,     // a conversion runs still: the trigger is lost (the PDB's sequence error)
    };
    // The PDB's pre-trigger `sc1` (0: SC1A, 1: SC1B) with its trigger at `t` (not later than
    // now; everything due before it is done first).
    Trigger hardware_trigger(unsigned sc1, mcu::Picos t);

private:
    struct Conversion {
        bool active = false;
        bool calibration = false;
        unsigned sc1 = 0;        // the SC1n that controls it (0: A, 1: B)
        bool triggered = false;  // started by the PDB, which hears when it completes
        unsigned samples = 0;    // averaged samples, all told
        unsigned taken = 0;
        uint64_t sum = 0;
        mcu::Picos start = 0;
        mcu::Picos first_sample = 0;  // time of sample 0's sampling moment
        mcu::Picos period = 0;        // between samples
        mcu::Picos end = 0;
    };

    uint32_t adck_hz() const;
    unsigned samples_per_result() const;
    void start(mcu::Picos now, bool first, bool calibration, unsigned sc1 = 0);
    void abort_calibration();
    uint16_t sample_input(unsigned sc1) const;
    void finish(mcu::Picos now);
    bool compare_passes(uint32_t result) const;
    void update_irq();

    void sc1_written(unsigned n, const Write& w);
    void config_written(unsigned, const Write& w);
    void sc3_written(unsigned, const Write& w);
    uint32_t r_read(unsigned n, uint32_t stored);
    uint32_t sc2_read(unsigned, uint32_t stored);

    unsigned instance_;
    int irq_number_;
    unsigned sc1_[2], r_[2], cfg1_, cfg2_, cv1_, cv2_, sc2_, sc3_;
    Conversion conv_;
    bool irq_ = false;
};

}  // namespace k66f
