// RCM, the reset control module (0x4007F000): why the chip last reset (power-on or the
// watchdog), and the reset pin filter settings.
#pragma once

#include "register_table.h"

namespace k66f {

class Rcm : public RegisterModel<Rcm> {
public:
    bool has_events() const override { return false; }
    static constexpr uint32_t kBase = 0x4007F000;
    explicit Rcm(Soc& soc);
    void reset() override;

    // The next reset is the watchdog's (SRS0.WDOG instead of SRS0.POR).
    void watchdog_caused_next_reset() { watchdog_ = true; }

private:
    unsigned srs0_, ssrs0_;
    bool watchdog_ = false;
};

}  // namespace k66f
