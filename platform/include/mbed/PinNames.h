// Pin names of the FRDM-K66F board (Kinetis K66F).
//
// A pin is named by its port and number: PTC2 is port C, pin 2. The value encodes both as
// port * 32 + pin, so every port pin has a distinct small number that the platform can use
// as an index.
#pragma once

#include <cstdint>

// clang-format off
enum PinName : uint32_t {
    PTA0 = 0, PTA1 = 1, PTA2 = 2, PTA3 = 3,
    PTA4 = 4, PTA5 = 5, PTA6 = 6, PTA7 = 7,
    PTA8 = 8, PTA9 = 9, PTA10 = 10, PTA11 = 11,
    PTA12 = 12, PTA13 = 13, PTA14 = 14, PTA15 = 15,
    PTA16 = 16, PTA17 = 17, PTA18 = 18, PTA19 = 19,
    PTA20 = 20, PTA21 = 21, PTA22 = 22, PTA23 = 23,
    PTA24 = 24, PTA25 = 25, PTA26 = 26, PTA27 = 27,
    PTA28 = 28, PTA29 = 29, PTA30 = 30, PTA31 = 31,
    PTB0 = 32, PTB1 = 33, PTB2 = 34, PTB3 = 35,
    PTB4 = 36, PTB5 = 37, PTB6 = 38, PTB7 = 39,
    PTB8 = 40, PTB9 = 41, PTB10 = 42, PTB11 = 43,
    PTB12 = 44, PTB13 = 45, PTB14 = 46, PTB15 = 47,
    PTB16 = 48, PTB17 = 49, PTB18 = 50, PTB19 = 51,
    PTB20 = 52, PTB21 = 53, PTB22 = 54, PTB23 = 55,
    PTB24 = 56, PTB25 = 57, PTB26 = 58, PTB27 = 59,
    PTB28 = 60, PTB29 = 61, PTB30 = 62, PTB31 = 63,
    PTC0 = 64, PTC1 = 65, PTC2 = 66, PTC3 = 67,
    PTC4 = 68, PTC5 = 69, PTC6 = 70, PTC7 = 71,
    PTC8 = 72, PTC9 = 73, PTC10 = 74, PTC11 = 75,
    PTC12 = 76, PTC13 = 77, PTC14 = 78, PTC15 = 79,
    PTC16 = 80, PTC17 = 81, PTC18 = 82, PTC19 = 83,
    PTC20 = 84, PTC21 = 85, PTC22 = 86, PTC23 = 87,
    PTC24 = 88, PTC25 = 89, PTC26 = 90, PTC27 = 91,
    PTC28 = 92, PTC29 = 93, PTC30 = 94, PTC31 = 95,
    PTD0 = 96, PTD1 = 97, PTD2 = 98, PTD3 = 99,
    PTD4 = 100, PTD5 = 101, PTD6 = 102, PTD7 = 103,
    PTD8 = 104, PTD9 = 105, PTD10 = 106, PTD11 = 107,
    PTD12 = 108, PTD13 = 109, PTD14 = 110, PTD15 = 111,
    PTD16 = 112, PTD17 = 113, PTD18 = 114, PTD19 = 115,
    PTD20 = 116, PTD21 = 117, PTD22 = 118, PTD23 = 119,
    PTD24 = 120, PTD25 = 121, PTD26 = 122, PTD27 = 123,
    PTD28 = 124, PTD29 = 125, PTD30 = 126, PTD31 = 127,
    PTE0 = 128, PTE1 = 129, PTE2 = 130, PTE3 = 131,
    PTE4 = 132, PTE5 = 133, PTE6 = 134, PTE7 = 135,
    PTE8 = 136, PTE9 = 137, PTE10 = 138, PTE11 = 139,
    PTE12 = 140, PTE13 = 141, PTE14 = 142, PTE15 = 143,
    PTE16 = 144, PTE17 = 145, PTE18 = 146, PTE19 = 147,
    PTE20 = 148, PTE21 = 149, PTE22 = 150, PTE23 = 151,
    PTE24 = 152, PTE25 = 153, PTE26 = 154, PTE27 = 155,
    PTE28 = 156, PTE29 = 157, PTE30 = 158, PTE31 = 159,

    // The board's RGB LED, active low.
    LED_RED = PTC9,
    LED_GREEN = PTE6,
    LED_BLUE = PTA11,
    LED1 = LED_RED,
    LED2 = LED_GREEN,
    LED3 = LED_BLUE,

    // Not connected.
    NC = 0xFFFFFFFFu,
};
// clang-format on

// Number of port pins (ports A to E, 32 pins each); valid pins are below this.
constexpr uint32_t kPortPinCount = 5 * 32;

// Internal pull resistor of an input pin.
enum PinMode : uint8_t {
    PullNone = 0,
    PullDown = 1,
    PullUp = 2,
    // The board's default pull for inputs.
    PullDefault = PullUp,
};
