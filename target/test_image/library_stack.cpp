/*
 * Measures how much stack the C library and the compiler's run-time helpers take on the target.
 * For each table entry it paints the free stack below the current frame, makes the call with
 * interrupts masked, and looks for the deepest word that changed. The result goes out as one line
 * of text over semihosting. The entries share global operands and heap blocks, so they run in
 * table order: an entry may use what an earlier one stored. It must run on the main thread's
 * stack, because that stack's lower end bounds the painting.
 */
#include "library_stack.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "semihosting.h"

extern "C" {

extern uint32_t __main_thread_stack_start__[];

// The run-time helpers use the base procedure call standard (core registers) even in a
// hard-float build.
#define AAPCS __attribute__((pcs("aapcs")))
// Declared by hand so that a table entry can call the helper by name, rather than rely on which
// helper the compiler picks for an operator.
AAPCS double __aeabi_dadd(double, double);
AAPCS double __aeabi_dsub(double, double);
// Reverse subtraction: the result is the second argument minus the first.
AAPCS double __aeabi_drsub(double, double);
AAPCS double __aeabi_dmul(double, double);
AAPCS double __aeabi_ddiv(double, double);
AAPCS double __aeabi_f2d(float);
AAPCS float __aeabi_d2f(double);
AAPCS double __aeabi_i2d(int);
AAPCS double __aeabi_ui2d(unsigned);
AAPCS double __aeabi_l2d(long long);
AAPCS double __aeabi_ul2d(unsigned long long);
AAPCS int __aeabi_d2iz(double);
AAPCS unsigned __aeabi_d2uiz(double);
AAPCS long long __aeabi_d2lz(double);
AAPCS unsigned long long __aeabi_d2ulz(double);
AAPCS int __aeabi_dcmpeq(double, double);
AAPCS int __aeabi_dcmplt(double, double);
AAPCS int __aeabi_dcmple(double, double);
AAPCS int __aeabi_dcmpgt(double, double);
AAPCS int __aeabi_dcmpge(double, double);
AAPCS int __aeabi_dcmpun(double, double);
AAPCS float __aeabi_l2f(long long);
AAPCS float __aeabi_ul2f(unsigned long long);
AAPCS long long __aeabi_f2lz(float);
AAPCS unsigned long long __aeabi_f2ulz(float);
AAPCS long long __aeabi_lmul(long long, long long);
AAPCS long long __aeabi_llsl(long long, int);
AAPCS long long __aeabi_llsr(long long, int);
AAPCS long long __aeabi_lasr(long long, int);
struct ULDivmod {
    unsigned long long quotient;
    unsigned long long remainder;
};
struct LDivmod {
    long long quotient;
    long long remainder;
};
AAPCS ULDivmod __aeabi_uldivmod(unsigned long long, unsigned long long);
AAPCS LDivmod __aeabi_ldivmod(long long, long long);
#undef AAPCS
}

namespace library_stack {

namespace {

// A word that still holds this value counts as untouched, so a call that happens to store it at
// its deepest point reads as shallower than it was.
constexpr uint32_t kPaint = 0xC5C5C5C5u;
// Also the ceiling of every result: 768 * 4 = 3072 bytes. A figure of 3072 means the call reached
// the limit and may have gone deeper.
constexpr uint32_t kMaxDepthWords = 768;  // measures up to 3 KB

// Volatile makes the compiler load the operands and store the results at run time, so it cannot
// work the values out in advance. Results are written back here, so later entries see changed
// operands.
volatile double g_x = 1234.5678;
volatile double g_y = -0.000123;
volatile float g_f = 866.6667f;
volatile long long g_ll = -123456789012345LL;
volatile unsigned long long g_ull = 0xFEDCBA9876543210ULL;
// Also supplies run-time sizes: -12345 & 1 is 1, so memcpy copies 159 bytes, and -12345 & 31 is 7,
// so the second malloc asks for 7 bytes.
volatile int g_i = -12345;
volatile uint32_t g_sink;
// The pointer itself is volatile, not what it points to. It carries the block from the malloc
// entry to the later free entry, so those entries must keep their order.
void* volatile g_block;
void* volatile g_other_block;
char g_buffer[160];
char g_other[160];

// Deepest stack use of `call`, in bytes below the stack pointer of this function's frame.
__attribute__((noinline)) uint32_t measure(void (*call)()) {
    uint32_t* sp;
    // This function's own frame lies at or above the value read here, so painting below it leaves
    // the locals intact.
    __asm volatile("mov %0, sp" : "=r"(sp));
    uint32_t* low = sp - kMaxDepthWords;
    // Less than 3 KB may be left: with 1200 of the 4096 bytes in use, only 2896 remain. Without
    // the clamp the painting would run past the end of the stack into other memory.
    if (low < __main_thread_stack_start__) {
        low = __main_thread_stack_start__;
    }
    // An interrupt taken now would push its exception frame onto this same stack, spoiling the
    // paint and adding to the figure. The memory clobber keeps the compiler from moving memory
    // accesses across the mask.
    __asm volatile("cpsid i" ::: "memory");
    // Everything below this frame is free: paint it up to the stack pointer.
    for (volatile uint32_t* word = low; word < sp; ++word) {
        *word = kPaint;
    }
    call();
    uint32_t* touched = low;
    // Scans upwards from the deepest word, so the first changed word marks the full depth, and
    // unwritten gaps above it still count. If nothing changed, the scan stops at sp and the result
    // is 0.
    while (touched < sp && *touched == kPaint) {
        ++touched;
    }
    // Enables interrupts whatever their state was on entry, so a caller that had them masked gets
    // them back unmasked.
    __asm volatile("cpsie i" ::: "memory");
    // The casts give a difference in bytes, not words: if the first changed word is 28 words below
    // sp, the result is 112.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sp) -
                                 reinterpret_cast<uintptr_t>(touched));
}

// Its own stack use counts in the vsnprintf figures, and the "(wrapper)" entry does not include
// it. Output is cut to 159 characters and a terminator.
int format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(g_buffer, sizeof g_buffer, fmt, args);
    va_end(args);
    return n;
}

// The call is a plain function pointer, so the lambdas cannot capture and must work through the
// globals. A symbol may appear several times with different arguments; its worst case is the
// largest of its lines.
struct Routine {
    const char* symbol;
    void (*call)();
};

// clang-format off
const Routine kRoutines[] = {
    {"(wrapper)", [] {}},  // what the measuring call itself takes
    {"vsnprintf", [] { format("Initialize camera(%d)\n", 0); }},
    {"vsnprintf", [] { format("%d %i %u %x %X %o %c %s %p %%", g_i, g_i, 7u, 255u, 255u, 8u, 'c', "text", &g_i); }},
    {"vsnprintf", [] { format("%-12ld|%+08ld|%#lx|%.5s|%10.3d", -2147483647L - 1, 12345L, 0xBEEFUL, "truncated", -42); }},
    {"vsnprintf", [] { format("%lu %ld %hu %hhd", 4294967295UL, -1L, 65535, -128); }},
    {"snprintf", [] { std::snprintf(g_buffer, sizeof g_buffer, "%s %-5d|%08lx", "s", g_i, 0xABCUL); }},
    {"memcpy", [] { std::memcpy(g_other, g_buffer, sizeof g_buffer - static_cast<unsigned>(g_i & 1)); }},
    {"memmove", [] { std::memmove(g_buffer + 1, g_buffer, sizeof g_buffer - 1); }},
    {"memset", [] { std::memset(g_buffer, g_i, sizeof g_buffer - 3); }},
    {"strlen", [] { g_sink = std::strlen(g_buffer); }},
    {"malloc", [] { g_block = std::malloc(64); }},
    {"malloc", [] { g_other_block = std::malloc(static_cast<unsigned>(g_i & 31)); }},
    {"free", [] { std::free(g_block); }},
    {"free", [] { std::free(g_other_block); }},
    {"__aeabi_dadd", [] { g_x = __aeabi_dadd(g_x, g_y); }},
    {"__aeabi_dsub", [] { g_x = __aeabi_dsub(g_x, g_y); }},
    {"__aeabi_drsub", [] { g_x = __aeabi_drsub(g_x, g_y); }},
    {"__aeabi_dmul", [] { g_y = __aeabi_dmul(g_x, g_y); }},
    {"__aeabi_ddiv", [] { g_y = __aeabi_ddiv(g_x, g_y); }},
    {"__aeabi_ddiv", [] { g_y = __aeabi_ddiv(g_y, 3.0); }},
    {"__aeabi_f2d", [] { g_x = __aeabi_f2d(g_f); }},
    {"__aeabi_d2f", [] { g_f = __aeabi_d2f(g_x); }},
    {"__aeabi_i2d", [] { g_x = __aeabi_i2d(g_i); }},
    {"__aeabi_ui2d", [] { g_x = __aeabi_ui2d(static_cast<unsigned>(g_i)); }},
    {"__aeabi_l2d", [] { g_x = __aeabi_l2d(g_ll); }},
    {"__aeabi_ul2d", [] { g_x = __aeabi_ul2d(g_ull); }},
    {"__aeabi_d2iz", [] { g_i = __aeabi_d2iz(g_x); }},
    {"__aeabi_d2uiz", [] { g_i = static_cast<int>(__aeabi_d2uiz(g_x)); }},
    {"__aeabi_d2lz", [] { g_ll = __aeabi_d2lz(g_y); }},
    {"__aeabi_d2ulz", [] { g_ull = __aeabi_d2ulz(g_x); }},
    {"__aeabi_dcmpeq", [] { g_i = __aeabi_dcmpeq(g_x, g_y); }},
    {"__aeabi_dcmplt", [] { g_i = __aeabi_dcmplt(g_x, g_y); }},
    {"__aeabi_dcmple", [] { g_i = __aeabi_dcmple(g_x, g_y); }},
    {"__aeabi_dcmpgt", [] { g_i = __aeabi_dcmpgt(g_x, g_y); }},
    {"__aeabi_dcmpge", [] { g_i = __aeabi_dcmpge(g_x, g_y); }},
    {"__aeabi_dcmpun", [] { g_i = __aeabi_dcmpun(g_x, g_y); }},
    {"__aeabi_l2f", [] { g_f = __aeabi_l2f(g_ll); }},
    {"__aeabi_ul2f", [] { g_f = __aeabi_ul2f(g_ull); }},
    {"__aeabi_f2lz", [] { g_ll = __aeabi_f2lz(g_f); }},
    {"__aeabi_f2ulz", [] { g_ull = __aeabi_f2ulz(g_f); }},
    {"__aeabi_lmul", [] { g_ll = __aeabi_lmul(g_ll, g_ll); }},
    {"__aeabi_llsl", [] { g_ll = __aeabi_llsl(g_ll, g_i & 63); }},
    {"__aeabi_llsr", [] { g_ll = __aeabi_llsr(g_ll, g_i & 63); }},
    {"__aeabi_lasr", [] { g_ll = __aeabi_lasr(g_ll, g_i & 63); }},
    {"__aeabi_uldivmod", [] { g_ull = __aeabi_uldivmod(g_ull, 1000u).quotient; }},
    {"__aeabi_uldivmod", [] { g_ull = __aeabi_uldivmod(g_ull, 0x100000007ULL).remainder; }},
    {"__aeabi_ldivmod", [] { g_ll = __aeabi_ldivmod(g_ll, -1000).quotient; }},
    {"__aeabi_ldivmod", [] { g_ll = __aeabi_ldivmod(g_ll, 0x100000007LL).remainder; }},
};
// clang-format on

}  // namespace

void measure_all() {
    // The first allocation sets up the heap: measure that path too.
    for (const Routine& routine : kRoutines) {
        // Measured before the line is formatted, so the snprintf and the write below stay out of
        // the figure; each measurement paints the stack afresh.
        const uint32_t bytes = measure(routine.call);
        // The longest line has 28 characters: "stack ", a 16-character symbol, a space, four
        // digits and the newline.
        char line[64];
        std::snprintf(line, sizeof line, "stack %s %lu\n", routine.symbol, bytes);
        semihosting::write(line);
    }
}

}  // namespace library_stack
