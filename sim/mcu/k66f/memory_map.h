// The K66F's address map (MK66FN2M0VMD18): every region and peripheral slot with its name, as
// the reference manual's memory map chapter lays them out. The emulated chip uses it to say what
// a program touched when no model answers: a peripheral the emulation does not model (the run
// ends naming it) or a reserved address (a bus error on the chip).
#pragma once

#include <cstdint>

namespace k66f {

struct MapSlot {
    uint32_t base;
    uint32_t size;  // bytes
    const char* name;
};

enum class SlotKind {
    kPeripheral,  // a named peripheral or memory region
    kReserved,    // nothing answers there: a bus error on the chip
};

struct SlotLookup {
    SlotKind kind = SlotKind::kReserved;
    const MapSlot* slot = nullptr;  // the slot when kind == kPeripheral
};

// What lies at `address`.
SlotLookup find_slot(uint32_t address);

// Every named slot, sorted by base.
const MapSlot* map_slots_begin();
const MapSlot* map_slots_end();

}  // namespace k66f
