// The board configuration: every pin assignment and the board-dependent tuning constants.
//
// Two sets with the same names: rovik::kestro::k66f::config for the FRDM-K66F board, which the
// firmware runs on, and rovik::kestro::kl25z::config for the FRDM-KL25Z board, kept for a
// KL25Z build and read by nothing in this one. All records are compile-time constants
// (namespace-scope constexpr, so each file that reads them has its own copy: the same source
// builds as C++14, the car OS's language level, where inline variables do not exist).
#pragma once

#include <cstdint>

#include "Camera.h"
#include "Motor.h"
#include "Servo.h"
#include "atoms/control/pid.h"
#include "mbed.h"

namespace rovik {
namespace detail {

// Serial pins of the Bluetooth module.
struct bluetooth {
    PinName TX;  // the MCU's transmit pin, towards the module
    PinName RX;  // the MCU's receive pin
};

// Pins of an SPI bus.
struct spi {
    PinName mosi;
    PinName miso;
    PinName clk;
};

// Control pins of an SPI display.
struct display {
    PinName dataComand;
    PinName reset;
    PinName chipSelect;
};

}  // namespace detail

namespace kestro {
namespace k66f {
namespace config {

constexpr rovik::Motor::Config MOTOR_LEFT{PTC2, PTC5};
constexpr rovik::Motor::Config MOTOR_RIGHT{PTC8, PTC12};
constexpr rovik::Camera::Config CAMERA1{PTB3, PTA26, PTA27, 4000};
// A second camera: analog output on PTB2 (ADC0), its own clock and start pulse.
constexpr rovik::Camera::Config CAMERA2{PTB2, PTA24, PTA25, 4000};
constexpr rovik::Servo::Config SERVO1{PTB18, 2, 45, 8};
// A second servo on PTB19, beside the steering servo's pin; no correction.
constexpr rovik::Servo::Config SERVO2{PTB19, 0, 45, 0};
// Analog input of the keypad's resistor ladder.
constexpr PinName BUTTONS = PTB5;
// SPI0 on the board's Arduino header (D11, D12, D13).
constexpr rovik::detail::spi SPIpinout{PTD2, PTD3, PTD1};
// A display on SPI0: data/command and reset on free header pins, chip select on SPI0_PCS0.
constexpr rovik::detail::display DISPLAY{PTC16, PTC17, PTD0};
constexpr rovik::detail::bluetooth BLUETOOTH{PTC4, PTC3};
constexpr PinName EncoderL = PTA9;
constexpr PinName EncoderR = PTA7;
// PD steering: output in degrees from the centre, limited to -90..90.
constexpr atoms::Pid<float>::Config STEERING_PID_CONFIG{2.5f, 0.0f, 0.8f, -90.0f, 90.0f};
// Telemetry: a frame once more than this many milliseconds have passed since the last one.
constexpr int SCOPIO_SEND_PERIOD_MS = 150;

}  // namespace config
}  // namespace k66f

namespace kl25z {
namespace config {

constexpr rovik::Motor::Config MOTOR_LEFT{PTA4, PTA5};
constexpr rovik::Motor::Config MOTOR_RIGHT{PTC8, PTC9};
constexpr rovik::Camera::Config CAMERA1{PTD5, PTE1, PTD7, 4000};
constexpr rovik::Camera::Config CAMERA2{PTD6, PTE0, PTD4, 4000};
constexpr rovik::Servo::Config SERVO1{PTB0, 0, 45, 0};
constexpr rovik::Servo::Config SERVO2{PTB1, 0, 45, 0};
constexpr PinName BUTTONS = PTB2;
constexpr rovik::detail::spi SPIpinout{PTD2, PTD3, PTD1};
constexpr rovik::detail::display DISPLAY{PTA12, PTA13, PTD0};
constexpr rovik::detail::bluetooth BLUETOOTH{PTE22, PTE23};
constexpr PinName EncoderL = PTA16;
constexpr PinName EncoderR = PTA17;
constexpr atoms::Pid<float>::Config STEERING_PID_CONFIG{2.5f, 0.0f, 0.8f, -90.0f, 90.0f};
constexpr uint8_t SCOPIO_SEND_PERIOD_MS = 20;

}  // namespace config
}  // namespace kl25z
}  // namespace kestro
}  // namespace rovik
