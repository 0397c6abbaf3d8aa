#include "pmc.h"

namespace k66f {

// The supply never dips on the simulated board: the low-voltage flags stay clear.
Pmc::Pmc(Soc& soc) : RegisterModel(soc, "PMC", kBase, 0x1000) {
    add({0x0, "LVDSC1", 1, 0x10, 0x33, 0x40});
    add({0x1, "LVDSC2", 1, 0x00, 0x23, 0x40});
    // REGONS reads 1 (the regulator is in run regulation); ACKISO is cleared by writing 1.
    add({0x2, "REGSC", 1, 0x04, 0x11, 0x08});
}

}  // namespace k66f
