/*
 * The watchdog's timer is not ticked: its value is the source clock count now, less the count at
 * the last restart, divided by the prescaler. Refreshing or reconfiguring it only moves
 * start_count_. next_event() turns the timeout back into a time, and advance() checks it there and
 * either resets the chip or raises the interrupt first. Writes to the configuration registers pass
 * through config_written(), which undoes those outside a window, and a wrong key sequence ends in
 * expire() just as a timeout does.
 */
#include "wdog.h"

#include "soc.h"

namespace k66f {

namespace {
// STCTRLH
constexpr uint32_t kWdogEn = 1u << 0;
constexpr uint32_t kClkSrc = 1u << 1;  // 1: the bus clock, 0: the 1 kHz LPO
constexpr uint32_t kIrqRstEn = 1u << 2;
constexpr uint32_t kAllowUpdate = 1u << 4;
// STCTRLL
constexpr uint32_t kIntFlg = 1u << 15;

constexpr uint32_t kUnlock1 = 0xC520;
constexpr uint32_t kUnlock2 = 0xD928;
constexpr uint32_t kRefresh1 = 0xA602;
constexpr uint32_t kRefresh2 = 0xB480;
}  // namespace

namespace {
// The fields of the registers, as the reference manual names them (for the I/O trace).
// clang-format off
const mcu::FieldTable kFields = {
    {"STCTRLH", {{"DISTESTWDOG", 14}, {"BYTESEL", 13, 12}, {"TESTSEL", 11}, {"TESTWDOG", 10}, {"WAITEN", 7}, {"STOPEN", 6}, {"DBGEN", 5},
                 {"ALLOWUPDATE", 4}, {"WINEN", 3}, {"IRQRSTEN", 2}, {"CLKSRC", 1}, {"WDOGEN", 0}}},
    {"STCTRLL", {{"INTFLG", 15}}},
    {"PRESC", {{"PRESCVAL", 10, 8}}},
};
// clang-format on
}  // namespace

Wdog::Wdog(Soc& soc) : RegisterModel(soc, "WDOG", kBase, 0x1000) {
    const auto config = &Wdog::config_written;
    // The last argument is handed to config_written() as the index into config_. The reset value
    // has the watchdog enabled on the bus clock, with ALLOWUPDATE set and IRQRSTEN clear.
    stctrlh_ = add({0x00, "STCTRLH", 2, 0x01D3, 0x7DFF, 0, nullptr, config, 0});
    // STCTRLL only holds the interrupt flag, cleared by writing 1 at any time.
    stctrll_ = add({0x02, "STCTRLL", 2, 0x0001, 0x0000, kIntFlg});
    // The two reset halves make 0x004C4B4C = 5000012 counts. With the reset prescaler of 5 that is
    // 25000060 bus clocks.
    tovalh_ = add({0x04, "TOVALH", 2, 0x004C, 0xFFFF, 0, nullptr, config, 1});
    tovall_ = add({0x06, "TOVALL", 2, 0x4B4C, 0xFFFF, 0, nullptr, config, 2});
    config_[3] = add({0x08, "WINH", 2, 0x0000, 0xFFFF, 0, nullptr, config, 3});
    config_[4] = add({0x0A, "WINL", 2, 0x0010, 0xFFFF, 0, nullptr, config, 4});
    add({0x0C, "REFRESH", 2, 0xB480, 0x0000, 0, nullptr, &Wdog::refresh_written});
    add({0x0E, "UNLOCK", 2, 0xD928, 0x0000, 0, nullptr, &Wdog::unlock_written});
    // The last argument tells tmrout_read() which half to return: 1 for the high one, 0 for the
    // low one.
    add({0x10, "TMROUTH", 2, 0, 0, 0, &Wdog::tmrout_read, nullptr, 1});
    add({0x12, "TMROUTL", 2, 0, 0, 0, &Wdog::tmrout_read, nullptr, 0});
    add({0x14, "RSTCNT", 2, 0, 0, 0, &Wdog::rstcnt_read, &Wdog::rstcnt_written});
    presc_ = add({0x16, "PRESC", 2, 0x0400, 0x0700, 0, nullptr, config, 5});
    // Each index must equal the last argument given to add() for that register, or a refused write
    // would restore the wrong one.
    config_[0] = stctrlh_;
    config_[1] = tovalh_;
    config_[2] = tovall_;
    config_[5] = presc_;
    name_fields(kFields);
}

void Wdog::reset() {
    RegisterModel::reset();
    // Opens the configuration window that follows a reset.
    reset_bus_ = soc().bus_cycles().cycles_at(soc().host.now());
    unlocked_ = false;
    unlock_first_ = false;
    refresh_first_ = false;
    interrupted_ = false;
    expired_ = false;
    // Has to follow RegisterModel::reset(), because the count is taken from the clock that CLKSRC
    // selects.
    restart();
    soc().host.set_irq(kIrq, false);
}

bool Wdog::enabled() const {
    return (value(stctrlh_) & kWdogEn) != 0;
}

uint64_t Wdog::clock_count(mcu::Picos now) const {
    if ((value(stctrlh_) & kClkSrc) != 0) {
        return soc().bus_cycles().cycles_at(now);
    }
    // One LPO count is 10^9 ps, rounded down: at 2.7 ms the count is 2.
    return now / (CycleCounter::kPicosPerSecond / kLpoHz);
}

mcu::Picos Wdog::time_of_count(uint64_t count) const {
    if ((value(stctrlh_) & kClkSrc) != 0) {
        return soc().bus_cycles().time_of(count);
    }
    return count * (CycleCounter::kPicosPerSecond / kLpoHz);
}

uint64_t Wdog::timer(mcu::Picos now) const {
    // PRESCVAL 0 to 7 divides by 1 to 8.
    const uint64_t prescale = (value(presc_) >> 8 & 0x7u) + 1;
    return (clock_count(now) - start_count_) / prescale;
}

uint64_t Wdog::timeout() const {
    return uint64_t{value(tovalh_)} << 16 | value(tovall_);
}

void Wdog::restart() {
    // A start count means something only for the clock it was read from, so this must run again
    // whenever CLKSRC changes.
    start_count_ = clock_count(soc().host.now());
}

void Wdog::expire(const char* why) {
    // Stops next_event() and advance() until reset() clears it, so the same timeout is not counted
    // and requested twice.
    expired_ = true;
    ++rstcnt_;
    soc().watchdog_reset();
    soc().host.request_reset(why);
}

// The configuration registers take a write only inside a configuration window: the first
// WCT after reset, or the WCT after an unlock when ALLOWUPDATE is set. Elsewhere the write is
// ignored. An accepted write restarts the timer with the new settings.
void Wdog::config_written(unsigned reg, const Write& w) {
    const uint64_t bus = soc().bus_cycles().cycles_at(soc().host.now());
    // The window covers cycles 0 to 255 after the reset; a write at cycle 256 is refused.
    const bool after_reset = bus - reset_bus_ < kWctBusClocks;
    const bool after_unlock = unlocked_ && bus - unlocked_bus_ < kWctBusClocks;
    // The register already holds the new value when this hook runs, so refusing the write means
    // putting the old value back.
    if (!after_reset && !after_unlock) {
        set(config_[reg], w.before);
        return;
    }
    // An accepted write does not close the window, so a program can set several registers after
    // one unlock.
    restart();
    // Switching the watchdog off also cancels a reset still pending after its interrupt.
    if (!enabled()) {
        interrupted_ = false;
    }
}

void Wdog::unlock_written(unsigned, const Write& w) {
    const uint32_t v = w.value & 0xFFFFu;
    const uint64_t bus = soc().bus_cycles().cycles_at(soc().host.now());
    // The first key can be repeated; the 20 clocks then run from the latest one.
    if (v == kUnlock1) {
        unlock_first_ = true;
        unlock_first_bus_ = bus;
        return;
    }
    if (v == kUnlock2 && unlock_first_ && bus - unlock_first_bus_ <= kPairBusClocks) {
        unlock_first_ = false;
        // With ALLOWUPDATE clear a correct sequence is accepted but opens no window, and it causes
        // no reset.
        if ((value(stctrlh_) & kAllowUpdate) != 0) {
            unlocked_ = true;
            unlocked_bus_ = bus;
        }
        return;
    }
    // Reached by any other value, by the second key alone and by a second key more than 20 bus
    // clocks late.
    unlock_first_ = false;
    expire("watchdog: invalid unlock sequence (0xC520 then 0xD928 within 20 bus clocks)");
}

void Wdog::refresh_written(unsigned, const Write& w) {
    const uint32_t v = w.value & 0xFFFFu;
    const uint64_t bus = soc().bus_cycles().cycles_at(soc().host.now());
    if (v == kRefresh1) {
        refresh_first_ = true;
        refresh_first_bus_ = bus;
        return;
    }
    // A gap of exactly 20 bus clocks still passes. The refresh moves only the start count, so it
    // does not call off a reset already pending after the interrupt.
    if (v == kRefresh2 && refresh_first_ && bus - refresh_first_bus_ <= kPairBusClocks) {
        refresh_first_ = false;
        restart();
        return;
    }
    refresh_first_ = false;
    expire("watchdog: invalid refresh sequence (0xA602 then 0xB480 within 20 bus clocks)");
}

uint32_t Wdog::tmrout_read(unsigned high, uint32_t) {
    const uint64_t t = timer(soc().host.now());
    return static_cast<uint32_t>(high != 0 ? t >> 16 & 0xFFFFu : t & 0xFFFFu);
}

uint32_t Wdog::rstcnt_read(unsigned, uint32_t) {
    return rstcnt_;
}

// Writing 1s clears those bits of the reset count.
void Wdog::rstcnt_written(unsigned, const Write& w) {
    // The lanes limit the clearing to the bytes really written. With a count of 3, writing 1
    // leaves 2.
    rstcnt_ = static_cast<uint16_t>(rstcnt_ & ~(w.value & w.lanes));
}

mcu::Picos Wdog::next_event() const {
    if (!enabled() || expired_) {
        return kNever;
    }
    const uint64_t prescale = (value(presc_) >> 8 & 0x7u) + 1;
    if (interrupted_) {
        // The reset follows the interrupt by one WCT of bus clocks.
        return soc().bus_cycles().time_of(reset_due_bus_);
    }
    // The first count at which timer() reaches the timeout: 100 counts with a prescaler of 5 fall
    // due 500 clocks after the start.
    return time_of_count(start_count_ + timeout() * prescale);
}

void Wdog::advance(mcu::Picos now) {
    if (!enabled() || expired_) {
        return;
    }
    if (interrupted_) {
        if (soc().bus_cycles().cycles_at(now) >= reset_due_bus_) {
            interrupted_ = false;
            expire("watchdog timeout (after its interrupt)");
        }
        return;
    }
    // The model may be advanced before the timeout is due, so the timer is checked again here.
    if (timer(now) < timeout()) {
        return;
    }
    if ((value(stctrlh_) & kIrqRstEn) != 0) {
        // An interrupt first, so the program can record why; the reset comes 256 bus
        // clocks later whatever the handler does.
        set(stctrll_, value(stctrll_) | kIntFlg);
        soc().host.set_irq(kIrq, true);
        interrupted_ = true;
        // Counted from the time the timeout is handled, so the program gets the full 256 clocks
        // after the interrupt is raised.
        reset_due_bus_ = soc().bus_cycles().cycles_at(now) + kWctBusClocks;
        return;
    }
    expire("watchdog timeout: the program neither stopped nor refreshed the watchdog");
}

}  // namespace k66f
