#include "mpu.h"

#include "soc.h"

namespace k66f {

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"CESR", {{"SPERR", 31, 27}, {"HRL", 19, 16}, {"NSP", 15, 12}, {"NRGD", 11, 8}, {"VLD", 0}}},
    {"RGD#_WORD3", {{"PID", 31, 24}, {"PIDMASK", 23, 16}, {"VLD", 0}}},
};
// clang-format on
}  // namespace

Mpu::Mpu(Soc& soc) : RegisterModel(soc, "MPU", kBase, 0x1000, gates::kMpu) {
    // VLD set, 12 region descriptors, 5 slave ports, hardware revision 1.
    add({0x000, "CESR", 4, 0x00815101u, 0x00000001u, 0xF8000000u});
    for (unsigned port = 0; port < 5; ++port) {
        const std::string n = std::to_string(port);
        add({0x010 + 8 * port, "EAR" + n, 4, 0, 0});
        add({0x014 + 8 * port, "EDR" + n, 4, 0, 0});
    }
    for (unsigned r = 0; r < kRegions; ++r) {
        const uint32_t b = 0x400 + 0x10 * r;
        const std::string n = std::to_string(r);
        // Region 0 covers the whole map for the core and the debugger at reset.
        add({b + 0x0, "RGD" + n + "_WORD0", 4, 0, 0xFFFFFFE0u});
        add({b + 0x4, "RGD" + n + "_WORD1", 4, r == 0 ? 0xFFFFFFFFu : 0x1Fu, 0xFFFFFFE0u});
        add({b + 0x8, "RGD" + n + "_WORD2", 4, r == 0 ? 0x0061F7DFu : 0, 0xFFFFFFFFu});
        add({b + 0xC, "RGD" + n + "_WORD3", 4, r == 0 ? 1u : 0u, 0xFFFF0001u});
        add({0x800 + 4 * r, "RGDAAC" + n, 4, r == 0 ? 0x0061F7DFu : 0, 0xFFFFFFFFu});
    }
    name_fields(kFields);
}

}  // namespace k66f
