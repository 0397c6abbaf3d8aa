// Edge trains: a square wave the board makes itself must look, to the firmware and to anyone
// watching, exactly like the same edges driven one by one from a world event re-armed after each
// edge: interrupt times and order among events of the same microsecond, levels read between
// edges, listeners and the record.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mbed.h"
#include "vboard/board.h"

namespace {

using vboard::Board;

constexpr PinName kPin = PTA9;
constexpr uint64_t kStretchUs = 100;
constexpr uint64_t kEndUs = 1000;

// A stretch of edges: t, t + step, ... while t <= until; each at the first whole microsecond
// at or after it, at least `from`, at most `last`.
struct Stretch {
    double t;
    double step;
    double from;
    double until;
    uint64_t last;
};

Stretch stretch_at(uint64_t t0) {
    // Spacing that changes from stretch to stretch, with edges on whole microseconds now and then.
    const double step = 3.0 + static_cast<double>((t0 / kStretchUs) % 5) * 1.75;
    return {static_cast<double>(t0) + 0.5, step, static_cast<double>(t0),
            static_cast<double>(t0 + kStretchUs), t0 + kStretchUs};
}

std::vector<uint64_t> edge_times(const Stretch& s) {
    std::vector<uint64_t> out;
    for (double t = s.t; t <= s.until; t += s.step) {
        const double at = t < s.from ? s.from : t;
        auto us = static_cast<uint64_t>(at);
        if (static_cast<double>(us) < at - 1e-6) {
            ++us;
        }
        if (us > s.last) {
            break;
        }
        out.push_back(us);
    }
    return out;
}

struct Watching {
    bool fall_interrupt;  // the firmware wants falling edges too
    bool listener;        // a pin listener (a VCD, a model)
    bool record;          // the board's record of pin changes
};

// What the firmware sees and does: its interrupt and ticker calls read the pin and write down
// what they saw with the time.
struct Firmware {
    Board* board = nullptr;
    std::vector<std::string> log;
    std::vector<uint64_t> upcoming;  // the edges of the stretch, as the world computed them
    Timeout at_next;
    Timeout at_after;
    bool next_armed = false;
    bool after_armed = false;

    void note(const std::string& what) {
        log.push_back(std::to_string(board->now_us()) + " " + what);
    }
    std::string level() const { return std::to_string(board->level(kPin)); }
    // A rising edge: timeouts for the next two edges' microseconds, armed between those edges'
    // own schedulings, read the level there.
    void rise() {
        note("rise");
        Firmware* f = this;
        for (const uint64_t t : upcoming) {
            if (t <= board->now_us()) {
                continue;
            }
            const auto delay = static_cast<uint64_t>(t - board->now_us());
            if (!next_armed) {
                next_armed = true;
                at_next.attach_us(
                    [f] {
                        f->next_armed = false;
                        f->note("next reads " + f->level());
                    },
                    delay);
            } else if (!after_armed) {
                after_armed = true;
                at_after.attach_us(
                    [f] {
                        f->after_armed = false;
                        f->note("after reads " + f->level());
                    },
                    delay);
                break;
            }
        }
    }
};

// What the firmware and the host saw: interrupts, levels read by timed calls, the listener's
// changes and the record, each with its time, in the order they happened.
std::vector<std::string> drive(bool with_train, const Watching& w) {
    Board board;
    board.record_pin_changes(w.record);
    Firmware fw;
    fw.board = &board;
    Firmware* f = &fw;
    board.set_input(kPin, 1);
    InterruptIn in(kPin);
    in.rise([f] { f->rise(); });
    if (w.fall_interrupt) {
        in.fall([f] { f->note("fall"); });
    }
    if (w.listener) {
        board.on_pin_change(kPin, [f](const vboard::PinChange& c) {
            f->note("listener " + std::to_string(c.level));
        });
    }
    // The firmware's ticker, on edge microseconds now and then.
    Ticker ticker;
    ticker.attach_us([f] { f->note("ticker reads " + f->level()); }, 13);

    // Edges one by one (the reference), or the board's train.
    int level = 0;  // what the next edge goes to
    std::vector<uint64_t> due;
    std::size_t next = 0;
    vboard::Event edge(board, [&] {
        board.set_input(kPin, level);
        level ^= 1;
        if (++next < due.size()) {
            edge.at(due[next]);
        }
    });
    vboard::EdgeTrain train(board, kPin);
    vboard::Event stretch(board, [&] {
        const Stretch s = stretch_at(board.now_us());
        if (with_train) {
            level ^= static_cast<int>(train.take_edges() & 1u);
            train.start(s.t, s.step, s.from, s.until, s.last, UINT64_MAX, level);
        } else {
            edge.cancel();
            due = edge_times(s);
            next = 0;
            if (!due.empty()) {
                edge.at(due[0]);
            }
        }
        fw.upcoming = edge_times(s);
    });
    stretch.every(kStretchUs, 0);
    board.advance_to(kEndUs);
    std::vector<std::string> log = fw.log;
    for (const vboard::PinChange& c : board.pin_changes()) {
        log.push_back("recorded " + std::to_string(c.time_us) + " " + std::to_string(c.level));
    }
    log.push_back("events " + std::to_string(board.events_dispatched()));
    return log;
}

TEST(EdgeTrain, LooksLikeTheSameEdgesDrivenOneByOne) {
    const Watching cases[] = {
        {false, false, false},  // falling edges seen by nobody: the board makes them itself
        {true, false, false},   // the interrupt wants them
        {false, true, false},   // a listener
        {false, false, true},   // the record
    };
    for (const Watching& w : cases) {
        const std::vector<std::string> reference = drive(false, w);
        const std::vector<std::string> train = drive(true, w);
        EXPECT_EQ(train, reference) << "fall interrupt " << w.fall_interrupt << ", listener "
                                    << w.listener << ", record " << w.record;
        EXPECT_GT(reference.size(), 100u);  // the runs did see edges
    }
}

// Two trains on two pins (the car's two encoders), their rising edges counted by interrupts:
// runs of edges one after the other, edges of both pins in one microsecond, and a ticker and
// timeouts of the firmware among them.
// What the firmware saw of the two pins.
struct TwoPins {
    static constexpr PinName kPins[2] = {PTA9, PTA10};
    Board* board = nullptr;
    std::vector<std::string> log;
    Timeout after_rise;
    DigitalOut* marker = nullptr;  // toggled at every third interrupt of the first pin, if set
    int rises0 = 0;
    void note(const std::string& what) {
        log.push_back(std::to_string(board->now_us()) + " " + what);
    }
    std::string levels() const {
        return std::to_string(board->level(kPins[0])) + std::to_string(board->level(kPins[1]));
    }
    // Each interrupt reads both pins; the first pin's arms a timeout 2 us on that reads them
    // among the edges.
    void rise0() {
        note("rise 0 reads " + levels());
        TwoPins* f = this;
        after_rise.attach_us([f] { f->note("timeout reads " + f->levels()); }, 2);
        if (marker != nullptr && ++rises0 % 3 == 0) {
            *marker = !*marker;
        }
    }
};

// `restarts`: every third interrupt of the first pin toggles an output whose listener (the world)
// moves the second pin's pending edges, from inside that interrupt.
std::vector<std::string> drive_two(bool with_trains, bool restarts = false) {
    constexpr const PinName* kPins = TwoPins::kPins;
    Board board;
    TwoPins fw;
    fw.board = &board;
    TwoPins* f = &fw;
    board.set_input(kPins[0], 1);
    board.set_input(kPins[1], 1);
    InterruptIn in0(kPins[0]);
    InterruptIn in1(kPins[1]);
    DigitalOut marker(PTB0, 0);
    if (restarts) {
        fw.marker = &marker;
    }
    in0.rise([f] { f->rise0(); });
    in1.rise([f] { f->note("rise 1 reads " + f->levels()); });
    Ticker ticker;
    ticker.attach_us([f] { f->note("ticker reads " + f->levels()); }, 7);

    struct Side {
        int level = 0;
        std::vector<uint64_t> due;
        std::size_t next = 0;
    };
    Side sides[2];
    std::vector<std::unique_ptr<vboard::Event>> edges;
    for (int i = 0; i < 2; ++i) {
        edges.push_back(std::make_unique<vboard::Event>(board, [&, i] {
            Side& me = sides[i];
            board.set_input(kPins[i], me.level);
            me.level ^= 1;
            if (++me.next < me.due.size()) {
                edges[i]->at(me.due[me.next]);
            }
        }));
    }
    vboard::EdgeTrain train0(board, kPins[0]);
    vboard::EdgeTrain train1(board, kPins[1]);
    vboard::EdgeTrain* trains[2] = {&train0, &train1};
    // The pending edges of pin i replaced by those of `s`.
    const auto replace_edges = [&](int i, const Stretch& s) {
        Side& side = sides[i];
        if (with_trains) {
            side.level ^= static_cast<int>(trains[i]->take_edges() & 1u);
            trains[i]->start(s.t, s.step, s.from, s.until, s.last, UINT64_MAX, side.level);
        } else {
            edges[i]->cancel();
            side.due = edge_times(s);
            side.next = 0;
            if (!side.due.empty()) {
                edges[i]->at(side.due[0]);
            }
        }
    };
    vboard::Event stretch(board, [&] {
        const uint64_t t0 = board.now_us();
        for (int i = 0; i < 2; ++i) {
            // Dense edges on both pins, on the same microseconds now and then.
            const double step = i == 0 ? 1.5 : 1.0 + static_cast<double>((t0 / kStretchUs) % 3);
            replace_edges(i,
                          Stretch{static_cast<double>(t0) + 0.25 * i, step, static_cast<double>(t0),
                                  static_cast<double>(t0 + kStretchUs), t0 + kStretchUs});
        }
    });
    board.on_pin_change(PTB0, [&](const vboard::PinChange&) {
        // The second pin's edges from here to the end of the stretch, a different spacing.
        const uint64_t t = board.now_us();
        const uint64_t end = (t / kStretchUs + 1) * kStretchUs;
        replace_edges(1, Stretch{static_cast<double>(t) + 0.75, 2.25, static_cast<double>(t),
                                 static_cast<double>(end), end});
    });
    stretch.every(kStretchUs, 0);
    board.advance_to(kEndUs);
    fw.log.push_back("events " + std::to_string(board.events_dispatched()));
    return fw.log;
}

TEST(EdgeTrain, TwoTrainsLookLikeTheirEdgesDrivenOneByOne) {
    const std::vector<std::string> reference = drive_two(false);
    EXPECT_EQ(drive_two(true), reference);
    EXPECT_GT(reference.size(), 500u);  // the runs did see edges
}

// The world moves a train's edges from inside the other pin's interrupt (through a listener of a
// pin the interrupt writes): the edges that follow are the new ones.
TEST(EdgeTrain, TwoTrainsMovedFromInsideAnInterruptLookLikeTheirEdgesDrivenOneByOne) {
    const std::vector<std::string> reference = drive_two(false, true);
    EXPECT_EQ(drive_two(true, true), reference);
    EXPECT_NE(reference, drive_two(false));  // the moves did change the edges
}

TEST(EdgeTrain, CancelAndAFreshStartReplaceThePendingEdges) {
    Board board;
    board.set_input(kPin, 1);
    vboard::EdgeTrain train(board, kPin);
    board.record_pin_changes(true);
    train.start(10.2, 10.0, 0.0, 100.0, 100, 45, 0);  // 11, 21, 31, 41; 51 is past the stop
    board.advance_to(25);
    EXPECT_EQ(train.take_edges(), 2u);
    EXPECT_EQ(board.level(kPin), 1);
    train.cancel();
    EXPECT_FALSE(train.armed());
    board.advance_to(40);
    EXPECT_EQ(board.change_times(kPin, 0), (std::vector<uint64_t>{11}));
    train.start(40.0, 2.5, 40.0, 45.0, 44, UINT64_MAX, 0);  // 40, 43 (45 is past the last)
    board.advance_to(100);
    EXPECT_EQ(board.change_times(kPin, 0), (std::vector<uint64_t>{11, 40}));
    EXPECT_EQ(board.change_times(kPin, 1), (std::vector<uint64_t>{21, 43}));
    EXPECT_EQ(train.take_edges(), 2u);
    EXPECT_EQ(train.falls(), 2u);
    EXPECT_EQ(train.rises(), 2u);
}

}  // namespace
