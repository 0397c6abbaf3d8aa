// The C and C++ run-time hooks a bare-metal image needs: the heap for malloc, and operator new
// and delete on it. Running out of heap is fatal, as the firmware has no way to go on.
//
// Static objects' destructors are never registered: the firmware never exits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "mbed/hal.h"

extern "C" {

// Both from the linker script: the heap is the space between them.
extern char __heap_start__[];
extern char __heap_end__[];

void* __dso_handle = nullptr;

int __cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
    (void)destructor;
    (void)object;
    (void)dso;
    return 0;
}

// The Arm EABI's registration of a static object's destructor (its arguments in another order).
int __aeabi_atexit(void* object, void (*destructor)(void*), void* dso) {
    return __cxa_atexit(destructor, object, dso);
}

void* _sbrk(ptrdiff_t increment) {
    static char* brk = __heap_start__;
    if (increment < 0 || __heap_end__ - brk < increment) {
        return reinterpret_cast<void*>(-1);
    }
    char* previous = brk;
    brk += increment;
    return previous;
}

void _exit(int status) {
    (void)status;
    hal::fatal("exit called");
}

void abort() {
    hal::fatal("abort called");
}

}  // extern "C"

void* operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) {
        hal::fatal("out of heap memory");
    }
    return block;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
