// Streaming decoder of the car's telemetry link.
//
// The car writes "Initialize camera(0)\n" once at start-up and then, every 160 ms or so, one
// 8-byte frame:
//
//   0x80 0x07 0x05 | road error (int8) | steering angle (int32, most significant byte first)
//
// There is no checksum. The decoder takes the stream one byte at a time, split anywhere, and
// returns each frame as soon as its last byte arrives. It finds frames by their three header
// bytes, skips text and garbage between them, and rejects a candidate frame whose values are
// outside the ranges the car can send (by default road error -64..63, steering -90..90 degrees)
// or that contains a complete header inside its payload. After a rejection it looks for the
// next header inside the rejected bytes, so a frame that lost bytes never hides the good frame
// that follows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace telemetry {

inline constexpr std::array<std::uint8_t, 3> kHeader{0x80, 0x07, 0x05};
inline constexpr std::size_t kFrameSize = 8;

// One decoded frame. `time_us` is the caller's timestamp of the byte that completed the frame.
struct Frame {
    std::uint64_t time_us;
    std::int8_t road_error;
    std::int32_t steering_deg;

    bool operator==(const Frame& o) const {
        return time_us == o.time_us && road_error == o.road_error && steering_deg == o.steering_deg;
    }
    bool operator!=(const Frame& o) const { return !(*this == o); }
};

// The values a frame may carry; a candidate outside them is taken for a corrupted frame.
struct Limits {
    std::int32_t road_error_min = -64;
    std::int32_t road_error_max = 63;
    std::int32_t steering_min = -90;
    std::int32_t steering_max = 90;

    // Every value the frame's fields can hold: only the framing itself is checked.
    static constexpr Limits any() {
        return Limits{-128, 127, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max()};
    }
};

struct Stats {
    std::uint64_t bytes = 0;          // every byte pushed
    std::uint64_t frames = 0;         // frames returned
    std::uint64_t skipped_bytes = 0;  // bytes outside frames, except the start-up text line
    std::uint64_t text_bytes = 0;     // bytes of the start-up text line, newline included
    std::uint64_t resyncs = 0;        // frames found again after losing the frame boundary
    std::uint64_t rejected = 0;       // candidates with a header but impossible contents
    std::uint64_t cut_frames = 0;     // frames cut off by the end of the input (see finish())
};

class Decoder {
public:
    Decoder() = default;
    explicit Decoder(const Limits& limits) : limits_(limits) {}

    // Takes the next byte of the stream, received at `time_us`; returns the frame it completes.
    std::optional<Frame> push(std::uint8_t byte, std::uint64_t time_us);

    // Feeds a block of bytes that all arrived at `time_us`, calling `on_frame(const Frame&)` for
    // each frame completed.
    template <typename OnFrame>
    void push(const std::uint8_t* data, std::size_t size, std::uint64_t time_us,
              OnFrame&& on_frame) {
        for (std::size_t i = 0; i < size; ++i) {
            if (auto frame = push(data[i], time_us)) {
                on_frame(*frame);
            }
        }
    }

    // Ends the input: the bytes still waiting (a frame cut short, an unfinished text line) are
    // counted as skipped. The decoder can take new input afterwards.
    void finish();

    const Stats& stats() const { return stats_; }
    // The text line seen before the first frame, without its newline, or "" if none.
    const std::string& startup_text() const { return startup_text_; }
    // Bytes held back as the possible start of a frame (0 to 7).
    std::size_t pending() const { return size_; }

    // The 8 bytes the car sends for these values (steering already in whole degrees).
    static std::array<std::uint8_t, kFrameSize> encode(std::int8_t road_error,
                                                       std::int32_t steering_deg);

private:
    static constexpr std::size_t kMaxTextLine = 200;

    void align();
    void drop_front(std::size_t n);
    void skip(std::uint8_t byte);
    void flush_text_as_skipped();
    bool plausible(std::int32_t road_error, std::int32_t steering_deg) const;
    bool header_inside() const;
    void lose_sync();

    Limits limits_{};
    Stats stats_{};
    std::array<std::uint8_t, kFrameSize> buf_{};
    std::size_t size_ = 0;
    std::string line_;  // text line being collected before the first frame
    std::string startup_text_;
    bool text_done_ = false;
    bool lost_ = false;  // bytes were skipped since the last frame
};

}  // namespace telemetry
