#include "lptmr.h"

#include "soc.h"

namespace k66f {

Lptmr::Lptmr(Soc& soc) : RegisterModel(soc, "LPTMR0", kBase, 0x1000, gates::kLptmr) {}

}  // namespace k66f
