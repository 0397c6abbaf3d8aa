// The board's pins: levels, outputs and inputs, pulls, jumper nets, interrupt edges, the
// world's drivers and listeners; driven alike by the host build's DigitalOut and a processor's
// port models.
#include "vboard/board.h"

#include <algorithm>
#include <string>

namespace vboard {

void Board::drive(PinName pin, int level) {
    drive_output(pin, pin_at(pin, "drive"), level != 0 ? 1 : 0);
}

void Board::release(PinName pin, PinMode pull) {
    Pin& p = pin_at(pin, "release");
    // Cleared before the level is worked out, because `settle_net` would otherwise still count
    // this pin among the net's outputs and skip it when applying the result.
    p.output = false;
    watch(p);
    p.pull = pull;
    if (p.net >= 0) {
        settle_net(p.net);
        return;
    }
    // The firmware reads the resulting level itself; only the world's changes are told to it.
    set_level(pin, p, own_level(p));
}

// ---- pins -------------------------------------------------------------------------------------

Board::Pin& Board::pin_at(PinName pin, const char* operation) {
    // `hal_fatal` does not return, so the reference handed back is always to one of the board's
    // own pins. `operation` opens the message, naming the call that was refused.
    if (pin >= kPortPinCount) {
        const std::string message = std::string(operation) + " on " + pin_name(pin) +
                                    ", which is not a port pin of this board";
        hal_fatal(message.c_str());
    }
    return pins_[pin];
}

// The lenient counterpart of `pin_at`: the queries built on it answer false or PullNone for a pin
// outside the ports instead of stopping the firmware.
const Board::Pin* Board::find_pin(PinName pin) const {
    return pin < kPortPinCount ? &pins_[pin] : nullptr;
}

bool Board::is_output(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->output;
}

bool Board::is_input(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->input;
}

PinMode Board::pull(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr ? p->pull : PullNone;
}

std::vector<PinChange> Board::pin_changes(PinName pin) const {
    std::vector<PinChange> changes;
    for (const PinChange& c : pin_changes_) {
        if (c.pin == pin) {
            changes.push_back(c);
        }
    }
    return changes;
}

// Times of the recorded changes of `pin` to `level`, any nonzero level meaning high. Changes made
// while `recording_` was off are missing, and a write that kept the level never counts as a
// change.
std::vector<uint64_t> Board::change_times(PinName pin, int level) const {
    std::vector<uint64_t> times;
    for (const PinChange& c : pin_changes_) {
        if (c.pin == pin && c.level == (level != 0 ? 1 : 0)) {
            times.push_back(c.time_us);
        }
    }
    return times;
}

void Board::on_pin_change(PinName pin, PinListener listener) {
    Pin& p = pin_at(pin, "on_pin_change");
    p.listeners.push_back(std::move(listener));
    watch(p);
}

void Board::record_change(const PinChange& change) {
    pin_changes_.push_back(change);
}

void Board::set_level(PinName pin, Pin& p, uint8_t level) {
    if (p.level == level) {
        return;
    }
    // Stored before the listeners are told, so one that reads the pin back sees the new level.
    p.level = level;
    const PinChange change{now_us_, pin, level, now_ns()};
    if (recording_) {
        record_change(change);
    }
    for (const PinListener& listener : p.listeners) {
        listener(change);
    }
}

void Board::hal_output_init(PinName pin, int level, const void* owner) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "DigitalOut");
    // The same owner may initialise its pin again; only a different, still registered owner is
    // fatal.
    if (p.owner != nullptr && p.owner != owner) {
        const std::string message = "two owners of output pin " + pin_name(pin);
        hal_fatal(message.c_str());
    }
    p.owner = owner;
    drive_output(pin, p, level != 0 ? 1 : 0);
}

void Board::hal_output_release(PinName pin, const void* owner) {
    if (pin >= kPortPinCount) {
        return;
    }
    Pin& p = pins_[pin];
    if (p.owner == owner) {
        p.owner = nullptr;  // the pin keeps its last level until someone drives it again
    }
}

void Board::hal_write(PinName pin, int level) {
    if (pin < kPortPinCount && pins_[pin].output) {
        Pin& p = pins_[pin];
        const auto new_level = static_cast<uint8_t>(level != 0 ? 1 : 0);
        // Rewriting the present level is skipped only when it would cost nothing. With a write
        // cost of 1 us, writing 1 to a pin already at 1 still takes that microsecond in thread
        // context, while in an interrupt no time passes for a write.
        if (p.level != new_level || (costs_.gpio_write_us != 0 && !in_interrupt_)) {
            const HostCode host(*this);
            drive_output(pin, p, new_level);
            if (costs_.gpio_write_us != 0 && !in_interrupt_) {
                pass_thread_time(now_us_ + costs_.gpio_write_us);
            }
        }
        return;
    }
    refuse_write(pin);
}

// Out of line: the room its message needs is not taken on every write.
void Board::refuse_write(PinName pin) {
    const HostCode host(*this);
    pin_at(pin, "DigitalOut::write");  // a pin that is not a port pin stops here
    const std::string message = "write to " + pin_name(pin) + ", which is not an output";
    hal_fatal(message.c_str());
}

void Board::hal_input_init(PinName pin, PinMode mode) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "DigitalIn");
    p.input = true;
    p.pull = mode;
    input_changed(pin, p);
}

void Board::hal_mode(PinName pin, PinMode mode) {
    const HostCode host(*this);
    Pin& p = pin_at(pin, "mode");
    p.pull = mode;
    input_changed(pin, p);
}

// Level of an undriven, unjoined pin: the world's driver wins over the pull, and without a driver
// anything but PullUp reads 0.
uint8_t Board::own_level(const Pin& p) {
    return p.driven ? p.driven_level : (p.pull == PullUp ? 1 : 0);
}

void Board::join(PinName a, PinName b) {
    Pin& pa = pin_at(a, "join");
    Pin& pb = pin_at(b, "join");
    if (a == b) {
        const std::string message = "a jumper from " + pin_name(a) + " to itself";
        hal_fatal(message.c_str());
    }
    if (pa.net >= 0 && pa.net == pb.net) {
        return;
    }
    // The net of `a` is preferred, then that of `b`. If both are -1, neither pin is in a net yet
    // and an empty one is appended, its index being the old size.
    int net = pa.net >= 0 ? pa.net : pb.net;
    if (net < 0) {
        net = static_cast<int>(nets_.size());
        nets_.emplace_back();
    }
    for (Pin* p : {&pa, &pb}) {
        // The pin that supplied the net is already listed in it; adding it again would make it
        // count twice.
        if (p->net == net) {
            continue;
        }
        if (p->net >= 0) {
            // Two nets become one: the other net's pins move over.
            for (PinName moved : nets_[p->net]) {
                pins_[moved].net = net;
                watch(pins_[moved]);
                nets_[net].push_back(moved);
            }
            nets_[p->net].clear();
            continue;
        }
        p->net = net;
        watch(*p);
        nets_[net].push_back(p->name);
    }
    settle_net(net);
}

bool Board::joined(PinName pin) const {
    const Pin* p = find_pin(pin);
    return p != nullptr && p->net >= 0;
}

// Works out one level for the whole net and gives it to the pins that are not outputs. Outputs
// decide first, then the world's drivers, then pull-ups, and with none of these the net reads 0.
// Outputs keep their own level even when the net settles at another.
void Board::settle_net(int net) {
    const std::vector<PinName>& members = nets_[net];
    int driven_low = 0, driven_high = 0, outside = -1, pulled_up = 0;
    for (PinName m : members) {
        const Pin& p = pins_[m];
        if (p.output) {
            (p.level != 0 ? driven_high : driven_low) += 1;
        } else if (p.driven) {
            // -1 stands for no driver so far, and a low sticks: drivers at 1, 0, 1 leave 1, 0, 0.
            outside = outside == 0 ? 0 : p.driven_level;
        } else if (p.pull == PullUp) {
            ++pulled_up;
        }
    }
    uint8_t level = 0;
    if (driven_low + driven_high > 0) {
        // One low output beats any number of high ones.
        level = driven_low > 0 ? 0 : 1;
    } else if (outside >= 0) {
        level = static_cast<uint8_t>(outside);
    } else {
        level = pulled_up > 0 ? 1 : 0;
    }
    // Copied: telling the firmware may drive pins of this net again (a loop-back).
    const std::vector<PinName> pins = members;
    for (PinName m : pins) {
        Pin& p = pins_[m];
        // Checked again for each pin, since telling an earlier one may have turned this one into
        // an output or moved it to another net.
        if (!p.output && p.net == net) {
            apply_input_level(m, p, level);
        }
    }
}

void Board::input_changed(PinName pin, Pin& p) {
    if (p.net >= 0) {
        settle_net(p.net);
        return;
    }
    if (p.output) {
        return;  // an output's own driver decides its level
    }
    apply_input_level(pin, p, own_level(p));
}

void Board::apply_input_level(PinName pin, Pin& p, uint8_t level) {
    if (level == p.level) {
        return;
    }
    set_level(pin, p, level);
    if (processor_ != nullptr) {
        // The port models get the bare level; the edge flags and interrupt events below serve the
        // host build only.
        processor_->input_changed(pin, level);
        return;
    }
    if (p.irq == nullptr) {
        return;
    }
    // The level is known to have changed, so the new value alone tells the direction. An edge
    // whose direction is not enabled is dropped here, not kept for later.
    const bool rising = level == 1;
    if (rising ? !p.irq->rise_enabled : !p.irq->fall_enabled) {
        return;
    }
    // The port's interrupt flag: edges that come while it is still pending merge into one.
    (rising ? p.pending_rise : p.pending_fall) = true;
    if (p.irq_event.armed || p.irq_in_burst) {
        return;
    }
    // With something else due this microsecond the shortcut would overtake it, so the edge then
    // goes through the queue to keep the order.
    if (in_interrupt_ && next_due() > now_us_) {
        // An edge driven by an event, with nothing else due yet: the interrupt runs right after
        // that event, exactly where a queued event for this microsecond would run, without the
        // trip through the queue (encoder edges come tens of thousands of times a second).
        p.irq_in_burst = true;
        irq_burst_.push_back(&p);
        return;
    }
    hal_event_schedule(p.irq_event, now_us_, 0);
    // In thread context the interrupt runs before this call returns. Inside a critical section it
    // stays queued until `hal_critical_exit` dispatches it.
    if (!in_interrupt_ && critical_depth_ == 0) {
        dispatch_due(now_us_);
    }
}

void Board::hal_irq_attach(PinName pin, hal::PinIrq* irq) {
    Pin& p = pin_at(pin, "InterruptIn");
    if (p.irq != nullptr && p.irq != irq) {
        const std::string message = "two InterruptIn objects on pin " + pin_name(pin);
        hal_fatal(message.c_str());
    }
    p.irq = irq;
}

void Board::hal_irq_detach(PinName pin, const hal::PinIrq* irq) {
    if (pin >= kPortPinCount) {
        return;
    }
    Pin& p = pins_[pin];
    // Only the attached object can detach. Edges latched for it are dropped too, so the pin's next
    // object starts with none pending.
    if (p.irq == irq) {
        p.irq = nullptr;
        hal_event_cancel(p.irq_event);
        p.pending_rise = p.pending_fall = false;
    }
}

void Board::set_input(PinName pin, int level) {
    Pin& p = pin_at(pin, "set_input");
    // Remembered even while the pin is an output, where it changes nothing; an unjoined pin takes
    // this level once `release` ends the output.
    p.driven = true;
    p.driven_level = level != 0 ? 1 : 0;
    input_changed(pin, p);
}

void Board::release_input(PinName pin) {
    Pin& p = pin_at(pin, "release_input");
    p.driven = false;
    input_changed(pin, p);
}

void Board::fire_pending_input(void* owner) {
    auto* pending = static_cast<PendingInput*>(owner);
    Board& board = *pending->board;
    // Returned to the free list first, so a listener that schedules another input during
    // `set_input` can reuse this record; its pin and level are read before that call begins.
    board.free_inputs_.push_back(pending);
    board.set_input(pending->pin, pending->level);
}

void Board::schedule_input(PinName pin, int level, uint64_t t_us) {
    // Checked now, so a bad pin stops at the call that named it and not at `t_us`.
    pin_at(pin, "schedule_input");
    PendingInput* pending = nullptr;
    if (!free_inputs_.empty()) {
        pending = free_inputs_.back();
        free_inputs_.pop_back();
    } else {
        // The event's owner and the free list point at this record, so it must stay at its address
        // as more are added. Board, callback and owner are set once; reuse changes only pin and
        // level.
        pending = &pending_inputs_.emplace_back();
        pending->board = this;
        pending->event.fire = &Board::fire_pending_input;
        pending->event.owner = pending;
    }
    pending->pin = pin;
    pending->level = level != 0 ? 1 : 0;
    hal_event_schedule(pending->event, t_us, 0);
}

}  // namespace vboard
