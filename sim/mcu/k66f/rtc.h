// RTC, the real-time clock and its 32.768 kHz oscillator (0x4003D000). Being written.
#pragma once

#include "register_table.h"

namespace k66f {

class Rtc : public RegisterModel<Rtc> {
public:
    static constexpr uint32_t kBase = 0x4003D000;
    explicit Rtc(Soc& soc);
};

}  // namespace k66f
