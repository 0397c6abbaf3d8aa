// PMC, the power management controller (0x4007D000): low-voltage detection settings and the
// regulator status a start-up reads (REGSC.ACKISO after a low-leakage wake-up).
#pragma once

#include "register_table.h"

namespace k66f {

class Pmc : public RegisterModel<Pmc> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4007D000;
    explicit Pmc(Soc& soc);
};

}  // namespace k66f
