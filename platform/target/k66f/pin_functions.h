// Which K66F pins carry an ADC input or a UART signal, and how to reach it: the chip's signal
// multiplexing table for the functions this backend drives, as constant tables that the drivers
// and a host test share.
//
// Our hardware notes list the ADC pins PTB2, PTB3, PTB5, PTB10, PTB11, PTC0-PTC2, PTC8-PTC11 and
// the UART1 pins PTC3/PTC4; the other rows come from the reference manual's K66 signal
// multiplexing table (144-pin package) and are the ones to check first if a pin misbehaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mbed/PinNames.h"

namespace k66f {

// ---- analog inputs ----------------------------------------------------------------------------

struct AdcInput {
    PinName pin;
    uint8_t instance;  // ADC0 or ADC1
    uint8_t channel;   // ADC_SC1A.ADCH
    bool b_side;       // an "SEnb" channel: ADC_CFG2.MUXSEL = 1
};

// Every port pin with an ADC input; all of them reach it with PORT_PCR.MUX = 0 (analog). PTB0
// and PTB1 reach both converters; the table keeps ADC0.
constexpr AdcInput kAdcInputs[] = {
    {PTA7, 0, 10, false},  {PTA8, 0, 11, false}, {PTA17, 1, 17, false}, {PTB0, 0, 8, false},
    {PTB1, 0, 9, false},   {PTB2, 0, 12, false}, {PTB3, 0, 13, false},  {PTB4, 1, 10, false},
    {PTB5, 1, 11, false},  {PTB6, 1, 12, false}, {PTB7, 1, 13, false},  {PTB10, 1, 14, false},
    {PTB11, 1, 15, false}, {PTC0, 0, 14, false}, {PTC1, 0, 15, false},  {PTC2, 0, 4, true},
    {PTC8, 1, 4, true},    {PTC9, 1, 5, true},   {PTC10, 1, 6, true},   {PTC11, 1, 7, true},
    {PTD1, 0, 5, true},    {PTD5, 0, 6, true},   {PTD6, 0, 7, true},    {PTE0, 1, 4, false},
    {PTE1, 1, 5, false},   {PTE2, 1, 6, false},  {PTE3, 1, 7, false},   {PTE24, 0, 17, false},
    {PTE25, 0, 18, false},
};
constexpr uint32_t kAdcPinMux = 0;

// The pin's ADC input, or nullptr when it has none.
constexpr const AdcInput* adc_input(PinName pin) {
    for (const AdcInput& input : kAdcInputs) {
        if (input.pin == pin) {
            return &input;
        }
    }
    return nullptr;
}

// ---- UART signals -----------------------------------------------------------------------------

enum class UartSignal : uint8_t { kTx, kRx };

struct UartPin {
    PinName pin;
    uint8_t instance;  // UART0-4
    uint8_t mux;       // PORT_PCR.MUX
    UartSignal signal;
};

constexpr UartPin kUartPins[] = {
    {PTA1, 0, 2, UartSignal::kRx},  {PTA2, 0, 2, UartSignal::kTx},  {PTA14, 0, 3, UartSignal::kTx},
    {PTA15, 0, 3, UartSignal::kRx}, {PTB16, 0, 3, UartSignal::kRx}, {PTB17, 0, 3, UartSignal::kTx},
    {PTD6, 0, 3, UartSignal::kRx},  {PTD7, 0, 3, UartSignal::kTx},  {PTC3, 1, 3, UartSignal::kRx},
    {PTC4, 1, 3, UartSignal::kTx},  {PTE0, 1, 3, UartSignal::kTx},  {PTE1, 1, 3, UartSignal::kRx},
    {PTD2, 2, 3, UartSignal::kRx},  {PTD3, 2, 3, UartSignal::kTx},  {PTE16, 2, 3, UartSignal::kTx},
    {PTE17, 2, 3, UartSignal::kRx}, {PTB10, 3, 3, UartSignal::kRx}, {PTB11, 3, 3, UartSignal::kTx},
    {PTC16, 3, 3, UartSignal::kRx}, {PTC17, 3, 3, UartSignal::kTx}, {PTE4, 3, 3, UartSignal::kTx},
    {PTE5, 3, 3, UartSignal::kRx},  {PTC14, 4, 3, UartSignal::kRx}, {PTC15, 4, 3, UartSignal::kTx},
    {PTE24, 4, 3, UartSignal::kTx}, {PTE25, 4, 3, UartSignal::kRx},
};
constexpr uint32_t kUartCount = 5;

// The pin's UART function of the given direction, or nullptr when it has none.
constexpr const UartPin* uart_pin(PinName pin, UartSignal signal) {
    for (const UartPin& entry : kUartPins) {
        if (entry.pin == pin && entry.signal == signal) {
            return &entry;
        }
    }
    return nullptr;
}

// UART0 and UART1 run on the core clock (they reach higher rates), UART2-4 on the bus clock.
constexpr bool uart_on_core_clock(uint32_t instance) {
    return instance <= 1;
}

// ---- pin labels for messages -----------------------------------------------------------------

// "PTC4" for PTC4, "NC" for NC, "P?" beyond the ports; `out` holds at least kPinLabelSize.
constexpr size_t kPinLabelSize = 6;
constexpr void pin_label(PinName pin, char* out) {
    if (pin == NC) {
        out[0] = 'N', out[1] = 'C', out[2] = '\0';
        return;
    }
    if (pin >= kPortPinCount) {
        out[0] = 'P', out[1] = '?', out[2] = '\0';
        return;
    }
    const uint32_t number = pin % 32;
    size_t n = 0;
    out[n++] = 'P';
    out[n++] = 'T';
    out[n++] = static_cast<char>('A' + pin / 32);
    if (number >= 10) {
        out[n++] = static_cast<char>('0' + number / 10);
    }
    out[n++] = static_cast<char>('0' + number % 10);
    out[n] = '\0';
}

}  // namespace k66f
