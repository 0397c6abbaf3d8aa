/*
 * Brings up a firmware image on an emulated chip, connects it to the board and measures it from
 * outside while it runs. The constructor loads the image first, because the measuring hooks look
 * up addresses in its symbols, then queues the inputs, applies the wiring and installs the hooks.
 * Those hooks only collect raw times; the summary at the end turns them into work times, PWM
 * period and jitter, and adds the chip's own counters.
 */
#include "image_run.h"

#include <algorithm>
#include <cmath>

#include "simworld/car_wiring.h"

namespace carsim {

namespace {

// Characters sent to an image's UART arrive 1.2 ms apart: one character time at 9600 baud with
// a margin, so a receiver at any usual rate takes each before the next.
constexpr uint64_t kSerialInputSpacingUs = 1200;

uint64_t to_us(double s) {
    // Written as a negated comparison so that NaN lands at 0 together with zero and negative
    // times.
    if (!(s > 0.0)) {
        return 0;
    }
    const double us = std::round(s * 1e6);
    // Converting a double beyond the 64-bit range is undefined in C++, so values near 2^64 (about
    // 1.84e19) are capped first. An ordinary 0.0125 s becomes 12500.
    return us >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(us);
}

void schedule_inputs(vboard::Board& board, const std::vector<ScheduledInput>& inputs) {
    for (const ScheduledInput& in : inputs) {
        const uint64_t t = to_us(in.at_s);
        if (!in.serial) {
            board.schedule_input(in.pin, in.level, t);
            continue;
        }
        // Each character is scheduled as its own event: for text at 1 s, the third one arrives at
        // 1002400 us.
        for (size_t i = 0; i < in.text.size(); ++i) {
            board.schedule_serial_input(in.pin, static_cast<uint8_t>(in.text[i]),
                                        t + i * kSerialInputSpacingUs);
        }
    }
}

}  // namespace

ImageRun::ImageRun(vboard::Board& board, const ImageConfig& config) {
    mcu::MachineOptions options;
    options.cycles_per_instruction = config.cycles_per_instruction;
    options.skip_idle = config.skip_idle;
    options.end_at_fatal_message = config.end_at_fatal;
    chip_ = std::make_unique<mcu::EmulatedMcu>(board, options);
    std::string error;
    if (!chip_->load(config.elf, &error)) {
        throw InputError("--firmware: " + error);
    }
    if (config.io_trace && !chip_->trace_io(*config.io_trace, &error)) {
        throw InputError(error);
    }
    if (config.debugger && !chip_->listen_for_debugger(*config.debugger, &error)) {
        throw InputError("--gdb: " + error);
    }
    schedule_inputs(board, config.inputs);
    for (const mcu::AnalogLevel& a : config.wiring.analog) {
        // This must come before the wiring is applied, and it sees only sources already on the
        // board, so the car's world has to be attached before this object is built.
        if (board.has_analog_source(a.pin)) {
            throw InputError("--analog: " + vboard::pin_name(a.pin) +
                             " is an analog pin the car's world drives (camera or keypad)");
        }
    }
    config.wiring.apply(board);
    measure();
}

// Hooks the measurements into the image: the padding the main loop waits for (the argument of
// hal::busy_wait_us when main calls it) and the motor pins' rising edges.
void ImageRun::measure() {
    static constexpr PinName kMotorPins[] = {sim::wiring::kMotorLeftIn0, sim::wiring::kMotorLeftIn1,
                                             sim::wiring::kMotorRightIn0,
                                             sim::wiring::kMotorRightIn1};
    mcu::Machine& m = chip_->machine();
    const mcu::ElfImage* elf = m.image();
    Measurements& out = measurements_;
    // An image without this symbol still runs; it just yields no work times.
    if (const auto wait = elf->address_of("hal::busy_wait_us(unsigned long long)")) {
        m.watch_entry(*wait, [&m, elf, &out] {
            // On Arm Thumb cores bit 0 of the return address marks the instruction set, not a
            // location, so it is cleared before the symbol lookup.
            const mcu::ElfImage::Symbol* caller = elf->symbol_at(m.cpu().reg(mcu::Reg::kLr) & ~1u);
            // The Arm calling convention passes a 64-bit first argument in two registers, low half
            // in r0 and high half in r1.
            const uint64_t us = m.cpu().reg(mcu::Reg::kR0) | uint64_t{m.cpu().reg(mcu::Reg::kR1)}
                                                                 << 32;
            // Waits called from elsewhere are not loop padding, and a wait longer than the period
            // would wrap the subtraction. With a period of 10000 us, a wait of 3500 us would
            // record 6500 us of work.
            if (caller != nullptr && caller->name == "main" && us <= kCyclePeriodUs) {
                out.work_us.push_back(static_cast<uint32_t>(kCyclePeriodUs - us));
            }
        });
    }
    // The four lists must exist before the hook can index them, in the order of kMotorPins. The
    // hook keeps a reference to this object's member, so the object must outlive the chip's
    // activity.
    out.rising.assign(4, {});
    chip_->on_drive([&out](PinName pin, int level, mcu::Picos t) {
        for (size_t i = 0; i < 4; ++i) {
            if (pin == kMotorPins[i] && level == 1) {
                out.rising[i].push_back(t);
            }
        }
    });
}

ImageFigures ImageRun::figures() const {
    const mcu::Machine& m = chip_->machine();
    ImageFigures f;
    f.core_hz = m.core_hz();
    f.instructions = m.figures().instructions;
    f.cycles = m.figures().cycles;
    f.exceptions = m.figures().exceptions;
    // The chip counts time in picoseconds, hence the factor 1e-12 to seconds here and 1e-6 to
    // microseconds for the edge intervals below.
    f.skipped_s = static_cast<double>(m.figures().skipped) * 1e-12;
    f.chip_s = static_cast<double>(m.now()) * 1e-12;
    f.resets = m.resets();
    f.slices = m.figures().slices;
    f.probes = m.figures().probes;
    for (const mcu::EmulatedMcu::UartStream& u : chip_->uarts()) {
        f.uarts.push_back({u.uart, vboard::pin_name(u.tx), u.bytes});
    }
    for (const mcu::FaultRecord& fault : m.faults()) {
        f.faults.push_back(fault.describe(m.image()));
    }
    f.fault_count = m.figures().faults;

    f.work_us = measurements_.work_us;
    const mcu::ElfImage* elf = m.image();
    const auto bottom = elf->address_of("__main_thread_stack_start__");
    const auto top = elf->address_of("__main_thread_stack_top__");
    // The stack figure is set only if the image defines both bounds; otherwise it keeps its
    // default.
    if (bottom && top) {
        f.main_stack_bytes = m.painted_high_water(*bottom, *top, 0xDEADBEEFu);
    }
    for (const std::vector<mcu::Picos>& edges : measurements_.rising) {
        // A pin with fewer than 10 rising edges gives too few intervals for a useful median and is
        // passed over.
        if (edges.size() < 10) {
            continue;
        }
        std::vector<double> intervals;
        for (size_t i = 1; i < edges.size(); ++i) {
            intervals.push_back(static_cast<double>(edges[i] - edges[i - 1]) * 1e-6);
        }
        std::vector<double> sorted = intervals;
        // Only the middle element has to be in place, so a partial sort is enough. The median is
        // used because long gaps would pull a mean upwards.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double median = sorted[sorted.size() / 2];
        // Periods without a rising edge (duty 0 or 100 %) are not intervals of the PWM.
        double worst = 0.0;
        for (double d : intervals) {
            // With a median of 50 us, a gap of 100 us from a missing pulse falls outside 25 to 75
            // and is dropped, while 50.4 us counts as 0.4 us of jitter.
            if (d > 0.5 * median && d < 1.5 * median) {
                worst = std::max(worst, std::fabs(d - median));
            }
        }
        // The period is that of the last motor pin with enough edges, whereas the jitter is the
        // largest over all such pins.
        f.pwm_period_us = median;
        f.pwm_jitter_us = std::max(f.pwm_jitter_us, worst);
    }
    return f;
}

}  // namespace carsim
