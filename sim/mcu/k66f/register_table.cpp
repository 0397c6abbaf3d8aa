/*
 * Serves RegisterModel where the complete Soc type is needed, asking the SIM about clock gates and
 * failing the run through the host, and aborts on field table slips.
 */
#include "register_table.h"

#include <cstdio>
#include <cstdlib>

#include "soc.h"

namespace k66f {

void bad_field_table(const char* model, const char* pattern, const char* what) {
    std::fprintf(stderr, "k66f: %s's field table, %s: %s\n", model, pattern, what);
    std::abort();
}

// Bus reads and writes ask this before touching any register, so a closed gate changes no state.
bool ModelBase::gate_open() const {
    return soc_.sim.gate_open(gate_);
}

void ModelBase::unmodelled_feature(const std::string& field, const char* what) const {
    soc_.host.fail("the program set " + field + " (" + what +
                   "), which the emulated K66F does not model");
}

}  // namespace k66f
