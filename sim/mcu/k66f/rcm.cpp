#include "rcm.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kPowerOn = 0x82;   // SRS0.POR with SRS0.LVD, as a power-on reports
constexpr uint32_t kWatchdog = 0x20;  // SRS0.WDOG
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"SRS0", {{"POR", 7}, {"PIN", 6}, {"WDOG", 5}, {"LOCK", 3}, {"LOL", 2}, {"LOC", 1}, {"WAKEUP", 0}}},
    {"SRS1", {{"SACKERR", 5}, {"EZPT", 4}, {"MDM_AP", 3}, {"SW", 2}, {"LOCKUP", 1}, {"JTAG", 0}}},
    {"RPFC", {{"RSTFLTSS", 2}, {"RSTFLTSRW", 1, 0}}},
    {"RPFW", {{"RSTFLTSEL", 4, 0}}},
    {"FM", {{"FORCEROM", 2, 1}}},
    {"MR", {{"BOOTROM", 2, 1}, {"EZP_MS", 0}}},
    {"SSRS0", {{"SPOR", 7}, {"SPIN", 6}, {"SWDOG", 5}, {"SLOCK", 3}, {"SLOL", 2}, {"SLOC", 1}, {"SWAKEUP", 0}}},
    {"SSRS1", {{"SSACKERR", 5}, {"SEZPT", 4}, {"SMDM_AP", 3}, {"SSW", 2}, {"SLOCKUP", 1}, {"SJTAG", 0}}},
};
// clang-format on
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
    name_fields(kFields);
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
