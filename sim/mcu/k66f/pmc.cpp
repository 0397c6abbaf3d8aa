#include "pmc.h"

namespace k66f {

// The supply never dips on the simulated board: the low-voltage flags stay clear.
namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"LVDSC1", {{"LVDF", 7}, {"LVDACK", 6}, {"LVDIE", 5}, {"LVDRE", 4}, {"LVDV", 1, 0}}},
    {"LVDSC2", {{"LVWF", 7}, {"LVWACK", 6}, {"LVWIE", 5}, {"LVWV", 1, 0}}},
    {"REGSC", {{"BGEN", 4}, {"ACKISO", 3}, {"REGONS", 2}, {"BGBE", 0}}},
};
// clang-format on
}  // namespace

Pmc::Pmc(Soc& soc) : RegisterModel(soc, "PMC", kBase, 0x1000) {
    add({0x0, "LVDSC1", 1, 0x10, 0x33, 0x40});
    add({0x1, "LVDSC2", 1, 0x00, 0x23, 0x40});
    // REGONS reads 1 (the regulator is in run regulation); ACKISO is cleared by writing 1.
    add({0x2, "REGSC", 1, 0x04, 0x11, 0x08});
    name_fields(kFields);
}

}  // namespace k66f
