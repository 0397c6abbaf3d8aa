// How the car's parts are wired to the board's pins (FRDM-K66F): the one place the simulated
// world and carsim take them from, as a wiring harness would.
#pragma once

#include "mbed/PinNames.h"

namespace sim {
namespace wiring {

constexpr PinName kMotorLeftIn0 = PTC2;
constexpr PinName kMotorLeftIn1 = PTC5;
constexpr PinName kMotorRightIn0 = PTC8;
constexpr PinName kMotorRightIn1 = PTC12;
constexpr PinName kCameraAout = PTB3;
constexpr PinName kCameraClk = PTA26;
constexpr PinName kCameraSi = PTA27;
constexpr PinName kServo = PTB18;
constexpr PinName kKeypad = PTB5;
constexpr PinName kBluetoothTx = PTC4;
constexpr PinName kEncoderLeft = PTA9;
constexpr PinName kEncoderRight = PTA7;
constexpr PinName kLed = LED1;

}  // namespace wiring
}  // namespace sim
