// The global operator new and delete of carsoak: malloc and free (under the sanitizers their
// checked versions), and a note of every allocation the firmware's own code makes. The notes go
// into a fixed array, since recording must not allocate.
#include "soak/heap_count.h"

#include <array>
#include <cstdlib>
#include <new>

#include "vboard/board.h"

namespace soak {

namespace {

constexpr std::size_t kMaxRecorded = 4096;
std::array<FirmwareAllocation, kMaxRecorded> g_recorded;
std::size_t g_count = 0;
std::size_t g_dropped = 0;
bool g_recording = false;

void note(std::size_t bytes) {
    if (!g_recording) {
        return;
    }
    const vboard::Board* board = vboard::Board::current();
    if (board == nullptr || !board->running_firmware_code()) {
        return;
    }
    if (g_count < kMaxRecorded) {
        g_recorded[g_count++] = {board->now_us(), bytes};
    } else {
        ++g_dropped;
    }
}

void* allocate(std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    note(bytes);
    return p;
}

}  // namespace

void record_firmware_allocations(bool on) {
    g_recording = on;
    if (on) {
        g_count = 0;
        g_dropped = 0;
    }
}

const FirmwareAllocation* recorded_allocations() {
    return g_recorded.data();
}

std::size_t recorded_count() {
    return g_count;
}

std::size_t dropped_allocations() {
    return g_dropped;
}

}  // namespace soak

void* operator new(std::size_t bytes) {
    return soak::allocate(bytes);
}

void* operator new[](std::size_t bytes) {
    return soak::allocate(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        soak::note(bytes);
    }
    return p;
}

void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
    return operator new(bytes, tag);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
