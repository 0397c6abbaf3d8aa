// Arbitrary bytes as a track file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "simworld/track.h"

// Feeds the raw bytes to the track parser as JSON text. It aborts, which the fuzzer reports as a
// crash, on a refusal without a message, on bounds that fail the check, or on a projection that is
// not finite.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Track track;
    std::string error;
    if (!sim::parse_track_json(text, "fuzz.json", &track, &error)) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    track.bounds(&min_x, &min_y, &max_x, &max_y);
    // NaN in y fails here too, because an ordered comparison with NaN is false.
    if (!(std::isfinite(min_x) && std::isfinite(max_x) && min_x <= max_x && min_y <= max_y)) {
        std::abort();
    }
    // Probes the box's diagonal, both corners included: x from 0 to 8 gives 0, 2, 4 and 8.
    for (double fx : {0.0, 0.25, 0.5, 1.0}) {
        const double x = min_x + fx * (max_x - min_x);
        const double y = min_y + fx * (max_y - min_y);
        const sim::TrackProjection p = track.project(x, y);
        if (!std::isfinite(p.offset_m) || !std::isfinite(p.s_m)) {
            std::abort();
        }
    }
    return 0;
}
