// Steering telemetry for the PC plotting tool: one fixed 8-byte frame on the Bluetooth serial
// port.
//
//   offset 0..2  0x80 0x07 0x05
//   offset 3     the border detector's road error at full scale (percentage 100), low 8 bits
//   offset 4..7  the requested steering angle in whole degrees (truncated toward zero), signed
//                32-bit, most significant byte first
//
// Every byte is one putc() on the unbuffered port, so a frame takes 8 byte times of the line
// (0.7 ms at 115200 baud) in the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "BorderDetector.h"
#include "mbed.h"

namespace rovik {

namespace scopio {

constexpr uint8_t FRAME_START[3] = {0x80, 0x07, 0x05};
constexpr uint32_t FRAME_SIZE = 8;
// Percentage of the detector's road error carried in a frame.
constexpr int32_t ROAD_ERROR_PERCENT = 100;

// `value` as a signed 32-bit integer: floating point truncated toward zero, saturated at the
// ends of the range, 0 for NaN (what the Cortex-M4's conversion instruction gives, here made
// the same on every machine); integers converted as they are.
namespace detail {

template <typename T>
int32_t toInt32(T value, std::true_type /*floating point*/) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= static_cast<T>(2147483648.0)) {
        return INT32_MAX;
    }
    if (value <= static_cast<T>(-2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

template <typename T>
int32_t toInt32(T value, std::false_type /*integer*/) {
    return static_cast<int32_t>(value);
}

}  // namespace detail

template <typename T>
int32_t toInt32(T value) {
    return detail::toInt32(value, std::is_floating_point<T>{});
}

// The four bytes of `value` as a signed 32-bit integer, most significant first, two's
// complement.
template <typename T>
std::array<uint8_t, 4> bytes32(T value) {
    const uint32_t cdata = static_cast<uint32_t>(toInt32(value));
    return {static_cast<uint8_t>(cdata >> 24), static_cast<uint8_t>(cdata >> 16),
            static_cast<uint8_t>(cdata >> 8), static_cast<uint8_t>(cdata)};
}

// The road error byte: the low 8 bits of the error, two's complement.
inline uint8_t roadErrorByte(int32_t roadError) {
    return static_cast<uint8_t>(static_cast<uint32_t>(roadError));
}

// The whole frame for a road error (at full scale) and a steering angle in degrees.
inline std::array<uint8_t, FRAME_SIZE> steeringFrame(int32_t roadError, float steeringAngle) {
    const std::array<uint8_t, 4> angle = bytes32<float>(steeringAngle);
    return {FRAME_START[0], FRAME_START[1], FRAME_START[2], roadErrorByte(roadError),
            angle[0],       angle[1],       angle[2],       angle[3]};
}

}  // namespace scopio

// Writes `data` as a signed 32-bit integer, most significant byte first, one putc per byte.
template <typename T>
void send32bits(Serial& serial, T data) {
    for (const uint8_t byte : scopio::bytes32<T>(data)) {
        serial.putc(byte);
    }
}

// Writes one steering frame: the three start bytes, the detector's current road error at full
// scale, then the steering angle.
inline void sendSteeringDataScopio(Serial& serial, BorderDetector& detector,
                                   const float steeringAngle) {
    for (const uint8_t byte : scopio::FRAME_START) {
        serial.putc(byte);
    }
    serial.putc(scopio::roadErrorByte(detector.error(scopio::ROAD_ERROR_PERCENT)));
    send32bits<float>(serial, steeringAngle);
}

}  // namespace rovik
