// Shared test vectors: one table of cases per unit, checked on this machine by the unit's
// GoogleTest suite and on the emulated Cortex-M4 by the target test image, from the same source.
//
// Each vector header defines its cases as constexpr arrays (plain structs, no containers, no
// heap: the target image has neither) and one function template
//
//     template <typename Reporter> void check_<unit>(Reporter& r);
//
// that runs every case through the firmware code and calls
//
//     r.check(bool ok, const char* table, int index, const char* what);
//
// once per compared value. Floats are compared bit for bit (same_bits): the car and this
// machine must agree exactly. all.h lists every check function; the target image runs them all.
#pragma once

#include <cstdint>
#include <cstring>

namespace vectors {

inline uint32_t bits(float value) {
    uint32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

inline uint64_t bits(double value) {
    uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

inline bool same_bits(float a, float b) {
    return bits(a) == bits(b);
}
inline bool same_bits(double a, double b) {
    return bits(a) == bits(b);
}

}  // namespace vectors
