// FMC, the flash memory controller (0x4001F000): access protection and the flash prefetch
// buffers and cache, which start-up code may configure or invalidate. The model keeps the
// settings; flash reads take no extra time here (the core charges wait states, if any).
#pragma once

#include "register_table.h"

namespace k66f {

class Fmc : public RegisterModel<Fmc> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4001F000;
    explicit Fmc(Soc& soc);
};

}  // namespace k66f
