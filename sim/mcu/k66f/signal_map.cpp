#include "signal_map.h"

#include <iterator>

namespace k66f {

namespace {

constexpr UartPin kUartPins[] = {
    {0, PTA1, 2, false},  {0, PTA2, 2, true},   {0, PTA14, 3, true},  {0, PTA15, 3, false},
    {0, PTB16, 3, false}, {0, PTB17, 3, true},  {0, PTD6, 3, false},  {0, PTD7, 3, true},
    {1, PTC3, 3, false},  {1, PTC4, 3, true},   {1, PTE0, 3, true},   {1, PTE1, 3, false},
    {2, PTD2, 3, false},  {2, PTD3, 3, true},   {2, PTE16, 3, true},  {2, PTE17, 3, false},
    {3, PTB10, 3, false}, {3, PTB11, 3, true},  {3, PTC16, 3, false}, {3, PTC17, 3, true},
    {3, PTE4, 3, true},   {3, PTE5, 3, false},  {4, PTC14, 3, false}, {4, PTC15, 3, true},
    {4, PTE24, 3, true},  {4, PTE25, 3, false},
};

struct AdcInput {
    uint8_t adc;
    uint8_t channel;
    bool b;  // a "b" input of channels 4-7 (MUXSEL = 1); ignored for other channels
    PinName pin;
};

constexpr AdcInput kAdcInputs[] = {
    {0, 4, true, PTC2},    {0, 5, true, PTD1},    {0, 6, true, PTD5},    {0, 7, true, PTD6},
    {0, 8, false, PTB0},   {0, 9, false, PTB1},   {0, 10, false, PTA7},  {0, 11, false, PTA8},
    {0, 12, false, PTB2},  {0, 13, false, PTB3},  {0, 14, false, PTC0},  {0, 15, false, PTC1},
    {0, 17, false, PTE24}, {0, 18, false, PTE25}, {1, 4, false, PTE0},   {1, 5, false, PTE1},
    {1, 6, false, PTE2},   {1, 7, false, PTE3},   {1, 4, true, PTC8},    {1, 5, true, PTC9},
    {1, 6, true, PTC10},   {1, 7, true, PTC11},   {1, 8, false, PTB0},   {1, 9, false, PTB1},
    {1, 10, false, PTB4},  {1, 11, false, PTB5},  {1, 12, false, PTB6},  {1, 13, false, PTB7},
    {1, 14, false, PTB10}, {1, 15, false, PTB11}, {1, 17, false, PTA17},
};

}  // namespace

const UartPin* uart_pins_begin() {
    return std::begin(kUartPins);
}
const UartPin* uart_pins_end() {
    return std::end(kUartPins);
}

int uart_tx_at(PinName pin, unsigned mux) {
    for (const UartPin& u : kUartPins) {
        if (u.pin == pin && u.mux == mux && u.tx) {
            return u.uart;
        }
    }
    return -1;
}

int uart_rx_at(PinName pin, unsigned mux) {
    for (const UartPin& u : kUartPins) {
        if (u.pin == pin && u.mux == mux && !u.tx) {
            return u.uart;
        }
    }
    return -1;
}

PinName adc_channel_pin(unsigned adc, unsigned channel, bool muxsel_b) {
    const bool has_b = channel >= 4 && channel <= 7;
    for (const AdcInput& in : kAdcInputs) {
        if (in.adc == adc && in.channel == channel && (!has_b || in.b == muxsel_b)) {
            return in.pin;
        }
    }
    return NC;
}

}  // namespace k66f
