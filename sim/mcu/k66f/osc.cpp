#include "osc.h"

#include "soc.h"

namespace k66f {

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"CR", {{"ERCLKEN", 7}, {"EREFSTEN", 5}, {"SC2P", 3}, {"SC4P", 2}, {"SC8P", 1}, {"SC16P", 0}}},
    {"DIV", {{"ERPS", 7, 6}}},
};
// clang-format on
}  // namespace

Osc::Osc(Soc& soc) : RegisterModel(soc, "OSC", kBase, 0x1000) {
    cr_ = add({0x0, "CR", 1, 0x00, 0xAF, 0, nullptr, &Osc::cr_written});
    add({0x2, "DIV", 1, 0x00, 0xC0});
    name_fields(kFields);
}

void Osc::cr_written(unsigned, const Write&) {
    soc().mcg.oscillator_request_changed();
}

}  // namespace k66f
