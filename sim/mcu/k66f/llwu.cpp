#include "llwu.h"

namespace k66f {

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"FILT#", {{"FILTF", 7}, {"FILTE", 6, 5}, {"FILTSEL", 4, 0}}},
};
// clang-format on
}  // namespace

Llwu::Llwu(Soc& soc) : RegisterModel(soc, "LLWU", kBase, 0x1000) {
    // Pin enables for the 32 wake-up pins, four per register.
    for (unsigned i = 0; i < 8; ++i) {
        add({i, "PE" + std::to_string(i + 1), 1, 0x00, 0xFF});
    }
    add({0x08, "ME", 1, 0x00, 0xFF});
    // Pin flags (cleared by writing 1) and module flags (read-only).
    add({0x09, "PF1", 1, 0x00, 0x00, 0xFF});
    add({0x0A, "PF2", 1, 0x00, 0x00, 0xFF});
    add({0x0B, "PF3", 1, 0x00, 0x00, 0xFF});
    add({0x0C, "PF4", 1, 0x00, 0x00, 0xFF});
    add({0x0D, "MF5", 1, 0x00, 0x00});
    add({0x0E, "FILT1", 1, 0x00, 0x7F, 0x80});
    add({0x0F, "FILT2", 1, 0x00, 0x7F, 0x80});
    name_fields(kFields);
}

}  // namespace k66f
