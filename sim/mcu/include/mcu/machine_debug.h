// The emulated chip as the debug server sees it (mcu::DebugTarget over mcu::Machine):
// registers by the target description's numbers, memory and registers of the models as a
// probe reads them, flash programmed as a probe programs it, reset and the simulated time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "mcu/gdb_server.h"
#include "mcu/machine.h"

namespace mcu {

class MachineDebugTarget final : public DebugTarget {
public:
    explicit MachineDebugTarget(Machine& machine) : machine_(machine) {}

    bool read_register(unsigned n, uint64_t* value) override;
    bool write_register(unsigned n, uint64_t value) override;
    bool read_memory(uint32_t address, uint8_t* bytes, uint32_t size) override;
    bool write_memory(uint32_t address, const uint8_t* bytes, uint32_t size) override;
    // Breakpoints (software or hardware alike: the image is never written) and watchpoints
    // (write, read, access) on memory and on the models' registers.
    bool set_point(rsp::Command::Point point, uint32_t address, uint32_t length, bool on) override;
    bool flash_erase(uint32_t address, uint32_t size) override;
    bool flash_write(uint32_t address, const uint8_t* bytes, uint32_t size) override;
    bool flash_done() override;
    void reset() override;
    std::optional<std::string> monitor(const std::string& command) override;
    std::vector<rsp::MapRegion> memory_regions() const override;

    // The K66F's program flash is erased in sectors of 4 KB.
    static constexpr uint32_t kFlashSector = 0x1000;

private:
    static unsigned unit_at(uint32_t address, uint32_t left);
    std::optional<ChipModels::MemoryRegion> flash() const;

    Machine& machine_;
    std::map<uint32_t, uint8_t> staged_;  // flash bytes written since the last flash_done()
};

}  // namespace mcu
