// What the soak checks after each drive, and the figures it adds up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "carsim/run.h"
#include "soak/drive_plan.h"

namespace soak {

// A heap allocation made by the firmware's own code, at a virtual time.
struct FirmwareAllocation {
    uint64_t t_us;
    std::size_t bytes;
};

// The problems found in one drive ("" entries never appear); empty when it passed.
std::vector<std::string> check_drive(const DrivePlan& plan, const carsim::RunResult& result,
                                     const std::vector<FirmwareAllocation>& allocations);

// The same drive run twice must give identical output files.
std::vector<std::string> compare_reruns(const std::string& first_dir,
                                        const std::string& second_dir);

struct Figures {
    uint64_t drives = 0;
    double simulated_s = 0.0;
    uint64_t faults = 0;
    std::map<std::string, uint64_t> faults_by_kind;
    std::map<std::string, uint64_t> ends;
    uint64_t reruns = 0;
    uint64_t line_bytes = 0;  // telemetry bytes on the line, all accounted for
    uint64_t lost_bytes = 0;
    uint64_t startup_allocations = 0;
    uint64_t overruns = 0;
    uint64_t failed_drives = 0;

    void add(const DrivePlan& plan, const carsim::RunResult& result);
    std::string text(double wall_s) const;
};

}  // namespace soak
