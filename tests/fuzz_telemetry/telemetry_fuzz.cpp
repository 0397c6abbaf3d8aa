// Arbitrary bytes into the telemetry decoder. Besides not crashing, every frame it returns must
// be the exact 8 bytes that ended at its time, frames never overlap, every byte is accounted
// for, and with the car's value limits a good frame after any garbage is always found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "telemetry/decoder.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "telemetry_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool any_value = (data[0] & 1) != 0;
    const telemetry::Limits limits = any_value ? telemetry::Limits::any() : telemetry::Limits{};
    // A frame the car can send, chosen by the second byte, goes after the garbage.
    const auto road_error = static_cast<std::int8_t>(data[1] % 128 - 64);
    const std::int32_t steering = data[1] * 7 % 181 - 90;
    const auto good = telemetry::Decoder::encode(road_error, steering);

    std::vector<std::uint8_t> in(data + 2, data + size);
    in.insert(in.end(), good.begin(), good.end());

    telemetry::Decoder decoder(limits);
    std::size_t frames = 0;
    std::size_t last_end = 0;
    telemetry::Frame last{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto frame = decoder.push(in[i], i);
        require(decoder.pending() < telemetry::kFrameSize, "more than a frame held back");
        if (!frame) {
            continue;
        }
        require(frame->time_us == i, "frame time is not that of its last byte");
        require(i + 1 >= last_end + telemetry::kFrameSize, "frames overlap");
        const auto bytes = telemetry::Decoder::encode(frame->road_error, frame->steering_deg);
        require(std::memcmp(bytes.data(), &in[i + 1 - telemetry::kFrameSize], bytes.size()) == 0,
                "frame differs from its bytes");
        require(frame->road_error >= limits.road_error_min &&
                    frame->road_error <= limits.road_error_max &&
                    frame->steering_deg >= limits.steering_min &&
                    frame->steering_deg <= limits.steering_max,
                "frame outside the limits");
        last_end = i + 1;
        last = *frame;
        ++frames;
    }
    if (!any_value) {
        require(
            last_end == in.size() && last.road_error == road_error && last.steering_deg == steering,
            "good frame after garbage lost");
    }
    decoder.finish();
    const auto& s = decoder.stats();
    require(s.frames == frames && s.bytes == in.size(), "counts");
    require(s.bytes == s.frames * telemetry::kFrameSize + s.skipped_bytes + s.text_bytes,
            "bytes not accounted for");
    require(s.resyncs <= s.frames && decoder.pending() == 0, "resyncs or pending");
    return 0;
}
