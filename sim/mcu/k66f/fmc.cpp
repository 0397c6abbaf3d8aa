#include "fmc.h"

namespace k66f {

Fmc::Fmc(Soc& soc) : RegisterModel(soc, "FMC", kBase, 0x1000) {
    add({0x000, "PFAPR", 4, 0x00F8003Fu, 0x00FFFFFFu});
    // The invalidate bits (CINV_WAY, S_B_INV) act at once and read as zero.
    add({0x004, "PFB01CR", 4, 0x3004001Fu, 0x0F0000FFu});
    add({0x008, "PFB23CR", 4, 0x3004001Fu, 0x0000001Fu});
}

}  // namespace k66f
