// Every shared vector table, for the target test image. Add one line per new vector header.
#pragma once

#include "border_detector_vectors.h"
#include "image_vectors.h"
#include "numeric_vectors.h"
#include "pid_vectors.h"

namespace vectors {

template <typename Reporter>
void check_all(Reporter& r) {
    check_numeric(r);
    check_image(r);
    check_border_detector(r);
    check_pid(r);
}

}  // namespace vectors
