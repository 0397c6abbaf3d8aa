// Critical sections: interrupts masked, nestable.
#pragma once

#include "hal.h"

inline void core_util_critical_section_enter() {
    hal::critical_enter();
}
inline void core_util_critical_section_exit() {
    hal::critical_exit();
}

namespace mbed {

// Masks interrupts for its lifetime.
class CriticalSectionLock {
public:
    CriticalSectionLock() { hal::critical_enter(); }
    ~CriticalSectionLock() { hal::critical_exit(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
};

}  // namespace mbed
