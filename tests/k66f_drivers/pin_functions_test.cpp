// The ADC and UART pin maps, checked against the pins our hardware notes name and against every
// pin of the car's configuration, and the pin names in fatal messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "Config.h"
#include "message.h"
#include "pin_functions.h"

namespace {

using k66f::adc_input;
using k66f::AdcInput;
using k66f::uart_pin;
using k66f::UartSignal;

// Checks the pin tables in two ways: lookups of known pins must give the expected instance and
// channel or mux, and a walk over the rows must find no clash or out-of-range value. The car's
// configuration is then looked up in the same tables, and its pins are gathered in one set to
// catch double use. The last tests cover the text of pin names and fatal messages; this helper
// supplies those names to the failure output of the others.
std::string label(PinName pin) {
    char text[k66f::kPinLabelSize] = {};
    k66f::pin_label(pin, text);
    return text;
}

TEST(AdcPinMap, PinsOfTheHardwareNotesReachTheirChannels) {
    const AdcInput cases[] = {
        {PTB2, 0, 12, false},  {PTB3, 0, 13, false}, {PTB5, 1, 11, false}, {PTB10, 1, 14, false},
        {PTB11, 1, 15, false}, {PTC0, 0, 14, false}, {PTC1, 0, 15, false}, {PTC2, 0, 4, true},
        {PTC8, 1, 4, true},    {PTC9, 1, 5, true},   {PTC10, 1, 6, true},  {PTC11, 1, 7, true},
    };
    for (const AdcInput& want : cases) {
        SCOPED_TRACE(label(want.pin));
        const AdcInput* got = adc_input(want.pin);
        // The assertion leaves the test on a missing row, so the lines below do not dereference
        // null.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->instance, want.instance);
        EXPECT_EQ(got->channel, want.channel);
        EXPECT_EQ(got->b_side, want.b_side);
    }
    // "PTC3-PTC7 have none."
    for (PinName pin : {PTC3, PTC4, PTC5, PTC6, PTC7}) {
        EXPECT_EQ(adc_input(pin), nullptr) << label(pin);
    }
}

TEST(AdcPinMap, EveryRowIsOnePinOnOneChannelTheConverterHas) {
    std::set<PinName> pins;
    std::set<std::pair<int, int>> channels;  // (instance, channel + 32 for the b side)
    for (const AdcInput& input : k66f::kAdcInputs) {
        SCOPED_TRACE(label(input.pin));
        // insert() returns false in its second member when the value is already in the set, which
        // is how a repeated row shows up.
        EXPECT_TRUE(pins.insert(input.pin).second) << "pin listed twice";
        // A "b" input shares its channel number with the other side, so it is shifted by 32:
        // channel 4 on the b side is stored as 36, clear of the unshifted numbers, which stay
        // below 31.
        EXPECT_TRUE(
            channels.insert({input.instance, input.channel + (input.b_side ? 32 : 0)}).second)
            << "channel listed twice";
        EXPECT_LT(input.pin, kPortPinCount);
        EXPECT_LE(input.instance, 1);
        EXPECT_LT(input.channel, 0x1F) << "0x1F switches the converter off";
        // Only SE4-SE7 have a "b" side.
        if (input.b_side) {
            EXPECT_GE(input.channel, 4);
            EXPECT_LE(input.channel, 7);
        }
    }
}

TEST(UartPinMap, BluetoothPortIsUart1OnMuxThree) {
    const k66f::UartPin* tx = uart_pin(PTC4, UartSignal::kTx);
    const k66f::UartPin* rx = uart_pin(PTC3, UartSignal::kRx);
    ASSERT_NE(tx, nullptr);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(tx->instance, 1);
    EXPECT_EQ(rx->instance, 1);
    EXPECT_EQ(tx->mux, 3);
    EXPECT_EQ(rx->mux, 3);
    // The directions are not interchangeable.
    EXPECT_EQ(uart_pin(PTC4, UartSignal::kRx), nullptr);
    // The lookup matches pin and direction together, so a receive pin asked for as transmit gives
    // null rather than its receive row.
    EXPECT_EQ(uart_pin(PTC3, UartSignal::kTx), nullptr);
    EXPECT_EQ(uart_pin(PTC5, UartSignal::kTx), nullptr);
}

TEST(UartPinMap, EveryUartHasATransmitAndAReceivePinAndItsClock) {
    for (uint32_t instance = 0; instance < k66f::kUartCount; ++instance) {
        // The counts restart for each UART, so a spare pin on one cannot hide a missing pin on
        // another.
        int tx = 0;
        int rx = 0;
        for (const k66f::UartPin& entry : k66f::kUartPins) {
            if (entry.instance == instance) {
                (entry.signal == UartSignal::kTx ? tx : rx) += 1;
                // Mux 1 is plain GPIO, so a UART function starts at 2; 7 is the largest value the
                // three-bit field holds.
                EXPECT_GE(entry.mux, 2) << label(entry.pin);
                EXPECT_LE(entry.mux, 7) << label(entry.pin);
            }
        }
        EXPECT_GT(tx, 0) << "UART" << instance;
        EXPECT_GT(rx, 0) << "UART" << instance;
    }
    // The baud divisor is worked out from the UART's own clock. With the car's 180 MHz core and 60
    // MHz bus, picking the wrong one would put the rate off by a factor of three.
    EXPECT_TRUE(k66f::uart_on_core_clock(0));
    EXPECT_TRUE(k66f::uart_on_core_clock(1));
    for (uint32_t instance = 2; instance < k66f::kUartCount; ++instance) {
        EXPECT_FALSE(k66f::uart_on_core_clock(instance)) << "UART" << instance;
    }
}

// Every pin of the car's configuration, by what the firmware asks of it.
TEST(CarConfiguration, EveryPinHasTheFunctionTheFirmwareAsksOfIt) {
    namespace config = rovik::kestro::k66f::config;
    // Analog inputs: the cameras' outputs and the keypad's ladder.
    const struct {
        PinName pin;
        int instance;
        int channel;
    } analog[] = {
        {config::CAMERA1.analog_out, 0, 13},  // PTB3, ADC0_SE13
        {config::CAMERA2.analog_out, 0, 12},  // PTB2, ADC0_SE12
        {config::BUTTONS, 1, 11},             // PTB5, ADC1_SE11
    };
    for (const auto& a : analog) {
        SCOPED_TRACE(label(a.pin));
        const AdcInput* input = adc_input(a.pin);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->instance, a.instance);
        EXPECT_EQ(input->channel, a.channel);
        EXPECT_FALSE(input->b_side);
    }
    // The Bluetooth port: both pins on one UART.
    const k66f::UartPin* tx = uart_pin(config::BLUETOOTH.TX, UartSignal::kTx);
    const k66f::UartPin* rx = uart_pin(config::BLUETOOTH.RX, UartSignal::kRx);
    ASSERT_NE(tx, nullptr);
    ASSERT_NE(rx, nullptr);
    // Only equality is required, so the port may move to another UART as long as both pins move
    // together.
    EXPECT_EQ(tx->instance, rx->instance);
    // Digital pins (GPIO, mux 1 on every port pin): motors, camera clock and start pulse,
    // servos, encoders, the display and SPI pins, the LEDs. All are port pins, and none is
    // shared with another use.
    const PinName digital[] = {
        config::MOTOR_LEFT.pwm0,
        config::MOTOR_LEFT.pwm1,
        config::MOTOR_RIGHT.pwm0,
        config::MOTOR_RIGHT.pwm1,
        config::CAMERA1.clk,
        config::CAMERA1.si,
        config::CAMERA2.clk,
        config::CAMERA2.si,
        config::SERVO1.pin,
        config::SERVO2.pin,
        config::EncoderL,
        config::EncoderR,
        config::SPIpinout.mosi,
        config::SPIpinout.miso,
        config::SPIpinout.clk,
        config::DISPLAY.dataComand,
        config::DISPLAY.reset,
        config::DISPLAY.chipSelect,
        LED_RED,
        LED_GREEN,
        LED_BLUE,
    };
    // Analog and Bluetooth pins go in first, so the loop below catches a digital pin that reuses
    // one of them as well as two digital pins that coincide.
    std::set<PinName> used;
    for (const auto& a : analog) {
        used.insert(a.pin);
    }
    used.insert(config::BLUETOOTH.TX);
    used.insert(config::BLUETOOTH.RX);
    for (PinName pin : digital) {
        SCOPED_TRACE(label(pin));
        EXPECT_LT(pin, kPortPinCount);
        EXPECT_TRUE(used.insert(pin).second) << "pin used twice";
    }
}

TEST(PinLabel, NamesPortAndNumber) {
    const struct {
        PinName pin;
        const char* text;
    } cases[] = {
        {PTA0, "PTA0"},   {PTB3, "PTB3"}, {PTC14, "PTC14"},
        {PTE31, "PTE31"}, {NC, "NC"},     {static_cast<PinName>(kPortPinCount), "P?"},
    };
    // label() returns a std::string, so this compares characters, not pointers. The last row is
    // the first value past the port pins and must give the fallback text.
    for (const auto& c : cases) {
        EXPECT_EQ(label(c.pin), c.text);
    }
}

TEST(FatalMessage, NamesPinsAndNumbersAndStopsAtItsCapacity) {
    EXPECT_STREQ(k66f::Message().add("analog input: ").add(PTC4).add(" has no ADC channel").text(),
                 "analog input: PTC4 has no ADC channel");
    // 4294967295 is the largest 32-bit value and needs ten digits, the longest number this
    // overload can be given.
    EXPECT_STREQ(k66f::Message().add("UART").add(1u).add(" at ").add(4294967295u).text(),
                 "UART1 at 4294967295");
    // Zero still has to print one digit, the case a loop that divides until nothing is left would
    // miss.
    EXPECT_STREQ(k66f::Message().add(0u).text(), "0");
    const std::string long_text(200, 'x');
    // The 200 characters overfill the message, so it keeps kCapacity - 1 of them, with one place
    // left for the terminator, and the pin added afterwards leaves no trace.
    const k66f::Message full = k66f::Message().add(long_text.c_str()).add(PTA1);
    EXPECT_EQ(std::string(full.text()), std::string(k66f::Message::kCapacity - 1, 'x'));
}

}  // namespace
