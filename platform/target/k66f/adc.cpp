// Analog input on ADC0 and ADC1: 16-bit single-ended conversions of 4 averaged samples,
// started by software and polled. Each converter is calibrated at its first use.
#include <cstdint>

#include "adc_timing.h"
#include "driver.h"
#include "mbed/hal.h"
#include "pin_functions.h"
#include "regs.h"

namespace {

using namespace k66f;

constexpr AdcTiming kConversion = adc_conversion_timing(kBusHz);
constexpr AdcTiming kCalibration = adc_calibration_timing(kBusHz);
static_assert(kConversion.adck_hz() <= kAdcMaxClockHz, "ADC clock above its 16-bit limit");
static_assert(kCalibration.adck_hz() <= kAdcCalibrationMaxClockHz, "calibration clock too fast");

constexpr uint32_t kAdcBase[2] = {ADC0_BASE, ADC1_BASE};
bool g_calibrated[2] = {};

volatile uint32_t& adc(uint32_t instance, uint32_t offset) {
    return reg32(kAdcBase[instance] + offset);
}

const AdcInput& input_of(PinName pin) {
    const AdcInput* input = adc_input(pin);
    if (input == nullptr) {
        fatal_message(Message().add("analog input: ").add(pin).add(" has no ADC channel"));
    }
    return *input;
}

void configure(uint32_t instance, const AdcTiming& timing, bool b_side) {
    adc(instance, ADC_CFG1) = adc_cfg1_adiv(timing.adiv) | ADC_CFG1_MODE_16BIT |
                              adc_cfg1_adiclk(timing.adiclk) |
                              (timing.long_sample ? ADC_CFG1_ADLSMP : 0u);
    adc(instance, ADC_CFG2) = adc_cfg2_adlsts(timing.adlsts) | (b_side ? ADC_CFG2_MUXSEL_B : 0u);
}

// The sum of six calibration results, halved, with the top bit set: the gain register's value.
uint32_t gain(uint32_t instance, uint32_t first_result) {
    uint32_t sum = 0;
    for (uint32_t offset = first_result; offset <= first_result + 0x14; offset += 4) {
        sum += adc(instance, offset) & 0xFFFFu;
    }
    return (sum / 2) | 0x8000u;
}

// The manual's calibration: the slowest, most averaged set-up, CAL, wait for COCO, check CALF,
// then the plus- and minus-side gains from the results.
void calibrate(uint32_t instance) {
    if (instance == 0) {
        reg32(SIM_SCGC6) = reg32(SIM_SCGC6) | SIM_SCGC6_ADC0;
    } else {
        reg32(SIM_SCGC3) = reg32(SIM_SCGC3) | SIM_SCGC3_ADC1;
    }
    configure(instance, kCalibration, false);
    adc(instance, ADC_SC3) = ADC_SC3_CAL | ADC_SC3_AVGE | adc_sc3_avgs(kCalibration.avgs());
    const char* const what = instance == 0 ? "analog input: ADC0 calibration did not finish"
                                           : "analog input: ADC1 calibration did not finish";
    wait_until([instance] { return (adc(instance, ADC_SC1A) & ADC_SC1_COCO) != 0; }, what);
    if ((adc(instance, ADC_SC3) & ADC_SC3_CALF) != 0) {
        hal::fatal(instance == 0 ? "analog input: ADC0 calibration failed (ADC_SC3.CALF)"
                                 : "analog input: ADC1 calibration failed (ADC_SC3.CALF)");
    }
    adc(instance, ADC_PG) = gain(instance, ADC_CLPS);
    adc(instance, ADC_MG) = gain(instance, ADC_CLMS);
    adc(instance, ADC_SC3) = ADC_SC3_AVGE | adc_sc3_avgs(kConversion.avgs());
    adc(instance, ADC_SC1A) = ADC_SC1_ADCH_OFF;
    g_calibrated[instance] = true;
}

}  // namespace

namespace hal {

void analogin_init(PinName pin) {
    const AdcInput& input = input_of(pin);
    pin_select_mux(pin, kAdcPinMux);
    if (!g_calibrated[input.instance]) {
        calibrate(input.instance);
    }
}

uint16_t analogin_read_u16(PinName pin) {
    const AdcInput& input = input_of(pin);
    configure(input.instance, kConversion, input.b_side);
    adc(input.instance, ADC_SC1A) = input.channel;  // the write starts the conversion
    const uint32_t instance = input.instance;
    wait_until([instance] { return (adc(instance, ADC_SC1A) & ADC_SC1_COCO) != 0; },
               "analog input: a conversion did not finish (ADC_SC1A.COCO)");
    return static_cast<uint16_t>(adc(instance, ADC_RA));  // reading RA clears COCO
}

}  // namespace hal
