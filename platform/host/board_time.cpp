// The board's time: the event queue in virtual microseconds, its dispatch while the firmware
// runs or waits, and the world's events and edge trains on it.
#include "vboard/board.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "fiber.h"

namespace vboard {

// ---- event queue ------------------------------------------------------------------------------

// Puts `entry` at `at` or below it: after every entry due at or before it (they sit at the back;
// the entries below `at` are in order, and the one at `at` is free).
inline void Board::place(Queued* at, const Queued& entry) {
    Queued* const front = queue_.data();
    while (at != front && at[-1].due_us <= entry.due_us) {
        *at = at[-1];
        --at;
    }
    *at = entry;
}

inline void Board::insert(hal::TimedEvent& event) {
    queue_.push_back(Queued{});
    place(&queue_.back(), Queued{event.due_us, ++order_, &event});
    event.armed = true;
}

void Board::unlink(hal::TimedEvent& event) {
    for (std::size_t i = queue_.size(); i-- > 0;) {
        if (queue_[i].event == &event) {
            queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    event.next = nullptr;
    event.armed = false;
}

uint64_t Board::next_due() const {
    uint64_t due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
    if (first_train_ != nullptr && first_train_->due_us_ < due) {
        due = first_train_->due_us_;
    }
    return due;
}

uint64_t Board::next_due_besides(const EdgeTrain* train) const {
    uint64_t due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
    if (const EdgeTrain* other = train->other_) {
        return other->armed_ && other->due_us_ < due ? other->due_us_ : due;
    }
    for (const EdgeTrain* t : trains_) {
        if (t != train && t->armed_ && t->due_us_ < due) {
            due = t->due_us_;
        }
    }
    return due;
}

void Board::pair_trains() {
    for (EdgeTrain* t : trains_) {
        t->other_ = nullptr;
    }
    if (trains_.size() == 2) {
        trains_[0]->other_ = trains_[1];
        trains_[1]->other_ = trains_[0];
    }
}

bool Board::comes_first(const EdgeTrain* a, const EdgeTrain* b) {
    return a != nullptr && a->armed_ &&
           (b == nullptr || !b->armed_ || a->due_us_ < b->due_us_ ||
            (a->due_us_ == b->due_us_ && a->order_ < b->order_));
}

void Board::trains_changed() {
    if (trains_.size() == 2) {  // the car's two encoders
        EdgeTrain* a = trains_[0];
        EdgeTrain* b = trains_[1];
        first_train_ = comes_first(b, a) ? b : (a->armed_ ? a : nullptr);
        return;
    }
    first_train_ = nullptr;
    for (EdgeTrain* t : trains_) {
        if (comes_first(t, first_train_)) {
            first_train_ = t;
        }
    }
}

void Board::hal_event_schedule(hal::TimedEvent& event, uint64_t due_us, uint64_t period_us) {
    if (event.armed) {
        unlink(event);
    }
    event.due_us = due_us < now_us_ ? now_us_ : due_us;
    event.period_us = period_us;
    insert(event);
}

void Board::hal_event_cancel(hal::TimedEvent& event) {
    if (event.armed) {
        unlink(event);
    }
}

// After a train's edge at `now_us`: its next one, armed as if just scheduled (numbered from
// `*order`); returns the train whose edge comes first now. The board's code, so that the dispatch
// loop need not fetch the board through the train at every edge, and with the clock and the
// counter as arguments, so that a run of edges can keep them in registers.
inline EdgeTrain* Board::step_train(EdgeTrain& t, uint64_t now_us, uint64_t* order) {
    ++t.edges_;
    t.level_ ^= 1u;
    t.armed_ = t.have_next();
    if (t.armed_) {
        const uint64_t next_us = t.made_[t.made_at_++];
        const uint64_t due_us = next_us < now_us ? now_us : next_us;
        t.due_us_ = due_us;
        t.order_ = ++*order;
        if (EdgeTrain* other = t.other_) {
            // Re-armed last, so it comes after the other train's edge of the same microsecond.
            EdgeTrain* first = other->armed_ && other->due_us_ <= due_us ? other : &t;
            first_train_ = first;
            return first;
        }
    }
    trains_changed();
    return first_train_;
}

// A pin's interrupt event: the InterruptIn handlers of the edges it gathered. Here beside the
// dispatch loop, which calls it directly for an edge only the pin interrupt sees.
void Board::fire_pin_irq(void* owner) {
    Pin& p = *static_cast<Pin*>(owner);
    if (p.irq == nullptr) {
        p.pending_rise = p.pending_fall = false;
        return;
    }
    if (p.pending_rise) {
        p.pending_rise = false;
        p.irq->handler(p.irq->owner, true);
    }
    if (p.pending_fall) {
        p.pending_fall = false;
        p.irq->handler(p.irq->owner, false);
    }
}

// Whether an edge of `p` to `level` that its interrupt is enabled for can run in a quiet run:
// it changes the level, no interrupt of the pin is pending or gathered, and nothing in the queue
// is due now (the other trains are the caller's to check).
inline bool Board::interrupt_alone(const Pin& p, uint8_t level, uint64_t queue_due,
                                   uint64_t now) const {
    return p.level != level && !p.irq_event.armed && !p.irq_in_burst && irq_burst_.empty() &&
           queue_due > now;
}

// The interrupt of an edge only it sees, right after the edge, as the dispatch loop would call
// it; false when the quiet run ends here, with how in `*end`.
inline bool Board::quiet_interrupt(Pin& p, EdgeRun* end) {
    const int host_depth = host_depth_;
    in_interrupt_ = true;
    host_depth_ = 0;
    fire_pin_irq(&p);
    ++dispatched_;
    host_depth_ = host_depth;
    in_interrupt_ = false;
    if (reset_pending_ && in_firmware_) {
        fiber_->suspend();
    }
    if (condition_holds()) {
        *end = EdgeRun::kStopped;
        return false;
    }
    if (critical_depth_ > 0 || watch_all_) {
        *end = EdgeRun::kDone;
        return false;
    }
    return true;
}

// The encoders' edges are most of the events: while the next event is an edge that nothing but
// the pin's interrupt sees, they run here one after the other, each exactly as the dispatch loop
// would run it, with the queue's next entry kept at hand until firmware code has run. The clock,
// the scheduling counter and the count of dispatched events stay in locals until code outside
// the board runs or the run ends (the pin's and the train's byte stores would otherwise have
// them read back from memory at every edge).
inline Board::EdgeRun Board::quiet_edges(EdgeTrain* train, uint64_t limit_us) {
    if (watch_all_) {
        return EdgeRun::kGeneral;  // (only code outside the board can change it)
    }
    if (train->other_ != nullptr) {
        return quiet_pair_edges(train, limit_us);
    }
    uint64_t queue_due = UINT64_MAX;
    uint64_t queue_order = UINT64_MAX;
    const auto read_queue_head = [&] {
        queue_due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
        queue_order = queue_.empty() ? UINT64_MAX : queue_.back().order;
    };
    uint64_t now = now_us_;
    uint64_t order = order_;
    uint64_t dispatched = dispatched_;
    const auto write_back = [&] {
        now_us_ = now;
        order_ = order;
        dispatched_ = dispatched;
    };
    const auto read_back = [&] {
        now = now_us_;
        order = order_;
        dispatched = dispatched_;
    };
    // What set_input would do to the pin, with the edge counted and the train's next one armed;
    // the train that comes first then.
    const auto take_edge = [&](EdgeTrain& t, Pin& p, uint8_t level) {
        p.driven = true;
        p.driven_level = level;
        p.level = level;
        ++(level != 0 ? t.rises_ : t.falls_);
        ++dispatched;
        return step_train(t, now, &order);
    };
    read_queue_head();
    EdgeRun done = EdgeRun::kGeneral;  // until an edge has run here
    for (;;) {
        Pin& p = *train->pin_state_;
        if (train->action_ != nullptr || p.watched) {
            break;
        }
        const uint8_t level = train->level_;
        const hal::PinIrq* irq = p.irq;
        if (irq == nullptr || !(level != 0 ? irq->rise_enabled : irq->fall_enabled)) {
            // Only the level changes, with nobody to tell.
            train = take_edge(*train, p, level);
            // A flag can only have been set by code outside the board, and none ran.
            if (stop_flag_ == nullptr) {
                write_back();
                if (condition_holds()) {
                    return EdgeRun::kStopped;
                }
            }
        } else {
            if (!interrupt_alone(p, level, queue_due, now) || next_due_besides(train) <= now) {
                break;
            }
            // Seen by the pin's interrupt alone, and nothing else due now: what set_input and
            // the interrupt right after the edge come to.
            (level != 0 ? p.pending_rise : p.pending_fall) = true;
            take_edge(*train, p, level);
            write_back();
            if (EdgeRun end{}; !quiet_interrupt(p, &end)) {
                return end;
            }
            read_back();  // the interrupt may have scheduled events
            read_queue_head();
            train = first_train_;
        }
        done = EdgeRun::kDone;
        // The next event, as the dispatch loop would choose it.
        if (train == nullptr) {
            break;
        }
        const uint64_t due = train->due_us_;
        if (due > limit_us ||
            (due >= queue_due && (due > queue_due || train->order_ > queue_order))) {
            break;
        }
        if (due > now) {
            now = due;
        }
    }
    write_back();
    return done;
}

// quiet_edges() for the car's pair of trains, the same edges in the same order, with what the
// choice of the next edge needs in registers: the train due now (`cur`) and its place in its
// batch, the other's next edge time and place. Each edge's time then comes from one load off
// the batch rather than a chain of loads through the train picked the edge before, and each
// train's state is stored as it changes but not read back until code outside the board ran.
Board::EdgeRun Board::quiet_pair_edges(EdgeTrain* cur, uint64_t limit_us) {
    uint64_t queue_due = UINT64_MAX;
    uint64_t queue_order = UINT64_MAX;
    uint64_t now = now_us_;
    uint64_t order = order_;
    uint64_t dispatched = dispatched_;
    EdgeTrain* oth = nullptr;
    uint64_t cur_due = 0;
    uint64_t oth_due = 0;  // UINT64_MAX while the other is not armed (no edge's time)
    std::size_t cur_at = 0;
    std::size_t oth_at = 0;
    const auto read_queue_head = [&] {
        queue_due = queue_.empty() ? UINT64_MAX : queue_.back().due_us;
        queue_order = queue_.empty() ? UINT64_MAX : queue_.back().order;
    };
    // The pair as the trains hold it.
    uint64_t train_changes = train_changes_;
    const auto read_pair = [&] {
        train_changes = train_changes_;
        oth = cur->other_;
        cur_due = cur->due_us_;
        oth_due = oth->armed_ ? oth->due_us_ : UINT64_MAX;
        cur_at = cur->made_at_;
        oth_at = oth->made_at_;
    };
    const auto write_back = [&] {
        now_us_ = now;
        order_ = order;
        dispatched_ = dispatched;
    };
    read_queue_head();
    read_pair();
    EdgeRun done = EdgeRun::kGeneral;  // until an edge has run here
    for (;;) {
        Pin& p = *cur->pin_state_;
        if (cur->action_ != nullptr || p.watched) {
            break;
        }
        const uint8_t level = cur->level_;
        const hal::PinIrq* irq = p.irq;
        const bool seen = irq != nullptr && (level != 0 ? irq->rise_enabled : irq->fall_enabled);
        if (seen) {
            if (!interrupt_alone(p, level, queue_due, now) || oth_due <= now) {
                break;
            }
            (level != 0 ? p.pending_rise : p.pending_fall) = true;
        }
        // What set_input would do to the pin, with the edge counted (step_train's work from
        // here on).
        p.driven = true;
        p.driven_level = level;
        p.level = level;
        ++(level != 0 ? cur->rises_ : cur->falls_);
        ++dispatched;
        ++cur->edges_;
        cur->level_ = level ^ 1u;
        if (cur_at >= cur->made_count_) {
            cur->make_batch();
            cur_at = 0;
        }
        if (cur_at < cur->made_count_) {
            // (Armed it stays: its edge was the one due.)
            const uint64_t next_us = cur->made_[cur_at++];
            cur->made_at_ = cur_at;
            const uint64_t due_us = next_us < now ? now : next_us;
            cur->due_us_ = due_us;
            cur->order_ = ++order;
            // Re-armed last, so it comes after the other train's edge of the same microsecond.
            const bool other_first = oth_due <= due_us;
            EdgeTrain* const was_cur = cur;
            const std::size_t was_cur_at = cur_at;
            cur = other_first ? oth : cur;
            oth = other_first ? was_cur : oth;
            cur_due = other_first ? oth_due : due_us;
            oth_due = other_first ? due_us : oth_due;
            cur_at = other_first ? oth_at : cur_at;
            oth_at = other_first ? was_cur_at : oth_at;
            first_train_ = cur;
        } else {
            // No more edges: the other's is the next one, if it has one.
            cur->armed_ = false;
            cur->made_at_ = cur_at;
            std::swap(cur, oth);
            std::swap(cur_at, oth_at);
            cur_due = oth_due;  // UINT64_MAX: neither has an edge
            oth_due = UINT64_MAX;
            first_train_ = cur_due != UINT64_MAX ? cur : nullptr;
        }
        if (seen) {
            write_back();
            if (EdgeRun end{}; !quiet_interrupt(p, &end)) {
                return end;
            }
            now = now_us_;  // the interrupt may have scheduled events
            order = order_;
            dispatched = dispatched_;
            read_queue_head();
            if (train_changes_ != train_changes) {
                // Code the interrupt set off (a listener of a pin it wrote) moved the trains.
                cur = first_train_;
                if (cur == nullptr) {
                    done = EdgeRun::kDone;
                    break;
                }
                read_pair();
            }
        } else if (stop_flag_ == nullptr) {
            // A flag can only have been set by code outside the board, and none ran.
            write_back();
            if (condition_holds()) {
                return EdgeRun::kStopped;
            }
        }
        done = EdgeRun::kDone;
        // The next event, as the dispatch loop would choose it.
        if (cur_due == UINT64_MAX || cur_due > limit_us ||
            (cur_due >= queue_due && (cur_due > queue_due || cur->order_ > queue_order))) {
            break;
        }
        if (cur_due > now) {
            now = cur_due;
        }
    }
    write_back();
    return done;
}

bool Board::dispatch_due(uint64_t limit_us) {
    if (in_interrupt_) {
        return true;
    }
    for (;;) {
        // The next event: the queue's, or an edge train's that comes before it.
        uint64_t due = UINT64_MAX;
        uint64_t order = UINT64_MAX;
        if (!queue_.empty()) {
            due = queue_.back().due_us;
            order = queue_.back().order;
        }
        EdgeTrain* train = nullptr;
        if (EdgeTrain* t = first_train_;
            t != nullptr && (t->due_us_ < due || (t->due_us_ == due && t->order_ < order))) {
            train = t;
            due = t->due_us_;
        }
        if (due > limit_us) {
            break;
        }
        if (critical_depth_ > 0) {
            return true;  // masked: the events run when the main thread unmasks
        }
        if (due > now_us_) {
            now_us_ = due;
        }
        const int host_depth = host_depth_;
        if (train != nullptr) {
            const EdgeRun run = quiet_edges(train, limit_us);
            if (run == EdgeRun::kStopped) {
                return false;
            }
            if (run == EdgeRun::kDone) {
                continue;
            }
            // Not armed while its edge is made, as an event is not while it is called.
            train->armed_ = false;
            trains_changed();
            in_interrupt_ = true;
            host_depth_ = host_depth + 1;
            if (train->action_ != nullptr) {
                uint64_t next_us = 0;
                const bool more = train->peek(&next_us);
                train->action_(train->owner_, train->level_, train->due_us_, more, next_us);
            } else {
                set_input(train->pin_, train->level_);
                ++(train->level_ != 0 ? train->rises_ : train->falls_);
            }
            step_train(*train, now_us_, &order_);
        } else {
            hal::TimedEvent* event = queue_.back().event;
            event->next = nullptr;
            // A repeating event is rescheduled before its call, at its scheduled time plus the
            // period: no drift, and anything its call schedules for the same microsecond runs
            // after its next occurrence. A one-shot disarms itself before it calls.
            if (event->period_us != 0) {
                event->due_us += event->period_us;
                // As taken out and inserted again, its own place the free one.
                place(&queue_.back(), Queued{event->due_us, ++order_, event});
            } else {
                queue_.pop_back();
                event->armed = false;
            }
            in_interrupt_ = true;
            // The firmware's own callbacks run as firmware code, the world's events as the
            // board's.
            host_depth_ = is_host_event(*event) ? host_depth + 1 : 0;
            event->fire(event->owner);
        }
        ++dispatched_;
        // Pin interrupts that the event raised, in the order of their edges.
        host_depth_ = 0;
        for (std::size_t i = 0; i < irq_burst_.size(); ++i) {
            Pin* pin = irq_burst_[i];
            pin->irq_in_burst = false;
            fire_pin_irq(pin);
            ++dispatched_;
        }
        host_depth_ = host_depth;
        irq_burst_.clear();
        in_interrupt_ = false;
        if (reset_pending_ && in_firmware_) {
            // The old firmware never runs again: the host restarts it on a fresh stack.
            fiber_->suspend();
        }
        if (condition_holds()) {
            return false;
        }
    }
    return true;
}

void Board::pass_thread_time(uint64_t target_us) {
    for (;;) {
        if (in_firmware_ && condition_holds()) {
            stop_reason_ = RunStop::kCondition;
            suspend_firmware();
            continue;
        }
        uint64_t limit = target_us;
        bool stop_at_deadline = false;
        if (in_firmware_ && deadline_us_ < target_us) {
            limit = deadline_us_;
            stop_at_deadline = true;
        }
        if (!dispatch_due(limit)) {
            stop_reason_ = RunStop::kCondition;
            suspend_firmware();
            continue;
        }
        if (limit > now_us_) {
            now_us_ = limit;
        }
        if (!stop_at_deadline) {
            return;
        }
        stop_reason_ = RunStop::kDeadline;
        suspend_firmware();
    }
}

void Board::advance_to(uint64_t t_us) {
    if (fiber_) {
        host_abort("advance_to() on a board running firmware; use run_until()");
    }
    require_thread_context("advance_to");
    pass_thread_time(t_us);
}

void Board::require_thread_context(const char* operation) {
    if (in_interrupt_) {
        const std::string message = std::string(operation) + " called in interrupt context";
        hal_fatal(message.c_str());
    }
}

void Board::hal_busy_wait(uint64_t us) {
    const HostCode host(*this);
    require_thread_context("wait_us");
    pass_thread_time(now_us_ + us);
}

// ---- world events -----------------------------------------------------------------------------

Event::Event(Board& board, std::function<void()> action)
    : board_(board), action_(std::move(action)) {
    event_.fire = &Event::fire;
    event_.owner = this;
}

Event::~Event() {
    cancel();
}

void Event::at(uint64_t t_us) {
    board_.hal_event_schedule(event_, t_us, 0);
}

void Event::every(uint64_t period_us, uint64_t first_us) {
    if (period_us == 0) {
        board_.hal_fatal("vboard::Event period of 0 us");
    }
    board_.hal_event_schedule(event_, first_us, period_us);
}

void Event::cancel() {
    board_.hal_event_cancel(event_);
}

void Event::fire(void* owner) {
    static_cast<Event*>(owner)->action_();
}

EdgeTrain::EdgeTrain(Board& board, PinName pin)
    : board_(board), pin_(pin), pin_state_(&board.pin_at(pin, "EdgeTrain")) {
    board_.trains_.push_back(this);
    board_.pair_trains();
    ++board_.train_changes_;
}

void EdgeTrain::start(double t, double step, double from_us, double until, uint64_t last_us,
                      uint64_t stop_us, int first_level) {
    ++board_.train_changes_;
    t_ = t;
    step_ = step;
    from_ = from_us;
    until_ = until;
    last_us_ = last_us;
    stop_us_ = stop_us;
    ended_ = false;
    made_at_ = made_count_ = 0;
    edges_ = 0;
    level_ = first_level != 0 ? 1 : 0;
    armed_ = have_next();
    if (armed_) {
        const uint64_t first_us = made_[made_at_++];
        due_us_ = first_us < board_.now_us_ ? board_.now_us_ : first_us;
        order_ = ++board_.order_;
    }
    if (EdgeTrain* other = other_) {
        // The earlier of the pair (what trains_changed() finds for two).
        board_.first_train_ = Board::comes_first(other, this) ? other : (armed_ ? this : nullptr);
        return;
    }
    board_.trains_changed();
}

void EdgeTrain::cancel() {
    ++board_.train_changes_;
    armed_ = false;
    board_.trains_changed();
}

bool EdgeTrain::make_batch() {
    made_at_ = 0;
    made_count_ = 0;
    if (ended_) {
        return false;
    }
    // Locals, so that the loop keeps them in registers.
    double t = t_;
    const double step = step_, from = from_, until = until_;
    const uint64_t last = last_us_, stop = stop_us_;
    std::size_t n = 0;
    // One bound for `last` and `stop` (last + 1 cannot wrap where it is the smaller).
    const uint64_t bound = last < stop ? last + 1 : stop;
    for (; n < kBatch; ++n) {
        if (!(t <= until)) {
            ended_ = true;
            break;
        }
        // The first whole microsecond at or after t, signed (t is far below 2^63): a time
        // before 0 comes out as a huge microsecond, past every bound.
        const double at = t < from ? from : t;
        auto whole = static_cast<int64_t>(at);
        if (static_cast<double>(whole) < at - 1e-6) {
            ++whole;
        }
        const auto us = static_cast<uint64_t>(whole);
        if (us >= bound) {
            ended_ = true;
            break;
        }
        made_[n] = us;
        t += step;
    }
    t_ = t;
    made_count_ = n;
    return n != 0;
}

EdgeTrain::~EdgeTrain() {
    auto& all = board_.trains_;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == this) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    board_.pair_trains();
    board_.trains_changed();
    ++board_.train_changes_;
}

}  // namespace vboard
