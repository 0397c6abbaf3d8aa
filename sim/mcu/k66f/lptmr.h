// LPTMR0, the low-power timer (0x40040000). Being written.
#pragma once

#include "register_table.h"

namespace k66f {

class Lptmr : public RegisterModel<Lptmr> {
public:
    static constexpr uint32_t kBase = 0x40040000;
    explicit Lptmr(Soc& soc);
};

}  // namespace k66f
