/*
 * Runs a function on a separately mapped stack and switches between it and the host with
 * swapcontext. The constructor prepares a context that begins in the trampoline, so the first
 * resume() enters there and later ones continue inside suspend(). Each switch saves one side's
 * context and loads the other's, so the two calls must alternate, resume() on the host's stack and
 * suspend() on the fiber's. In AddressSanitizer builds every switch is also announced before it
 * and completed on the stack it lands on.
 */
#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VBOARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VBOARD_ASAN 1
#endif
#endif

#if defined(VBOARD_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace vboard {

namespace {

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

Fiber::Fiber(std::size_t stack_bytes, void (*entry)(void*), void* arg) : entry_(entry), arg_(arg) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, as mprotect works on pages: with 4096-byte pages, 10000 becomes
    // 12288, and the mapping with its guard page 16384.
    stack_bytes_ = (stack_bytes + page - 1) / page * page;
    mapping_bytes_ = stack_bytes_ + page;
    void* mapping = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        die("fiber stack");
    }
    mapping_ = static_cast<unsigned char*>(mapping);
    // The lowest page stays inaccessible: an overflow faults instead of corrupting memory.
    if (mprotect(mapping_, page, PROT_NONE) != 0) {
        die("fiber guard page");
    }
    stack_ = mapping_ + page;

    if (getcontext(&fiber_context_) != 0) {
        die("getcontext");
    }
    fiber_context_.uc_stack.ss_sp = stack_;
    fiber_context_.uc_stack.ss_size = stack_bytes_;
    // With no successor context, returning from the trampoline would end the thread, which is why
    // it aborts instead.
    fiber_context_.uc_link = nullptr;
    // makecontext passes int-sized arguments, so the pointer travels in two halves: 0x7f1234567890
    // goes as 0x34567890 and 0x7f12. The object must stay at this address.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&fiber_context_, reinterpret_cast<void (*)()>(&Fiber::trampoline), 2,
                static_cast<unsigned>(self & 0xFFFFFFFFu), static_cast<unsigned>(self >> 32));
}

// Nothing is unwound, so destructors of objects on the abandoned stack do not run. Must be called
// from the host, since the stack goes away here.
Fiber::~Fiber() {
#if defined(VBOARD_ASAN)
    // Frames abandoned on the stack may have left poisoned red zones behind.
    __asan_unpoison_memory_region(stack_, stack_bytes_);
#endif
    munmap(mapping_, mapping_bytes_);
}

void Fiber::trampoline(unsigned low, unsigned high) {
    auto* self = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
#if defined(VBOARD_ASAN)
    // The first entry has no saved fake stack to restore, hence the null. The host's stack bounds
    // are noted for suspend() to switch back to.
    __sanitizer_finish_switch_fiber(nullptr, &self->host_stack_bottom_, &self->host_stack_size_);
#endif
    self->entry_(self->arg_);
    std::fputs("vboard: fiber entry returned\n", stderr);
    std::abort();
}

void Fiber::resume() {
#if defined(VBOARD_ASAN)
    __sanitizer_start_switch_fiber(&host_fake_stack_, stack_, stack_bytes_);
#endif
    if (swapcontext(&host_context_, &fiber_context_) != 0) {
        die("swapcontext");
    }
#if defined(VBOARD_ASAN)
    __sanitizer_finish_switch_fiber(host_fake_stack_, nullptr, nullptr);
#endif
}

void Fiber::suspend() {
#if defined(VBOARD_ASAN)
    __sanitizer_start_switch_fiber(&fiber_fake_stack_, host_stack_bottom_, host_stack_size_);
#endif
    if (swapcontext(&fiber_context_, &host_context_) != 0) {
        die("swapcontext");
    }
#if defined(VBOARD_ASAN)
    // Takes the host's bounds afresh, as the next resume() may come from another stack.
    __sanitizer_finish_switch_fiber(fiber_fake_stack_, &host_stack_bottom_, &host_stack_size_);
#endif
}

}  // namespace vboard
