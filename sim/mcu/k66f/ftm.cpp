#include "ftm.h"

#include "soc.h"

namespace k66f {

namespace {
constexpr uint32_t kBases[4] = {0x40038000, 0x40039000, 0x4003A000, 0x400B9000};
const char* const kNames[4] = {"FTM0", "FTM1", "FTM2", "FTM3"};
constexpr Gate kGates[4] = {gates::kFtm0, gates::kFtm1, gates::kFtm2, gates::kFtm3};
}  // namespace

Ftm::Ftm(Soc& soc, unsigned instance)
    : RegisterModel(soc, kNames[instance], kBases[instance], 0x1000, kGates[instance]),
      instance_(instance) {}

}  // namespace k66f
