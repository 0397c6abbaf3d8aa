// The test image: runs every shared test vector (tests/vectors/all.h) on the Cortex-M4F, as
// the car computes them, plus checks of the core's arithmetic that the vectors rely on, and
// measures the stack that the C library's routines take. Output and exit status go to the
// emulator through semihosting; the last line is "N passed, M failed".
#include <cfloat>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "all.h"
#include "check.h"
#include "library_stack.h"
#include "mbed.h"
#include "semihosting.h"

extern "C" {
// From the linker script.
extern uint32_t __main_thread_stack_start__[];
extern uint32_t __main_thread_stack_top__[];
}

namespace {

// Prints each failed check and counts them all.
struct TargetReporter {
    uint32_t passed = 0;
    uint32_t failed = 0;

    void check(bool ok, const char* table, int index, const char* what) {
        if (ok) {
            ++passed;
            return;
        }
        ++failed;
        char line[160];
        std::snprintf(line, sizeof line, "FAILED %s[%d]: %s\n", table, index, what);
        semihosting::write(line);
    }
};

// ---- the core's arithmetic --------------------------------------------------------------------

// Opaque to the optimiser, so that the operations below happen at run time on the target.
volatile float g_a = 1.0f + 0x1p-12f;
volatile float g_b = 1.0f + 0x1p-12f;
volatile float g_c = -(1.0f + 0x1p-11f);
volatile float g_one = 1.0f;
volatile double g_done = 1.0;

// a * b + c as written: with -ffp-contract=off a rounded product, then a rounded sum.
__attribute__((noinline)) float multiply_add(float a, float b, float c) {
    return a * b + c;
}

__attribute__((noinline)) float rounded_product(float a, float b) {
    return a * b;
}

void check_core(TargetReporter& r) {
    static_assert(std::is_same<int32_t, long>::value, "int32_t is long on the Cortex-M4");
    static_assert(std::is_same<uint32_t, unsigned long>::value, "uint32_t is unsigned long");
    static_assert(sizeof(int) == 4 && sizeof(void*) == 4 && sizeof(double) == 8, "ILP32");
    static_assert(FLT_EVAL_METHOD == 0, "float expressions are evaluated in float");
    r.check(std::is_same<int32_t, long>::value, "core", 0, "int32_t is long");

    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the product rounds (ties to even) to 1 + 2^-11, so
    // the separately rounded a*b + c is exactly 0, while a fused multiply-add gives 2^-24.
    const float product = rounded_product(g_a, g_b);
    const float separate = product + g_c;
    r.check(vectors::same_bits(separate, 0.0f), "core", 1, "a*b+c rounded twice is 0");
    r.check(vectors::same_bits(multiply_add(g_a, g_b, g_c), separate), "core", 2,
            "a*b+c in code is not fused");
    r.check(vectors::same_bits(__builtin_fmaf(g_a, g_b, g_c), 0x1p-24f), "core", 3,
            "the FPU's fused multiply-add keeps the product exact");

    // Single precision: 1 + 2^-24 rounds back to 1; double precision keeps 1 + 2^-40.
    r.check(vectors::same_bits(g_one + 0x1p-24f, 1.0f), "core", 4, "float sum rounds to float");
    r.check(g_done + 0x1p-40 != 1.0, "core", 5, "double is 64-bit (software)");
    r.check(vectors::same_bits(static_cast<float>(g_done / 3.0), 1.0f / 3.0f), "core", 6,
            "double quotient rounds to the nearest float");

    // Conversions the firmware uses: truncation toward zero, 8-bit wrap.
    volatile float angle = -45.9f;
    r.check(static_cast<int8_t>(angle) == -45, "core", 7, "float to int8_t truncates");
    volatile int32_t wide = 200;
    r.check(static_cast<int8_t>(wide) == -56, "core", 8, "int8_t conversion wraps modulo 256");
    volatile uint16_t counter = 65535;
    counter = static_cast<uint16_t>(counter + 1);
    r.check(counter == 0, "core", 9, "uint16_t counter wraps to 0");
}

// ---- the platform backend on the emulated board --------------------------------------------

struct Fired {
    uint32_t ticks = 0;
    uint32_t timeouts = 0;
    void tick() { ++ticks; }
    void timeout() { ++timeouts; }
};

// A timeout whose callback sets up the next one, from within the timer interrupt.
struct Chain {
    Timeout first;
    Timeout second;
    uint64_t first_us = 0;
    uint64_t second_us = 0;
    void on_first() {
        first_us = hal::now_us();
        second.attach(this, &Chain::on_second, 0.0005f);
    }
    void on_second() { second_us = hal::now_us(); }
};

void check_platform(TargetReporter& r) {
    const uint64_t start = hal::now_us();
    wait_us(2000);
    const uint64_t waited = hal::now_us() - start;
    r.check(waited >= 2000, "platform", 0, "wait_us(2000) waits at least 2000 us");

    Fired fired;
    Ticker ticker;
    Timeout timeout;
    ticker.attach(&fired, &Fired::tick, 0.001f);
    timeout.attach(&fired, &Fired::timeout, 0.0025f);
    wait_us(5500);
    ticker.detach();
    const uint32_t ticks = fired.ticks;
    wait_us(2000);
    r.check(ticks >= 4 && ticks <= 6, "platform", 1, "a 1 ms ticker fires about 5 times in 5.5 ms");
    r.check(fired.ticks == ticks, "platform", 2, "a detached ticker stops");
    r.check(fired.timeouts == 1, "platform", 3, "a timeout fires once");

    Timer timer;
    timer.start();
    wait_us(1500);
    timer.stop();
    r.check(timer.read_us() >= 1500, "platform", 4, "a timer measures a wait");

    Chain chain;
    chain.first.attach(&chain, &Chain::on_first, 0.001f);
    wait_us(2500);
    r.check(chain.first_us != 0 && chain.second_us >= chain.first_us + 500 &&
                chain.second_us < chain.first_us + 600,
            "platform", 5, "a timeout set up in a timeout's callback fires in time");
}

#if defined(ROVIK_TEST_PIN_EDGES)
// ---- pin interrupts (the car's board, PTD2 joined to PTD3: k66frun --jumper PTD2=PTD3) -------

struct Edges {
    uint32_t rises = 0;
    uint32_t falls = 0;
    void rise() { ++rises; }
    void fall() { ++falls; }
};

void pulses(DigitalOut& out, int count) {
    for (int i = 0; i < count; ++i) {
        out = 1;
        wait_us(20);
        out = 0;
        wait_us(20);
    }
}

void check_pin_edges(TargetReporter& r) {
    DigitalOut out(PTD2, 0);
    InterruptIn in(PTD3, PullNone);
    Edges e;
    wait_us(20);
    in.rise(mbed::callback(&e, &Edges::rise));
    pulses(out, 3);
    r.check(e.rises == 3 && e.falls == 0, "pin edges", 0, "rising edges only: each rise");
    // Back to low before the handler can read the pin: the edge is still a rise.
    hal::critical_enter();
    out = 1;
    out = 0;
    hal::critical_exit();
    wait_us(20);
    r.check(e.rises == 4 && e.falls == 0, "pin edges", 1,
            "a pulse shorter than the handler's "
            "latency is a rise");
    in.fall(mbed::callback(&e, &Edges::fall));
    pulses(out, 2);
    r.check(e.rises == 6 && e.falls == 2, "pin edges", 2, "both edges: each rise and fall");
    in.rise(nullptr);
    pulses(out, 2);
    r.check(e.rises == 6 && e.falls == 4, "pin edges", 3, "falling edges only: each fall");
    in.fall(nullptr);
    pulses(out, 1);
    r.check(e.rises == 6 && e.falls == 4, "pin edges", 4, "no edge enabled: none");
}
#endif

// Bytes of the main thread's stack used so far: the reset code paints it.
uint32_t stack_high_water() {
    const uint32_t* word = __main_thread_stack_start__;
    while (word < __main_thread_stack_top__ && *word == 0xDEADBEEFu) {
        ++word;
    }
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__main_thread_stack_top__) -
                                 reinterpret_cast<uintptr_t>(word));
}

void print_summary(const TargetReporter& r) {
    char line[64];
    std::snprintf(line, sizeof line, "%lu passed, %lu failed\n", r.passed, r.failed);
    semihosting::write(line);
}

}  // namespace

int main() {
#if defined(ROVIK_FP_CONTRACT_FAST)
    semihosting::write("test image built with -ffp-contract=fast\n");
#endif
    TargetReporter reporter;
    check_core(reporter);
    check_platform(reporter);
#if defined(ROVIK_TEST_PIN_EDGES)
    check_pin_edges(reporter);
#endif
    vectors::check_all(reporter);
    char line[80];
    std::snprintf(line, sizeof line, "main thread stack used by the checks: %lu bytes\n",
                  stack_high_water());
    semihosting::write(line);
    library_stack::measure_all();
    print_summary(reporter);
    semihosting::exit(reporter.failed == 0 ? 0 : 1);
}
