#include "register_table.h"

#include "soc.h"

namespace k66f {

bool ModelBase::gate_open() const {
    return soc_.sim.gate_open(gate_);
}

void ModelBase::unmodelled_feature(const std::string& field, const char* what) const {
    soc_.host.fail("the program set " + field + " (" + what +
                   "), which the emulated K66F does not model");
}

}  // namespace k66f
