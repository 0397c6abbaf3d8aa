/*
 * Resolves an address to the named region or peripheral slot that contains it, by binary search in
 * a constant table. find_slot picks the last entry that starts at or below the address and then
 * checks that the address lies within its size; gaps between entries come out as reserved. The
 * search needs the table sorted by base and free of overlaps, and nothing checks this at run time.
 * map_slots_begin and map_slots_end expose the same table for iteration.
 */
#include "memory_map.h"

#include <algorithm>
#include <iterator>

namespace k66f {

namespace {

// Size in bytes of one peripheral bridge slot. A block that spans several is a single entry with a
// multiple of it, as ENET with 4 * kSlot, so its whole range resolves to one name.
constexpr uint32_t kSlot = 0x1000;

// The reference manual's system memory map and the slots of the two peripheral bridges
// (AIPS-Lite 0 at 0x40000000, AIPS-Lite 1 at 0x40080000, 4 KB each), sorted by base. A slot
// missing here is reserved.
constexpr MapSlot kSlots[] = {
    {0x00000000, 0x00200000, "program flash"},
    {0x08000000, 0x08000000, "FlexBus (aliased area)"},
    {0x14000000, 0x00001000, "FlexRAM (programming acceleration RAM)"},
    {0x1FFF0000, 0x00040000, "SRAM"},
    {0x22000000, 0x02000000, "SRAM_U bit-band alias"},
    {0x40000000, kSlot, "AIPS0 (peripheral bridge 0)"},
    {0x40004000, kSlot, "AXBS (crossbar switch)"},
    {0x40008000, kSlot, "DMA (eDMA controller)"},
    {0x40009000, kSlot, "DMA transfer control descriptors"},
    {0x4000C000, kSlot, "FB (FlexBus controller)"},
    {0x4000D000, kSlot, "MPU"},
    {0x4000F000, kSlot, "SDRAMC (SDRAM controller)"},
    {0x4001F000, kSlot, "FMC (flash memory controller)"},
    {0x40020000, kSlot, "FTFE (flash memory module)"},
    {0x40021000, kSlot, "DMAMUX"},
    {0x40024000, kSlot, "CAN0 (FlexCAN 0)"},
    {0x40029000, kSlot, "RNG (random number generator)"},
    {0x4002C000, kSlot, "SPI0"},
    {0x4002D000, kSlot, "SPI1"},
    {0x4002F000, kSlot, "I2S0"},
    {0x40032000, kSlot, "CRC"},
    {0x40035000, kSlot, "USBDCD (USB device charger detection)"},
    {0x40036000, kSlot, "PDB0"},
    {0x40037000, kSlot, "PIT"},
    {0x40038000, kSlot, "FTM0"},
    {0x40039000, kSlot, "FTM1"},
    {0x4003A000, kSlot, "FTM2"},
    {0x4003B000, kSlot, "ADC0"},
    {0x4003D000, kSlot, "RTC"},
    {0x4003E000, kSlot, "RFVBAT (VBAT register file)"},
    {0x40040000, kSlot, "LPTMR0"},
    {0x40041000, kSlot, "RFSYS (system register file)"},
    {0x40045000, kSlot, "TSI0 (touch sensing input)"},
    {0x40047000, kSlot, "SIM (low-power logic)"},
    {0x40048000, kSlot, "SIM"},
    {0x40049000, kSlot, "PORTA"},
    {0x4004A000, kSlot, "PORTB"},
    {0x4004B000, kSlot, "PORTC"},
    {0x4004C000, kSlot, "PORTD"},
    {0x4004D000, kSlot, "PORTE"},
    {0x40052000, kSlot, "WDOG"},
    {0x40061000, kSlot, "EWM (external watchdog monitor)"},
    {0x40062000, kSlot, "CMT (carrier modulator transmitter)"},
    {0x40064000, kSlot, "MCG"},
    {0x40065000, kSlot, "OSC"},
    {0x40066000, kSlot, "I2C0"},
    {0x40067000, kSlot, "I2C1"},
    {0x4006A000, kSlot, "UART0"},
    {0x4006B000, kSlot, "UART1"},
    {0x4006C000, kSlot, "UART2"},
    {0x4006D000, kSlot, "UART3"},
    {0x40072000, kSlot, "USB0 (USB OTG full speed)"},
    {0x40073000, kSlot, "CMP (analog comparators CMP0-CMP3)"},
    {0x40074000, kSlot, "VREF (voltage reference)"},
    {0x4007C000, kSlot, "LLWU"},
    {0x4007D000, kSlot, "PMC"},
    {0x4007E000, kSlot, "SMC"},
    {0x4007F000, kSlot, "RCM"},
    {0x40080000, kSlot, "AIPS1 (peripheral bridge 1)"},
    {0x400A1000, kSlot, "USBHS (USB OTG high speed)"},
    {0x400A2000, kSlot, "USBPHY (USB high-speed PHY)"},
    {0x400A3000, kSlot, "USBHSDCD (USB high-speed device charger detection)"},
    {0x400A4000, kSlot, "CAN1 (FlexCAN 1)"},
    {0x400AC000, kSlot, "SPI2"},
    {0x400B1000, kSlot, "SDHC"},
    {0x400B9000, kSlot, "FTM3"},
    {0x400BB000, kSlot, "ADC1"},
    {0x400C0000, 4 * kSlot, "ENET (Ethernet MAC and IEEE 1588 timers)"},
    {0x400C4000, kSlot, "LPUART0"},
    {0x400C9000, kSlot, "TPM1"},
    {0x400CA000, kSlot, "TPM2"},
    {0x400CC000, kSlot, "DAC0"},
    {0x400CD000, kSlot, "DAC1"},
    {0x400E6000, kSlot, "I2C2"},
    {0x400E7000, kSlot, "I2C3"},
    {0x400EA000, kSlot, "UART4"},
    {0x400FF000, kSlot, "GPIO"},
    {0x42000000, 0x02000000, "peripheral bit-band alias"},
    {0x60000000, 0x10000000, "FlexBus external memory"},
    {0x70000000, 0x20000000, "SDRAM"},
    {0x90000000, 0x10000000, "FlexBus external memory (write-through)"},
    {0xA0000000, 0x40000000, "FlexBus external peripherals"},
    {0xE0000000, kSlot, "ITM (instrumentation trace macrocell)"},
    {0xE0001000, kSlot, "DWT"},
    {0xE0002000, kSlot, "FPB (flash patch and breakpoint)"},
    {0xE000E000, kSlot, "SCS (system control space)"},
    {0xE0040000, kSlot, "TPIU (trace port interface)"},
    {0xE0041000, kSlot, "ETM (embedded trace macrocell)"},
    {0xE0042000, kSlot, "ETB (embedded trace buffer)"},
    {0xE0043000, kSlot, "ETF (embedded trace funnel)"},
    {0xE0080000, kSlot, "MCM (miscellaneous control module)"},
    {0xE0081000, kSlot, "MMCAU (crypto acceleration unit)"},
    {0xE00FF000, kSlot, "ROM table"},
};

}  // namespace

// Only the nearest entry below the address is tested. If a small slot were nested inside a larger
// region, addresses past the small slot would come out as reserved although the larger region
// covers them.
SlotLookup find_slot(uint32_t address) {
    // Finds the first entry whose base is above the address; an address equal to a base therefore
    // still belongs to that entry.
    const MapSlot* it = std::upper_bound(std::begin(kSlots), std::end(kSlots), address,
                                         [](uint32_t a, const MapSlot& s) { return a < s.base; });
    // Guards the step back below. The first entry starts at 0, so this would matter only if the
    // table began higher.
    if (it == std::begin(kSlots)) {
        return {};
    }
    const MapSlot& s = *(it - 1);
    // The subtraction cannot go below zero, as the base is at or below the address, and it avoids
    // a base + size sum that could wrap at the top of the map. For 0x40001000 the entry is AIPS0,
    // the offset 0x1000 equals its size, and the address is reserved; 0x400C3FFF has offset 0x3FFF
    // in ENET and is found.
    if (address - s.base >= s.size) {
        return {};
    }
    // The pointer refers to the static table, so it stays valid for the whole run and the caller
    // must not free it.
    return {SlotKind::kPeripheral, &s};
}

const MapSlot* map_slots_begin() {
    return std::begin(kSlots);
}
// One past the last slot, to be compared with but not dereferenced.
const MapSlot* map_slots_end() {
    return std::end(kSlots);
}

}  // namespace k66f
