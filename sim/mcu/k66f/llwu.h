// LLWU, the low-leakage wake-up unit (0x4007C000): which pins and modules may wake the chip
// from the low-leakage stop modes, and their flags. The model keeps the settings; the
// emulated chip never enters a low-leakage mode, so no flag is ever set.
#pragma once

#include "register_table.h"

namespace k66f {

class Llwu : public RegisterModel<Llwu> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4007C000;
    explicit Llwu(Soc& soc);
};

}  // namespace k66f
