// A second stack in the same OS thread, switched to and from explicitly (no preemption): the
// firmware's main thread runs on it, so the board can stop it at any virtual time and hand
// control back to the test or simulator that runs it.
#pragma once

#include <ucontext.h>
#include <cstddef>

namespace vboard {

class Fiber {
public:
    // `entry(arg)` runs on the new stack from the first resume(); it must never return.
    Fiber(std::size_t stack_bytes, void (*entry)(void*), void* arg);
    // Frees the stack; a suspended fiber is abandoned where it stands.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // From the host: runs the fiber until it suspends.
    void resume();
    // From the fiber: switches back to the host, returning when it is resumed.
    void suspend();

private:
    static void trampoline(unsigned low, unsigned high);

    void (*entry_)(void*);
    void* arg_;
    unsigned char* mapping_ = nullptr;  // guard page + stack
    std::size_t mapping_bytes_ = 0;
    unsigned char* stack_ = nullptr;
    std::size_t stack_bytes_ = 0;
    ucontext_t host_context_{};
    ucontext_t fiber_context_{};
    // AddressSanitizer's bookkeeping for the stack switches (unused in other builds).
    [[maybe_unused]] void* host_fake_stack_ = nullptr;
    [[maybe_unused]] void* fiber_fake_stack_ = nullptr;
    [[maybe_unused]] const void* host_stack_bottom_ = nullptr;
    [[maybe_unused]] std::size_t host_stack_size_ = 0;
};

}  // namespace vboard
