#include "rcm.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kPowerOn = 0x82;   // SRS0.POR with SRS0.LVD, as a power-on reports
constexpr uint32_t kWatchdog = 0x20;  // SRS0.WDOG
}  // namespace

Rcm::Rcm(Soc& soc) : RegisterModel(soc, "RCM", kBase, 0x1000) {
    srs0_ = add({0x0, "SRS0", 1, kPowerOn, 0x00});
    add({0x1, "SRS1", 1, 0x00, 0x00});
    add({0x4, "RPFC", 1, 0x00, 0x07});
    add({0x5, "RPFW", 1, 0x00, 0x1F});
    add({0x6, "FM", 1, 0x00, 0x06});
    add({0x7, "MR", 1, 0x00, 0x00, 0x06});
    // The sticky copies accumulate until cleared by writing 1.
    ssrs0_ = add({0x8, "SSRS0", 1, kPowerOn, 0x00, 0xFF});
    add({0x9, "SSRS1", 1, 0x00, 0x00, 0xFF});
}

void Rcm::reset() {
    const uint32_t sticky = value(ssrs0_);
    RegisterModel::reset();
    if (watchdog_) {
        set(srs0_, kWatchdog);
        set(ssrs0_, sticky | kWatchdog);
    }
    watchdog_ = false;
}

}  // namespace k66f
