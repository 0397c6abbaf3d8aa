// Faults on the emulated K66F as the chip dispatches them, seen from bare-metal programs of our
// own: what their fault handlers read in the fault status and address registers (printed on
// UART0), whether the program goes on after them, and the run's list of faults.
#include <string>

#include "image_run.h"
#include "mcu/faults.h"

namespace mcu_images {
namespace {

using mcu::FaultRecord;

const std::vector<FaultRecord>& faults(ImageRun& run) {
    return run.chip().machine().faults();
}

// The function of the PC a fault was taken at, from the image's symbols.
std::string function_of(ImageRun& run, const FaultRecord& f) {
    const mcu::ElfImage* image = run.chip().machine().image();
    const mcu::ElfImage::Symbol* s = image != nullptr ? image->symbol_at(f.pc) : nullptr;
    return s != nullptr ? s->name : "";
}

TEST(Faults, BusFaultHandlerReadsTheStatusAndAddressAndTheProgramGoesOn) {
    ImageRun run("fault_bus");
    ASSERT_TRUE(run.run(0.2)) << run.failure();
    EXPECT_EQ(run.exit_status(), 0);
    // Loads are precise: PRECISERR and BFARVALID with the address; stores go through the write
    // buffer: IMPRECISERR without an address, unless ACTLR.DISDEFWBUF turns the buffer off. In
    // the handler SHCSR has BUSFAULTENA and BUSFAULTACT; CFSR, cleared by each handler, shows
    // only the fault at hand.
    EXPECT_EQ(run.uart(0),
              "load reserved: shcsr=0x00020002 cfsr=0x00008200 bfar=0x40001000 after\n"
              "load gated: shcsr=0x00020002 cfsr=0x00008200 bfar=0x40037000 after\n"
              "store reserved: shcsr=0x00020002 cfsr=0x00000400 after\n"
              "store gated: shcsr=0x00020002 cfsr=0x00000400 after\n"
              "store masked: shcsr=0x00020002 cfsr=0x00000400 was pended after\n"
              "store unbuffered: shcsr=0x00020002 cfsr=0x00008200 bfar=0x40001000 after\n"
              "faults 6\n");

    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 6u);
    const struct {
        uint32_t cfsr;
        uint32_t address;
    } expected[] = {
        {mcu::cfsr::kPreciserr | mcu::cfsr::kBfarvalid, 0x40001000u},
        {mcu::cfsr::kPreciserr | mcu::cfsr::kBfarvalid, 0x40037000u},
        {mcu::cfsr::kImpreciserr, 0x40001000u},
        {mcu::cfsr::kImpreciserr, 0x40037000u},
        {mcu::cfsr::kImpreciserr, 0x40001000u},
        {mcu::cfsr::kPreciserr | mcu::cfsr::kBfarvalid, 0x40001000u},
    };
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].cause, mcu::kBusFault) << i;
        EXPECT_EQ(f[i].taken, mcu::kBusFault) << i;
        EXPECT_EQ(f[i].cfsr, expected[i].cfsr) << i;
        EXPECT_TRUE(f[i].has_address) << i;
        EXPECT_EQ(f[i].address, expected[i].address) << i;
        EXPECT_EQ(function_of(run, f[i]), "main") << i;
        EXPECT_EQ(f[i].hfsr, 0u) << i;
        if (i > 0) {
            EXPECT_GT(f[i].time, f[i - 1].time) << i;
        }
    }
    // A precise fault's PC is the faulting load or store itself, a 16-bit LDR/STR to the
    // register the program named.
    for (size_t i : {0u, 1u, 5u}) {
        const uint16_t insn = static_cast<uint16_t>(run.chip().machine().read_word(f[i].pc));
        EXPECT_TRUE((insn & 0xF000u) == 0x6000u || (insn & 0xF000u) == 0x5000u)
            << i << ": " << std::hex << insn;
    }
    EXPECT_NE(f[0].describe(run.chip().machine().image())
                  .find("BusFault (PRECISERR BFARVALID) "
                        "at 0x40001000, pc 0x"),
              std::string::npos)
        << f[0].describe(run.chip().machine().image());
}

TEST(Faults, WithoutItsEnableABusFaultEscalatesToHardFault) {
    ImageRun run("fault_escalated");
    ASSERT_TRUE(run.run(0.2)) << run.failure();
    // HFSR.FORCED, with the BusFault's own status in CFSR; HFSR is write-1-to-clear.
    EXPECT_EQ(run.uart(0),
              "load: hfsr=0x40000000 cfsr=0x00008200 bfar=0x40001000 after hfsr=0x00000000\n");
    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].cause, mcu::kBusFault);
    EXPECT_EQ(f[0].taken, mcu::kHardFault);
    EXPECT_EQ(f[0].hfsr, mcu::hfsr::kForced);
    EXPECT_EQ(function_of(run, f[0]), "main");
    EXPECT_NE(f[0].why.find("SHCSR.BUSFAULTENA"), std::string::npos) << f[0].why;
}

TEST(Faults, UsageFaultsForUndefinedDivideUnalignedThumbStateAndTheFpu) {
    ImageRun run("fault_usage");
    ASSERT_TRUE(run.run(0.2)) << run.failure();
    EXPECT_EQ(run.uart(0),
              "undefined: cfsr=0x00010000 after\n"
              "divide untrapped: 0\n"
              "divide: cfsr=0x02000000 after\n"
              "unaligned untrapped: 0x88112233\n"
              "unaligned: cfsr=0x01000000 after\n"
              "unaligned ldrd: cfsr=0x01000000 after\n"
              "even call: cfsr=0x00020000 after\n"
              "fpu: cfsr=0x00080000 sum=6\n");
    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 6u);
    const uint32_t expected[] = {mcu::cfsr::kUndefinstr, mcu::cfsr::kDivbyzero,
                                 mcu::cfsr::kUnaligned,  mcu::cfsr::kUnaligned,
                                 mcu::cfsr::kInvstate,   mcu::cfsr::kNocp};
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].taken, mcu::kUsageFault) << i;
        EXPECT_EQ(f[i].cfsr, expected[i]) << i;
    }
    // The PCs: the UDF itself, the UDIV, the unaligned accesses, the even target (where the
    // core met the Thumb bit clear), the first instruction of the FPU.
    const mcu::Machine& m = run.chip().machine();
    EXPECT_EQ(m.read_word(f[0].pc) & 0xFF00u, 0xDE00u);  // UDF
    EXPECT_EQ(m.read_word(f[1].pc) & 0xFFF0u, 0xFBB0u);  // UDIV
    EXPECT_EQ(f[2].address, f[3].address);               // the odd word address
    EXPECT_EQ(f[2].address % 4u, 1u);
    EXPECT_EQ(m.read_word(f[3].pc) & 0xFFF0u, 0xE9D0u);  // LDRD
    EXPECT_EQ(function_of(run, f[4]), "landing");
    EXPECT_EQ(m.read_word(f[5].pc) & 0xEC00u, 0xEC00u);  // coprocessor space
}

TEST(Faults, FetchesFromExecuteNeverAndReservedCode) {
    ImageRun run("fault_fetch");
    ASSERT_TRUE(run.run(0.2)) << run.failure();
    // The peripheral bridge is execute-never in the default memory map: MemManage (IACCVIOL,
    // no MMFAR); a reserved address in the Code region: BusFault (IBUSERR, no BFAR). The stacked
    // PC is the address fetched.
    EXPECT_EQ(run.uart(0),
              "execute-never: cfsr=0x00000001 pc=0x40001000 after\n"
              "reserved code: cfsr=0x00000100 pc=0x00300000 after\n");
    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].taken, mcu::kMemManage);
    EXPECT_EQ(f[1].taken, mcu::kBusFault);
}

TEST(Faults, AVectorThatCannotBeReadIsAHardFaultWithVecttbl) {
    ImageRun run("fault_vector");
    ASSERT_TRUE(run.run(0.2)) << run.failure();
    EXPECT_EQ(run.uart(0), "vector: hfsr=0x00000002 after\n");
    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].taken, mcu::kHardFault);
    EXPECT_EQ(f[0].hfsr, mcu::hfsr::kVecttbl);
    EXPECT_EQ(f[0].address, 0x2002FF80u + 4u * (16u + 20u));
}

TEST(Faults, AFaultInTheHardFaultHandlerIsALockupThatEndsTheRun) {
    ImageRun run("fault_lockup");
    EXPECT_FALSE(run.run(0.2));
    EXPECT_EQ(run.uart(0), "start\nhardfault\n");
    const std::string failure = run.failure();
    EXPECT_NE(failure.find("lockup: BusFault (PRECISERR BFARVALID) at 0x40002000, pc 0x"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("HardFault_Handler+0x"), std::string::npos) << failure;
    EXPECT_NE(failure.find("in the HardFault handler"), std::string::npos) << failure;
    const std::vector<FaultRecord>& f = faults(run);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].taken, mcu::kHardFault);
    EXPECT_EQ(function_of(run, f[0]), "main");
    EXPECT_EQ(f[1].taken, 0) << "the lockup";
    EXPECT_EQ(function_of(run, f[1]), "HardFault_Handler");
}

}  // namespace
}  // namespace mcu_images
