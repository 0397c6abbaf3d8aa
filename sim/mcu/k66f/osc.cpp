#include "osc.h"

#include "soc.h"

namespace k66f {

Osc::Osc(Soc& soc) : RegisterModel(soc, "OSC", kBase, 0x1000) {
    cr_ = add({0x0, "CR", 1, 0x00, 0xAF, 0, nullptr, &Osc::cr_written});
    add({0x2, "DIV", 1, 0x00, 0xC0});
}

void Osc::cr_written(unsigned, const Write&) {
    soc().mcg.oscillator_request_changed();
}

}  // namespace k66f
