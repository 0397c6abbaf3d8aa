#include "register_table.h"

#include "soc.h"

namespace k66f {

bool ModelBase::gate_open() const {
    return soc_.sim.gate_open(gate_);
}

}  // namespace k66f
