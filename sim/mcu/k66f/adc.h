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

    // Picoseconds from the start of a conversion (first or continuous) to COCO with the
    // current configuration; 0 when the ADC clock is stopped.
    mcu::Picos conversion_time(bool first) const;

private:
    struct Conversion {
        bool active = false;
        bool calibration = false;
        unsigned samples = 0;  // averaged samples, all told
        unsigned taken = 0;
        uint64_t sum = 0;
        mcu::Picos start = 0;
        mcu::Picos first_sample = 0;  // time of sample 0's sampling moment
        mcu::Picos period = 0;        // between samples
        mcu::Picos end = 0;
    };

    uint32_t adck_hz() const;
    unsigned samples_per_result() const;
    void start(mcu::Picos now, bool first, bool calibration);
    void abort_calibration();
    uint16_t sample_input() const;
    void finish(mcu::Picos now);
    bool compare_passes(uint32_t result) const;
    void update_irq();

    void sc1a_written(unsigned, const Write& w);
    void config_written(unsigned, const Write& w);
    void sc3_written(unsigned, const Write& w);
    uint32_t ra_read(unsigned, uint32_t stored);
    uint32_t sc2_read(unsigned, uint32_t stored);

    unsigned instance_;
    int irq_number_;
    unsigned sc1a_, cfg1_, cfg2_, ra_, cv1_, cv2_, sc2_, sc3_;
    Conversion conv_;
    bool irq_ = false;
};

}  // namespace k66f
