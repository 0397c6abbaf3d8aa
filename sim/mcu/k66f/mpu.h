// MPU, the system memory protection unit (0x4000D000). It is valid after reset with one
// region granting everything; start-up code commonly clears CESR.VLD to switch it off. The
// model keeps the registers but enforces no protection: a program that relies on the MPU to
// fault is beyond it.
#pragma once

#include "register_table.h"

namespace k66f {

class Mpu : public RegisterModel<Mpu> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4000D000;
    static constexpr unsigned kRegions = 12;
    explicit Mpu(Soc& soc);
};

}  // namespace k66f
