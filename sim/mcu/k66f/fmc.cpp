#include "fmc.h"

namespace k66f {

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"PFAPR", {{"M7PFD", 23}, {"M6PFD", 22}, {"M5PFD", 21}, {"M4PFD", 20}, {"M3PFD", 19}, {"M2PFD", 18}, {"M1PFD", 17}, {"M0PFD", 16},
               {"M7AP", 15, 14}, {"M6AP", 13, 12}, {"M5AP", 11, 10}, {"M4AP", 9, 8}, {"M3AP", 7, 6}, {"M2AP", 5, 4}, {"M1AP", 3, 2},
               {"M0AP", 1, 0}}},
    {"PFB01CR", {{"B0RWSC", 31, 28}, {"CLCK_WAY", 27, 24}, {"CINV_WAY", 23, 20}, {"S_B_INV", 19}, {"B0MW", 18, 17}, {"CRC", 7, 5},
                 {"B0DCE", 4}, {"B0ICE", 3}, {"B0DPE", 2}, {"B0IPE", 1}, {"B0SEBE", 0}}},
    {"PFB23CR", {{"B1RWSC", 31, 28}, {"B1MW", 18, 17}, {"B1DCE", 4}, {"B1ICE", 3}, {"B1DPE", 2}, {"B1IPE", 1}, {"B1SEBE", 0}}},
};
// clang-format on
}  // namespace

Fmc::Fmc(Soc& soc) : RegisterModel(soc, "FMC", kBase, 0x1000) {
    add({0x000, "PFAPR", 4, 0x00F8003Fu, 0x00FFFFFFu});
    // The invalidate bits (CINV_WAY, S_B_INV) act at once and read as zero.
    add({0x004, "PFB01CR", 4, 0x3004001Fu, 0x0F0000FFu});
    add({0x008, "PFB23CR", 4, 0x3004001Fu, 0x0000001Fu});
    name_fields(kFields);
}

}  // namespace k66f
