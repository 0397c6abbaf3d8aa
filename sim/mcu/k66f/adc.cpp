#include "adc.h"

#include "signal_map.h"
#include "soc.h"

namespace k66f {

namespace {
// SC1n
constexpr uint32_t kCoco = 1u << 7;
constexpr uint32_t kAien = 1u << 6;
constexpr uint32_t kDiff = 1u << 5;
constexpr uint32_t kAdchMask = 0x1Fu;
constexpr unsigned kAdchOff = 0x1F;
// CFG1
constexpr uint32_t kAdlsmp = 1u << 4;
// CFG2
constexpr uint32_t kMuxsel = 1u << 4;
constexpr uint32_t kAdacken = 1u << 3;
constexpr uint32_t kAdhsc = 1u << 2;
// SC2
constexpr uint32_t kAdact = 1u << 7;
constexpr uint32_t kAdtrg = 1u << 6;
constexpr uint32_t kAcfe = 1u << 5;
constexpr uint32_t kAcfgt = 1u << 4;
constexpr uint32_t kAcren = 1u << 3;
constexpr uint32_t kDmaen = 1u << 2;
// SC3
constexpr uint32_t kCal = 1u << 7;
constexpr uint32_t kCalf = 1u << 6;
constexpr uint32_t kAdco = 1u << 3;
constexpr uint32_t kAvge = 1u << 2;

// The asynchronous clock's typical frequency by (ADLPC, ADHSC).
constexpr uint32_t kAdackHz[2][2] = {{5200000, 6200000}, {2400000, 4000000}};
// Its start-up when it is not kept on (CFG2.ADACKEN = 0).
constexpr mcu::Picos kAdackStartup = 5 * mcu::kPicosPerUs;
// Short sample phase, in ADCK cycles; ADLSMP lengthens it by the long-sample adder.
constexpr unsigned kShortSample = 4;

// Internal inputs, as fractions of the 3.3 V reference: the temperature sensor at 25 C
// (716 mV) and the 1.0 V bandgap.
constexpr uint16_t kTemperature25C = 14219;
constexpr uint16_t kBandgap = 19859;

const char* const kNames[2] = {"ADC0", "ADC1"};
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"SC1A", {{"COCO", 7}, {"AIEN", 6}, {"DIFF", 5}, {"ADCH", 4, 0}}},
    {"SC1B", {{"COCO", 7}, {"AIEN", 6}, {"DIFF", 5}, {"ADCH", 4, 0}}},
    {"CFG1", {{"ADLPC", 7}, {"ADIV", 6, 5}, {"ADLSMP", 4}, {"MODE", 3, 2}, {"ADICLK", 1, 0}}},
    {"CFG2", {{"MUXSEL", 4}, {"ADACKEN", 3}, {"ADHSC", 2}, {"ADLSTS", 1, 0}}},
    {"SC2", {{"ADACT", 7}, {"ADTRG", 6}, {"ACFE", 5}, {"ACFGT", 4}, {"ACREN", 3}, {"DMAEN", 2}, {"REFSEL", 1, 0}}},
    {"SC3", {{"CAL", 7}, {"CALF", 6}, {"ADCO", 3}, {"AVGE", 2}, {"AVGS", 1, 0}}},
};
// clang-format on
}  // namespace

Adc::Adc(Soc& soc, unsigned instance)
    : RegisterModel(soc, kNames[instance], instance == 0 ? kBase0 : kBase1, 0x1000,
                    instance == 0 ? gates::kAdc0 : gates::kAdc1),
      instance_(instance),
      irq_number_(instance == 0 ? 39 : 73) {
    const auto config = &Adc::config_written;
    sc1_[0] = add({0x00, "SC1A", 4, 0x1F, 0x7F, 0, nullptr, &Adc::sc1_written, 0});
    sc1_[1] = add({0x04, "SC1B", 4, 0x1F, 0x7F, 0, nullptr, &Adc::sc1_written, 1});
    cfg1_ = add({0x08, "CFG1", 4, 0, 0xFF, 0, nullptr, config});
    cfg2_ = add({0x0C, "CFG2", 4, 0, 0x1F, 0, nullptr, config});
    r_[0] = add({0x10, "RA", 4, 0, 0, 0, &Adc::r_read, nullptr, 0});
    r_[1] = add({0x14, "RB", 4, 0, 0, 0, &Adc::r_read, nullptr, 1});
    cv1_ = add({0x18, "CV1", 4, 0, 0xFFFF, 0, nullptr, config});
    cv2_ = add({0x1C, "CV2", 4, 0, 0xFFFF, 0, nullptr, config});
    sc2_ = add({0x20, "SC2", 4, 0, 0x7F, 0, &Adc::sc2_read, config});
    sc3_ = add({0x24, "SC3", 4, 0, 0x8F, kCalf, nullptr, &Adc::sc3_written});
    add({0x28, "OFS", 4, 0x0004, 0xFFFF});
    add({0x2C, "PG", 4, 0x8200, 0xFFFF});
    add({0x30, "MG", 4, 0x8200, 0xFFFF});
    // Calibration results, plus side then minus side.
    struct Cal {
        uint32_t offset;
        const char* name;
        uint32_t reset;
        uint32_t mask;
    };
    static constexpr Cal kCal[] = {
        {0x34, "CLPD", 0x0A, 0x3F},   {0x38, "CLPS", 0x20, 0x3F},   {0x3C, "CLP4", 0x200, 0x3FF},
        {0x40, "CLP3", 0x100, 0x1FF}, {0x44, "CLP2", 0x80, 0xFF},   {0x48, "CLP1", 0x40, 0x7F},
        {0x4C, "CLP0", 0x20, 0x3F},   {0x54, "CLMD", 0x0A, 0x3F},   {0x58, "CLMS", 0x20, 0x3F},
        {0x5C, "CLM4", 0x200, 0x3FF}, {0x60, "CLM3", 0x100, 0x1FF}, {0x64, "CLM2", 0x80, 0xFF},
        {0x68, "CLM1", 0x40, 0x7F},   {0x6C, "CLM0", 0x20, 0x3F},
    };
    for (const Cal& c : kCal) {
        add({c.offset, c.name, 4, c.reset, c.mask});
    }
    name_fields(kFields);
}

void Adc::reset() {
    RegisterModel::reset();
    conv_ = {};
    irq_ = false;
    soc().host.set_irq(irq_number_, false);
}

uint32_t Adc::adck_hz() const {
    const uint32_t cfg1 = value(cfg1_);
    const uint32_t cfg2 = value(cfg2_);
    uint32_t source = 0;
    switch (cfg1 & 0x3u) {
        case 0:
            source = soc().clocks().bus;
            break;
        case 1:
            source = soc().clocks().bus / 2;
            break;
        case 2:
            source = soc().mcg.osc0_er_hz();
            break;
        default:
            source = kAdackHz[cfg1 >> 7 & 1u][(cfg2 & kAdhsc) != 0];
            break;
    }
    return source >> (cfg1 >> 5 & 0x3u);
}

unsigned Adc::samples_per_result() const {
    const uint32_t sc3 = value(sc3_);
    return (sc3 & kAvge) != 0 ? 4u << (sc3 & 0x3u) : 1u;
}

mcu::Picos Adc::conversion_time(bool first, unsigned sc1) const {
    const uint32_t adck = adck_hz();
    const uint32_t bus = soc().clocks().bus;
    if (adck == 0 || bus == 0) {
        return 0;
    }
    const uint32_t cfg1 = value(cfg1_);
    const uint32_t cfg2 = value(cfg2_);
    const unsigned mode = cfg1 >> 2 & 0x3u;
    const bool diff = (value(sc1_[sc1]) & kDiff) != 0;
    static constexpr unsigned kBase[2][4] = {{17, 20, 20, 25}, {27, 30, 30, 34}};
    static constexpr unsigned kLongSample[4] = {20, 12, 6, 2};
    const unsigned per = kBase[diff][mode] +
                         ((cfg1 & kAdlsmp) != 0 ? kLongSample[cfg2 & 0x3u] : 0) +
                         ((cfg2 & kAdhsc) != 0 ? 2 : 0);
    mcu::Picos t = picos_of_cycles(uint64_t{per} * samples_per_result(), adck);
    if (first) {
        // The SFC adder: 3 ADCK + 5 bus clocks; 5 us + 5 ADCK + 5 bus clocks when the
        // asynchronous clock has to start first.
        const bool adack_starts = (cfg1 & 0x3u) == 3 && (cfg2 & kAdacken) == 0;
        t += picos_of_cycles(adack_starts ? 5 : 3, adck) + picos_of_cycles(5, bus);
        if (adack_starts) {
            t += kAdackStartup;
        }
    }
    return t;
}

void Adc::start(mcu::Picos now, bool first, bool calibration, unsigned sc1) {
    const mcu::Picos total = conversion_time(first, sc1);
    conv_ = {};
    if (total == 0) {
        return;  // no ADC clock: the conversion never completes
    }
    const uint32_t adck = adck_hz();
    const uint32_t cfg1 = value(cfg1_);
    const uint32_t cfg2 = value(cfg2_);
    static constexpr unsigned kLongSample[4] = {20, 12, 6, 2};
    const unsigned acquire = kShortSample + ((cfg1 & kAdlsmp) != 0 ? kLongSample[cfg2 & 0x3u] : 0) +
                             ((cfg2 & kAdhsc) != 0 ? 2 : 0);
    const unsigned samples = samples_per_result();
    const mcu::Picos body = conversion_time(false, sc1);
    conv_.active = true;
    conv_.calibration = calibration;
    conv_.sc1 = sc1;
    conv_.samples = calibration ? samples * kCalibrationConversions : samples;
    conv_.start = now;
    conv_.period = body / samples;
    conv_.first_sample = now + (total - body) + picos_of_cycles(acquire, adck);
    conv_.end = now + total + (calibration ? (kCalibrationConversions - 1) * body : 0);
}

// The value at the selected input now (0..65535 of the reference).
uint16_t Adc::sample_input(unsigned n) const {
    const uint32_t sc1 = value(sc1_[n]);
    const unsigned ch = sc1 & kAdchMask;
    if ((sc1 & kDiff) != 0) {
        return 0;  // the differential pairs are dedicated pins the board leaves unconnected
    }
    switch (ch) {
        case 26:
            return kTemperature25C;
        case 27:
            return kBandgap;
        case 29:
            return 0xFFFF;
        case 30:
            return 0;
        default:
            break;
    }
    const PinName pin = adc_channel_pin(instance_, ch, (value(cfg2_) & kMuxsel) != 0);
    return pin == NC ? 0 : soc().host.sample_analog(pin);
}

bool Adc::compare_passes(uint32_t result) const {
    const uint32_t sc2 = value(sc2_);
    if ((sc2 & kAcfe) == 0) {
        return true;
    }
    const uint32_t cv1 = value(cv1_);
    const uint32_t cv2 = value(cv2_);
    const bool gt = (sc2 & kAcfgt) != 0;
    if ((sc2 & kAcren) == 0) {
        return gt ? result >= cv1 : result < cv1;
    }
    if (cv1 <= cv2) {
        return gt ? (result >= cv1 && result <= cv2) : (result < cv1 || result > cv2);
    }
    return gt ? (result >= cv1 || result <= cv2) : (result < cv1 && result > cv2);
}

void Adc::finish(mcu::Picos now) {
    const bool calibration = conv_.calibration;
    const unsigned n = conv_.sc1;
    const bool triggered = conv_.triggered;
    const uint64_t average = (conv_.sum + conv_.samples / 2) / conv_.samples;
    conv_.active = false;
    if (calibration) {
        uint32_t sc3 = value(sc3_) & ~kCal;
        if ((value(sc2_) & kAdtrg) != 0) {
            sc3 |= kCalf;  // calibration needs the software trigger
        }
        set(sc3_, sc3);
        set(sc1_[0], value(sc1_[0]) | kCoco);
        update_irq();
        return;
    }
    // Scale the 16-bit sample to the mode's resolution.
    static constexpr unsigned kShift[4] = {8, 4, 6, 0};  // 8, 12, 10, 16 bits
    const uint32_t result = static_cast<uint32_t>(average) >> kShift[value(cfg1_) >> 2 & 0x3u];
    if (compare_passes(result)) {
        set(r_[n], result);
        set(sc1_[n], value(sc1_[n]) | kCoco);
        update_irq();
    }
    if ((value(sc3_) & kAdco) != 0) {
        start(now, false, false, n);
    }
    if (triggered) {
        // Last: the PDB may start the next conversion of a back-to-back chain here.
        soc().pdb.conversion_done(instance_, n, now);
    }
}

void Adc::update_irq() {
    bool irq = false;
    bool coco = false;
    for (unsigned slot : sc1_) {
        const uint32_t sc1 = value(slot);
        irq = irq || ((sc1 & kCoco) != 0 && (sc1 & kAien) != 0);
        coco = coco || (sc1 & kCoco) != 0;
    }
    // With SC2.DMAEN a completed conversion (any COCO) requests the DMA, whose read of the
    // result clears it.
    soc().dma_request(instance_ == 0 ? dma_source::kAdc0 : dma_source::kAdc1,
                      coco && (value(sc2_) & kDmaen) != 0);
    if (irq != irq_) {
        irq_ = irq;
        soc().host.set_irq(irq_number_, irq);
    }
}

void Adc::abort_calibration() {
    if (conv_.active && conv_.calibration) {
        conv_ = {};
        set(sc3_, (value(sc3_) & ~kCal) | kCalf);
        set(sc1_[0], value(sc1_[0]) | kCoco);
    }
}

// Writing SC1n clears its COCO and aborts the conversion it controls (with the software
// trigger, SC1A's write aborts whatever runs). With the software trigger a write of SC1A starts
// a conversion on the selected channel (none for ADCH = 31, the module off); SC1B serves only
// the hardware trigger.
void Adc::sc1_written(unsigned n, const Write& w) {
    const mcu::Picos now = soc().host.now();
    const bool hardware = (value(sc2_) & kAdtrg) != 0;
    abort_calibration();
    if (!hardware ? n == 0 : conv_.sc1 == n) {
        conv_.active = false;
    }
    set(sc1_[n], w.after & ~kCoco);
    if (n == 0 && !hardware && (w.after & kAdchMask) != kAdchOff) {
        start(now, true, false);
    }
    update_irq();
}

Adc::Trigger Adc::hardware_trigger(unsigned n, mcu::Picos t) {
    advance(t);
    if ((value(sc2_) & kAdtrg) == 0 || !gate_open() || (value(sc1_[n]) & kAdchMask) == kAdchOff) {
        return Trigger::kIgnored;
    }
    if (conv_.active) {
        return Trigger::kBusy;
    }
    start(t, true, false, n);
    conv_.triggered = conv_.active;
    return conv_.active ? Trigger::kStarted : Trigger::kIgnored;  // no ADC clock: none starts
}

// Any other register written during a calibration aborts it (CALF).
void Adc::config_written(unsigned, const Write&) {
    abort_calibration();
    update_irq();
}

void Adc::sc3_written(unsigned, const Write& w) {
    const mcu::Picos now = soc().host.now();
    if (conv_.active && conv_.calibration) {
        abort_calibration();
    } else if ((w.after & kCal) != 0) {
        set(sc1_[0], value(sc1_[0]) & ~kCoco);
        if ((value(sc2_) & kAdtrg) != 0) {
            set(sc3_, (value(sc3_) & ~kCal) | kCalf);  // fails at once with the hardware trigger
            set(sc1_[0], value(sc1_[0]) | kCoco);
        } else {
            start(now, true, true);
        }
    }
    update_irq();
}

// Reading a result clears the COCO of its SC1n.
uint32_t Adc::r_read(unsigned n, uint32_t stored) {
    if ((value(sc1_[n]) & kCoco) != 0) {
        set(sc1_[n], value(sc1_[n]) & ~kCoco);
        update_irq();
    }
    return stored;
}

uint32_t Adc::sc2_read(unsigned, uint32_t stored) {
    return conv_.active ? stored | kAdact : stored & ~kAdact;
}

mcu::Picos Adc::next_event() const {
    if (!conv_.active) {
        return kNever;
    }
    if (!conv_.calibration && conv_.taken < conv_.samples) {
        return conv_.first_sample + conv_.taken * conv_.period;
    }
    return conv_.end;
}

void Adc::advance(mcu::Picos now) {
    while (conv_.active && next_event() <= now) {
        if (!conv_.calibration && conv_.taken < conv_.samples) {
            conv_.sum += sample_input(conv_.sc1);
            ++conv_.taken;
        } else {
            finish(conv_.end);
        }
    }
}

}  // namespace k66f
