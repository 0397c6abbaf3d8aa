// Every shared vector table, for the target test image. Add one line per new vector header.
#pragma once

// #include "pid_vectors.h"   (example)

namespace vectors {

template <typename Reporter>
void check_all(Reporter& r) {
    (void)r;
    // check_pid(r);   (example)
}

}  // namespace vectors
