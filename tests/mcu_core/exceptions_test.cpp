// The emulated core runs small programs (images/core_checks.c) on a test chip: exception entry
// and return, priorities and masks, SysTick, idle skipping, the cycle counter and diagnostics.
#include <gtest/gtest.h>

#include "mcu/machine.h"
#include "test_chip.h"

namespace {

using mcu::kPicosPerUs;
using mcu::Nvic;
using mcu_test::TestChip;

struct ImageRun {
    std::string output;
    bool failed = false;
    std::string failure;
    std::optional<int> exit_status;
    mcu::MachineFigures figures;
    mcu::Picos now = 0;
    mcu::Picos timer_expired_at = 0;
    std::vector<mcu::FaultRecord> faults;
    std::vector<std::string> fault_functions;  // the function of each fault's PC
};

// `breakpoint`: a debugger's breakpoint set there (0: none).
ImageRun run_scenario(uint32_t scenario, mcu::Picos limit = 50 * 1000 * kPicosPerUs,
                      mcu::MachineOptions options = {}, uint32_t breakpoint = 0) {
    vboard::Board board;  // nothing is wired to the test chip's pins
    mcu::Machine machine(board, options);
    TestChip chip(machine);
    chip.device.scenario = scenario;
    machine.attach(chip);
    std::string error;
    const auto image = mcu::ElfImage::load(MCU_CORE_TEST_IMAGE, &error);
    EXPECT_TRUE(image) << error;
    ImageRun run;
    if (!image || !machine.load(*image, &error)) {
        run.failed = true;
        run.failure = error;
        return run;
    }
    if (breakpoint != 0) {
        machine.set_breakpoint(breakpoint, true);
    }
    // In steps, as the board runs it, until the image exits or fails.
    for (mcu::Picos t = 0; t < limit && !machine.exit_status() && !machine.failed();) {
        t += 100 * kPicosPerUs;
        machine.run_until(t);
    }
    run.output = chip.device.output;
    run.failed = machine.failed();
    run.failure = machine.failure();
    run.exit_status = machine.exit_status();
    run.figures = machine.figures();
    run.now = machine.now();
    run.timer_expired_at = chip.device.expired_at;
    run.faults = machine.faults();
    for (const mcu::FaultRecord& f : run.faults) {
        const mcu::ElfImage::Symbol* s = image->symbol_at(f.pc);
        run.fault_functions.push_back(s != nullptr ? s->name : "");
    }
    return run;
}

class CoreImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(MCU_CORE_TEST_IMAGE).empty()) {
            GTEST_SKIP() << "no arm-none-eabi-gcc: the core's test image was not built";
        }
    }
};

TEST_F(CoreImage, NestedInterruptPreemptsAndReturnsToTheHandlerItInterrupted) {
    const ImageRun run = run_scenario(1);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.exit_status, 0);
    // a: line 0's handler; b: line 1 preempts it at once; c: back in line 0's handler; d: main.
    // T/H: the EXC_RETURN values the handlers found in LR (thread/MSP, then handler).
    EXPECT_EQ(run.output, "abcdTH");
    EXPECT_EQ(run.figures.exceptions, 2u);
}

TEST_F(CoreImage, AStoreThatPendsAnInterruptIsFollowedByTheHandlerAtOnce) {
    // Pended through NVIC ISPR, through STIR and by a model's line, with no barrier: each time
    // the handler returns to the instruction after the store (P), and the three instructions
    // after it run once (3), not once before the handler and again after it.
    const ImageRun run = run_scenario(18);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "P3P3P3");
    EXPECT_EQ(run.figures.exceptions, 3u);
}

TEST_F(CoreImage, PrimaskAndBasepriHoldBackWhatTheyMaskAndTheMostUrgentGoesFirst) {
    const ImageRun run = run_scenario(2);
    ASSERT_FALSE(run.failed) << run.failure;
    // 1: masked by PRIMASK; a right at the unmask; b (0x40) passes BASEPRI 0x80 at once while a
    // (0x80) waits until BASEPRI is cleared; both pending under PRIMASK: b, then a.
    EXPECT_EQ(run.output, "1a2b3a4ba5");
}

TEST_F(CoreImage, MasksSetBeforeTheThreadDropsItsPrivilegeStillMask) {
    // a (0x80) waits under BASEPRI 0x80, through the thread's ignored CPSIE and MSR, until the
    // SVC's handler clears it.
    const ImageRun basepri = run_scenario(24);
    ASSERT_FALSE(basepri.failed) << basepri.failure;
    EXPECT_EQ(basepri.output, "12sa3");
    // b waits under PRIMASK; the SVC escalates to HardFault (HFSR.FORCED), b still pending.
    const ImageRun primask = run_scenario(25);
    ASSERT_FALSE(primask.failed) << primask.failure;
    EXPECT_EQ(primask.exit_status, 3);
    EXPECT_EQ(primask.output.substr(0, 20), "12F0000000040000000:");
}

TEST_F(CoreImage, FloatingPointFrameKeepsTheThreadsRegisters) {
    const ImageRun run = run_scenario(3);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "aFS");
}

TEST_F(CoreImage, FpContextIsStackedLazilyUntilTheHandlerUsesTheFpu) {
    // a: the handler ran; L/E: FPCCR.LSPACT set (with THREAD, HFRDY) or clear; U/W: the frame's S0
    // slot at FPCAR unwritten or holding the thread's s0; first at the handler's start, then after
    // an FPU instruction of its own; 0: LSPACT clear back in the thread; R: the thread's s0 intact.
    const struct {
        uint32_t scenario;
        const char* what;
        const char* output;
    } cases[] = {
        {19, "lazy, the handler uses the FPU: saved just before it", "aLUEW0R"},
        {20, "lazy, the handler never uses it: never saved, nothing restored", "aLULU0R"},
        {21, "LSPEN clear: saved at entry", "aEWEW0R"},
    };
    for (const auto& c : cases) {
        const ImageRun run = run_scenario(c.scenario);
        ASSERT_FALSE(run.failed) << c.what << ": " << run.failure;
        EXPECT_EQ(run.output, c.output) << c.what;
    }
}

TEST_F(CoreImage, ThreadOnTheProcessStackReturnsThereAndTheHandlerUsesTheMainStack) {
    const ImageRun run = run_scenario(4);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "aPMR");
}

// A kernel's context switch writes PSP and CONTROL between exceptions: each thread comes back
// on its own process stack with its own privilege and registers, an interrupt taken in the
// unprivileged thread stacks on its stack and returns there, and the SVC it yields with
// tail-chains into the switch.
TEST_F(CoreImage, ThreadsSwitchedByPendSvKeepTheirStacksPrivilegeAndRegisters) {
    const ImageRun run = run_scenario(22);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.exit_status, std::optional<int>(0));
    EXPECT_EQ(run.output, "ABaUS0sPS0ABaUS1sPS1ABaUS2sPS2");
    EXPECT_TRUE(run.faults.empty());
}

TEST_F(CoreImage, SysTickCountsCoreCyclesAndTheWaitsBetweenAreSkipped) {
    const ImageRun run = run_scenario(5);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, ":");  // '0' + 10 ticks
    // Ten periods of 1000 cycles at 100 MHz: 100 us, nearly all of it asleep.
    EXPECT_GE(run.figures.skipped, 90 * kPicosPerUs);
}

TEST_F(CoreImage, WfiAndAnUnchangedStatusPollJumpToTheEvent) {
    const ImageRun run = run_scenario(6);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "awp");
    // 1 ms asleep and 2 ms of polling, skipped but for a few iterations.
    EXPECT_GE(run.figures.skipped, 2990 * kPicosPerUs);
    EXPECT_LT(run.figures.instructions, 2000u);
}

TEST_F(CoreImage, PollingIsEmulatedInstructionByInstructionWhenSkippingIsOff) {
    mcu::MachineOptions options;
    options.skip_idle = false;
    const ImageRun run = run_scenario(6, 50 * 1000 * kPicosPerUs, options);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "awp");
    EXPECT_GT(run.figures.instructions, 100000u) << "2 ms at 100 MHz of polling";
    EXPECT_GE(run.figures.skipped, 990 * kPicosPerUs) << "the WFI still sleeps";
}

// Skipping idle time must not change what the image does or when: a bounded poll (a counter
// going down while a status reads the same), a busy wait on the cycle counter, a wait that
// counts its rounds in memory (whose rounds must all run), and a busy wait broken up by a tick
// whose handler waits in the same code and at last ends the wait through memory (probed again
// after each tick: only the thread's wait, and not past the end) end with the same counts at the
// same cycles as without skipping.
TEST_F(CoreImage, SkippingChangesNoResultAndNoCycle) {
    const struct {
        uint32_t scenario;
        const char* what;
        mcu::Picos least_skipped;
    } cases[] = {
        {11, "bounded poll", 250 * kPicosPerUs},
        {12, "busy wait on the cycle counter", 400 * kPicosPerUs},
        {13, "wait that counts its rounds in memory", 0},
        {23, "busy wait that a tick breaks up and its handler ends", 200 * kPicosPerUs},
    };
    mcu::MachineOptions off;
    off.skip_idle = false;
    for (const auto& c : cases) {
        const ImageRun skipping = run_scenario(c.scenario);
        const ImageRun plain = run_scenario(c.scenario, 50 * 1000 * kPicosPerUs, off);
        ASSERT_FALSE(skipping.failed || plain.failed) << skipping.failure << plain.failure;
        EXPECT_FALSE(skipping.output.empty()) << c.what;
        EXPECT_EQ(skipping.output, plain.output) << c.what;
        EXPECT_EQ(skipping.now, plain.now) << c.what;
        EXPECT_GE(skipping.figures.skipped, c.least_skipped) << c.what;
        if (c.least_skipped == 0) {
            EXPECT_EQ(skipping.figures.instructions, plain.figures.instructions) << c.what;
        }
    }
}

// A run that finds a loop waiting for a time probes it without stopping, and a probe that has
// run its rounds goes on from the loop's head, as the next probe or the next slice, within the
// same run of the engine; with a debugger's breakpoint set (here where the image never goes)
// every probe runs in a run of its own. Both must give the same run, to the instruction, the
// cycle and the count of probes and slices.
TEST_F(CoreImage, AProbeGoingOnWithinItsRunChangesNothing) {
    constexpr uint32_t kNeverRun = 0x3FFFEu;  // the end of the flash, past the image
    for (const uint32_t scenario : {11u, 12u, 13u, 23u}) {
        const ImageRun going_on = run_scenario(scenario);
        const ImageRun stopping = run_scenario(scenario, 50 * 1000 * kPicosPerUs, {}, kNeverRun);
        ASSERT_FALSE(going_on.failed || stopping.failed) << going_on.failure << stopping.failure;
        EXPECT_EQ(going_on.output, stopping.output) << scenario;
        EXPECT_EQ(going_on.now, stopping.now) << scenario;
        const mcu::MachineFigures& a = going_on.figures;
        const mcu::MachineFigures& b = stopping.figures;
        EXPECT_EQ(a.instructions, b.instructions) << scenario;
        EXPECT_EQ(a.cycles, b.cycles) << scenario;
        EXPECT_EQ(a.exceptions, b.exceptions) << scenario;
        EXPECT_EQ(a.skipped, b.skipped) << scenario;
        EXPECT_EQ(a.skips, b.skips) << scenario;
        EXPECT_EQ(a.slices, b.slices) << scenario;
        EXPECT_EQ(a.probes, b.probes) << scenario;
        if (scenario != 13) {
            EXPECT_GT(a.probes, 0u) << scenario;  // its waits were probed
        }
    }
}

TEST_F(CoreImage, CycleCounterFollowsTheCyclesPerInstruction) {
    mcu::MachineOptions one;
    mcu::MachineOptions three;
    three.cycles_per_instruction = 3;
    const ImageRun a = run_scenario(7, 50 * 1000 * kPicosPerUs, one);
    const ImageRun b = run_scenario(7, 50 * 1000 * kPicosPerUs, three);
    ASSERT_FALSE(a.failed || b.failed) << a.failure << b.failure;
    const uint32_t cycles_one = static_cast<uint32_t>(std::stoul(a.output, nullptr, 16));
    const uint32_t cycles_three = static_cast<uint32_t>(std::stoul(b.output, nullptr, 16));
    EXPECT_GT(cycles_one, 400u) << "100 iterations of a loop of several instructions";
    EXPECT_LT(cycles_one, 2000u);
    // Counted per block: the same blocks, three times the cycles.
    EXPECT_NEAR(static_cast<double>(cycles_three), 3.0 * cycles_one, 3.0 * 16);
}

TEST_F(CoreImage, PendSvAndSvcAreTakenLikeInterrupts) {
    const ImageRun run = run_scenario(8);
    ASSERT_FALSE(run.failed) << run.failure;
    EXPECT_EQ(run.output, "psm");
}

// The faults the chip takes, with the configurable ones not enabled: each escalates to HardFault
// (HFSR.FORCED), whose handler prints F, CFSR and HFSR, and the run's list names the fault and
// the function it came from.
TEST_F(CoreImage, FaultsEscalateToHardFaultWithTheirCauseInCfsr) {
    const struct {
        uint32_t scenario;
        const char* output;  // before the cycle count
        int cause;
        const char* function;
    } cases[] = {
        {9, "F0001000040000000:", mcu::kUsageFault, "scenario_undefined"},  // UNDEFINSTR
        {14, "psF0004000040000000:", mcu::kUsageFault, ""},                 // INVPC
        {15, "F0000100040000000:", mcu::kBusFault, "raise_line"},           // STKERR
        {16, "F0000000040000000:", Nvic::kSvcall, "scenario_svc_masked"},   // SVC at PRIMASK
    };
    for (const auto& c : cases) {
        const ImageRun run = run_scenario(c.scenario);
        ASSERT_FALSE(run.failed) << c.scenario << ": " << run.failure;
        EXPECT_EQ(run.exit_status, 3) << c.scenario;
        EXPECT_EQ(run.output.substr(0, std::string(c.output).size()), c.output) << c.scenario;
        ASSERT_EQ(run.faults.size(), 1u) << c.scenario;
        EXPECT_EQ(run.faults[0].cause, c.cause) << c.scenario;
        EXPECT_EQ(run.faults[0].taken, mcu::kHardFault) << c.scenario;
        EXPECT_EQ(run.fault_functions[0], c.function) << c.scenario;
    }
}

// A wait whose rounds read memory further down each time runs into a reserved hole before its
// timer expires. Probes that jump it ahead meet the fault and are undone; the real fault comes
// at the same cycle as without skipping, and only it is listed.
TEST_F(CoreImage, AFaultInAProbedLoopComesAtTheSameCycleAsWithoutSkipping) {
    mcu::MachineOptions off;
    off.skip_idle = false;
    const ImageRun skipping = run_scenario(17);
    const ImageRun plain = run_scenario(17, 50 * 1000 * kPicosPerUs, off);
    ASSERT_FALSE(skipping.failed || plain.failed) << skipping.failure << plain.failure;
    EXPECT_EQ(skipping.output.substr(0, 18), "F0000820040000000:") << "PRECISERR BFARVALID";
    EXPECT_EQ(skipping.output, plain.output) << "the cycle of the fault";
    ASSERT_EQ(skipping.faults.size(), 1u);
    ASSERT_EQ(plain.faults.size(), 1u);
    EXPECT_EQ(skipping.faults[0].address, 0x1FFFFFFCu);
    EXPECT_EQ(skipping.faults[0].time, plain.faults[0].time);
    EXPECT_EQ(skipping.faults[0].pc, plain.faults[0].pc);
    EXPECT_GT(skipping.figures.probes, 0u) << "the wait was probed";
    EXPECT_LT(skipping.figures.instructions, plain.figures.instructions);
}

TEST_F(CoreImage, AccessNoModelClaimsEndsTheRunWithAddressSizeDirectionAndFunction) {
    const ImageRun run = run_scenario(10);
    ASSERT_TRUE(run.failed);
    EXPECT_NE(run.failure.find("read of 4 bytes at 0x40000100"), std::string::npos) << run.failure;
    EXPECT_NE(run.failure.find("no model claims"), std::string::npos) << run.failure;
    EXPECT_NE(run.failure.find("scenario_unclaimed"), std::string::npos) << run.failure;
}

TEST_F(CoreImage, RerunsAreIdentical) {
    const ImageRun a = run_scenario(6);
    const ImageRun b = run_scenario(6);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.figures.instructions, b.figures.instructions);
    EXPECT_EQ(a.figures.skipped, b.figures.skipped);
    EXPECT_EQ(a.timer_expired_at, b.timer_expired_at);
}

TEST_F(CoreImage, ChipThatRefusesTheImageNamesWhy) {
    vboard::Board board;
    mcu::Machine machine(board);
    TestChip chip(machine);
    chip.refusal = "the flash configuration field secures the chip";
    machine.attach(chip);
    std::string error;
    const auto image = mcu::ElfImage::load(MCU_CORE_TEST_IMAGE, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_FALSE(machine.load(*image, &error));
    EXPECT_NE(error.find("secures the chip"), std::string::npos) << error;
}

}  // namespace
