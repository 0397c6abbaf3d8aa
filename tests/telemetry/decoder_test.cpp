// The telemetry decoder against byte streams built from known frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/decoder.h"

namespace {

using telemetry::Decoder;
using telemetry::Frame;
using telemetry::kFrameSize;
using Bytes = std::vector<std::uint8_t>;

// The two quantities a frame carries, without its timestamp, so that a test can list what it
// expects and leave the arrival time to separate checks.
struct Value {
    std::int8_t road_error;
    std::int32_t steering_deg;
};

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// encode returns the whole wire frame: three header bytes, one road error byte and the steering
// angle as four bytes, high byte first. {5, 37} becomes 80 07 05 05 00 00 00 25.
Bytes frame_bytes(Value v) {
    const auto f = Decoder::encode(v.road_error, v.steering_deg);
    return Bytes(f.begin(), f.end());
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// These are 21 bytes with the newline. The newline counts in text_bytes but is not part of
// startup_text().
const std::string kStartup = "Initialize camera(0)\n";

// Feeds every byte with its index as the time; returns the frames.
std::vector<Frame> decode(Decoder& d, const Bytes& bytes) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The index serves as a clock, so time_us tells which byte completed the frame.
        if (auto f = d.push(bytes[i], i)) {
            frames.push_back(*f);
        }
    }
    // Bytes still held for an unfinished frame are settled here, so the callers read stats() after
    // decode has returned.
    d.finish();
    return frames;
}

std::vector<Value> values_of(const std::vector<Frame>& frames) {
    std::vector<Value> out;
    for (const auto& f : frames) {
        out.push_back({f.road_error, f.steering_deg});
    }
    return out;
}

// Compares the values in order and ignores time_us. On failure it reports the differing count or
// the first differing frame.
MATCHER_P(SameValues, expected, "") {
    const std::vector<Value> got = values_of(arg);
    // The sizes must agree before the loop, which indexes both vectors with the same i.
    if (got.size() != expected.size()) {
        *result_listener << "got " << got.size() << " frames";
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].road_error != expected[i].road_error ||
            got[i].steering_deg != expected[i].steering_deg) {
            *result_listener << "frame " << i << " is (" << int(got[i].road_error) << ", "
                             << got[i].steering_deg << ")";
            return false;
        }
    }
    return true;
}

// Includes 63 and -64 for the road error and 90 and -90 for the steering angle, all of which the
// default limits must accept, and negative steering values that need sign extension from four
// bytes.
const std::vector<Value> kValues = {{0, 0}, {-1, 37}, {63, -90}, {-64, 90}, {12, -5}, {-30, 44}};

// The startup line followed directly by the frames, 21 + 6 * 8 = 69 bytes with nothing to skip.
Bytes clean_stream() {
    Bytes s = text(kStartup);
    for (const auto& v : kValues) {
        append(s, frame_bytes(v));
    }
    return s;
}

TEST(TelemetryDecoder, CleanStreamWithStartupText) {
    Decoder d;
    const Bytes s = clean_stream();
    const auto frames = decode(d, s);
    EXPECT_THAT(frames, SameValues(kValues));
    EXPECT_EQ(d.startup_text(), "Initialize camera(0)");
    const auto& st = d.stats();
    EXPECT_EQ(st.bytes, s.size());
    EXPECT_EQ(st.frames, kValues.size());
    EXPECT_EQ(st.skipped_bytes, 0u);
    EXPECT_EQ(st.text_bytes, kStartup.size());
    EXPECT_EQ(st.resyncs, 0u);
    EXPECT_EQ(st.rejected, 0u);
    EXPECT_EQ(st.cut_frames, 0u);
    // Each frame is stamped with the time of its last byte.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The first frame occupies indices 21 to 28, so its time is 21 + 8 - 1 = 28.
        EXPECT_EQ(frames[i].time_us, kStartup.size() + (i + 1) * kFrameSize - 1);
    }
}

// The wire bytes of the car's own examples.
struct WireCase {
    Bytes payload;  // bytes 3 to 7
    Value expected;
};

class TelemetryWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(TelemetryWire, DecodesPayload) {
    // The three header bytes are written out here rather than taken from encode, so a matching
    // mistake in encoder and decoder cannot hide.
    Bytes s = {0x80, 0x07, 0x05};
    append(s, GetParam().payload);
    Decoder d;
    EXPECT_THAT(decode(d, s), SameValues(std::vector<Value>{GetParam().expected}));
}

INSTANTIATE_TEST_SUITE_P(CarExamples, TelemetryWire,
                         ::testing::Values(WireCase{{0x00, 0x00, 0x00, 0x00, 0x25}, {0, 37}},
                                           WireCase{{0x00, 0x00, 0x00, 0x00, 0x00}, {0, 0}},
                                           WireCase{{0x00, 0xFF, 0xFF, 0xFF, 0xA6}, {0, -90}},
                                           WireCase{{0xFF, 0x00, 0x00, 0x00, 0x00}, {-1, 0}},
                                           WireCase{{0x3F, 0x00, 0x00, 0x00, 0x00}, {63, 0}},
                                           WireCase{{0xC0, 0x00, 0x00, 0x00, 0x5A}, {-64, 90}}));

TEST(TelemetryDecoder, EncodeTruncatesLikeTheCar) {
    // The car truncates its float steering command toward zero before sending it.
    struct Case {
        float angle;
        std::array<std::uint8_t, 4> bytes;
    };
    const Case cases[] = {{37.9f, {0x00, 0x00, 0x00, 0x25}},
                          {-0.5f, {0x00, 0x00, 0x00, 0x00}},
                          {-90.0f, {0xFF, 0xFF, 0xFF, 0xA6}}};
    for (const auto& c : cases) {
        const auto f = Decoder::encode(0, static_cast<std::int32_t>(c.angle));
        // Offset 4 skips the header and the road error byte. The cast above does the truncation,
        // so 37.9 reaches encode as 37 (0x25) and -0.5 as 0.
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), f.begin() + 4)) << c.angle;
    }
}

TEST(TelemetryDecoder, EverySplitOfTheStreamGivesTheSameFrames) {
    const Bytes s = clean_stream();
    Decoder whole;
    const auto expected = decode(whole, s);
    // Both ends are included: at cut 0 the first block is empty, at cut s.size() the second one
    // is. The cuts between them also fall inside the text, a header and a payload, so partial
    // state must survive from one push to the next.
    for (std::size_t cut = 0; cut <= s.size(); ++cut) {
        Decoder d;
        std::vector<Frame> got;
        auto keep = [&](const Frame& f) { got.push_back(f); };
        d.push(s.data(), cut, 100, keep);
        d.push(s.data() + cut, s.size() - cut, 200, keep);
        d.finish();
        EXPECT_THAT(got, SameValues(values_of(expected))) << "split at " << cut;
        EXPECT_EQ(d.stats().frames, whole.stats().frames);
        EXPECT_EQ(d.stats().skipped_bytes, 0u);
        EXPECT_EQ(d.startup_text(), "Initialize camera(0)");
        // The block time is the arrival time of the frames completed in that block.
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Index of the frame's last byte. The first block holds indices below cut, so frame 0,
            // which ends at index 28, gets time 100 from cut 29 on and 200 before that.
            const std::size_t last = kStartup.size() + (i + 1) * kFrameSize - 1;
            EXPECT_EQ(got[i].time_us, last < cut ? 100u : 200u);
        }
    }
}

// A corrupted stream: what goes in, which frames must come out, and what is counted.
struct CorruptCase {
    // Becomes part of the GoogleTest test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    Bytes stream;
    std::vector<Value> frames;
    // Bytes that belong neither to an accepted frame nor to the startup text, including those of
    // rejected and cut frames.
    std::uint64_t skipped;
    // Counts a gap between two accepted frames once, however long it is. Garbage before the first
    // frame or after the last one does not count.
    std::uint64_t resyncs;
    // Complete eight-byte candidates that began with a header but were refused.
    std::uint64_t rejected;
    // Frames whose full header had arrived when the stream ended. A lone first header byte at the
    // end is skipped but not counted here.
    std::uint64_t cut;
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        append(out, p);
    }
    return out;
}

Bytes without(Bytes b, std::size_t index) {
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(index));
    return b;
}

// n must not exceed b.size(), as the end iterator is not clamped.
Bytes first(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// None of their payload bytes is 0x80, so in the damaged streams a header can begin only at a real
// frame start or at a byte inserted on purpose.
const Value A{5, 37}, B{-7, -12}, C{20, 90};

std::vector<CorruptCase> corrupt_cases() {
    const Bytes a = frame_bytes(A), b = frame_bytes(B), c = frame_bytes(C);
    // In FakeHeaderBeforeFrame the false header takes the first five bytes of a as its payload.
    // The candidate is refused, and the search must go back to the byte after the false header's
    // start, or frame a would be lost with it. TextOnly has no newline, so its 14 bytes end up as
    // skipped rather than as text.
    std::vector<CorruptCase> cases = {
        {"GarbageBeforeAndBetween",
         concat({{0x00, 0xFF, 0x80}, a, {0x13, 0x37}, b, c}),
         {A, B, C},
         5,
         1,
         0,
         0},
        {"FakeHeaderBeforeFrame", concat({{0x80, 0x07, 0x05}, a, b}), {A, B}, 3, 0, 1, 0},
        {"FakeHeaderAndByteBeforeFrame",
         concat({{0x80, 0x07, 0x05, 0x01}, a, b}),
         {A, B},
         4,
         0,
         1,
         0},
        {"HeaderPrefixBeforeFrame", concat({{0x80, 0x07}, a, {0x80}, b}), {A, B}, 3, 1, 0, 0},
        {"FrameCutAtEnd", concat({a, b, first(c, 5)}), {A, B}, 5, 0, 0, 1},
        {"HeaderCutAtEnd", concat({a, first(b, 3)}), {A}, 3, 0, 0, 1},
        {"LoneHeaderByteAtEnd", concat({a, first(b, 1)}), {A}, 1, 0, 0, 0},
        {"TextOnly", text("Initialize cam"), {}, 14, 0, 0, 0},
    };
    // A frame that lost any one byte never hides the frame after it.
    for (std::size_t lost = 0; lost < kFrameSize; ++lost) {
        // Without one of its three header bytes the damaged frame never becomes a candidate. With
        // a payload byte missing it borrows the 0x80 of the next frame: losing the last byte of B
        // gives a steering angle of 0xFFFFFF80, that is -128, which must be refused.
        const bool header_lost = lost < 3;
        cases.push_back({"LostByte",
                         concat({a, without(b, lost), c, a}),
                         {A, C, A},
                         7,
                         1,
                         header_lost ? 0u : 1u,
                         0});
    }
    // Likewise a frame cut short by two to five bytes.
    for (std::size_t keep = 3; keep <= 6; ++keep) {
        // Starts at three bytes because a shorter piece has no full header and would not be
        // rejected, and stops at six because seven is the LostByte case for the last byte. All
        // kept bytes are skipped, hence keep as the expected count.
        cases.push_back({"ShortFrame", concat({a, first(b, keep), c}), {A, C}, keep, 1, 1, 0});
    }
    return cases;
}

class TelemetryCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(TelemetryCorrupt, KeepsEveryGoodFrame) {
    const auto& c = GetParam();
    Decoder d;
    EXPECT_THAT(decode(d, c.stream), SameValues(c.frames));
    const auto& st = d.stats();
    EXPECT_EQ(st.skipped_bytes, c.skipped);
    EXPECT_EQ(st.resyncs, c.resyncs);
    EXPECT_EQ(st.rejected, c.rejected);
    EXPECT_EQ(st.cut_frames, c.cut);
    // After finish() each received byte is in exactly one of the three groups. The first case has
    // 29 bytes: three frames of 8 and 5 skipped.
    EXPECT_EQ(st.bytes, st.frames * kFrameSize + st.skipped_bytes + st.text_bytes);
    EXPECT_EQ(d.pending(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, TelemetryCorrupt, ::testing::ValuesIn(corrupt_cases()),
                         [](const auto& info) {
                             // The index keeps the names unique, which GoogleTest requires:
                             // LostByte occurs eight times and ShortFrame four times.
                             return std::string(info.param.name) + std::to_string(info.index);
                         });

TEST(TelemetryDecoder, ImpossibleValuesAreRejectedUnlessAllowed) {
    // The first frame breaks the road error limit, the second the steering limit, and the third
    // shows that decoding goes on after both.
    const Bytes s = concat({frame_bytes({100, 0}), frame_bytes({0, 1000}), frame_bytes({1, 2})});
    Decoder strict;
    EXPECT_THAT(decode(strict, s), SameValues(std::vector<Value>{{1, 2}}));
    EXPECT_EQ(strict.stats().rejected, 2u);

    Decoder any(telemetry::Limits::any());
    EXPECT_THAT(decode(any, s), SameValues(std::vector<Value>{{100, 0}, {0, 1000}, {1, 2}}));
    EXPECT_EQ(any.stats().rejected, 0u);
}

TEST(TelemetryDecoder, HeaderInsidePayloadIsRejectedEvenWithAnyValues) {
    // A frame cut after its road error byte; the next frame's header lands in the payload.
    const Bytes s = concat({first(frame_bytes(A), 4), frame_bytes(B)});
    Decoder d(telemetry::Limits::any());
    EXPECT_THAT(decode(d, s), SameValues(std::vector<Value>{B}));
    EXPECT_EQ(d.stats().rejected, 1u);
}

TEST(TelemetryDecoder, TextAfterTheFirstFrameIsGarbage) {
    const Bytes s = concat({frame_bytes(A), text(kStartup), frame_bytes(B)});
    Decoder d;
    EXPECT_THAT(decode(d, s), SameValues(std::vector<Value>{A, B}));
    // The same line that is kept as startup text before the first frame is plain garbage after it,
    // and it separates two frames, which makes one resync.
    EXPECT_EQ(d.startup_text(), "");
    EXPECT_EQ(d.stats().skipped_bytes, kStartup.size());
    EXPECT_EQ(d.stats().resyncs, 1u);
}

TEST(TelemetryDecoder, CarriageReturnIsStrippedAndBinaryBreaksTheLine) {
    Decoder d;
    // The printable x is cut off by the binary byte after it, so it is skipped along with its two
    // neighbours. Hello with its two line-end bytes makes 7 text bytes, although startup_text()
    // drops the line end.
    decode(d, concat({{0x00, 'x', 0x01}, text("Hello\r\n"), frame_bytes(A)}));
    EXPECT_EQ(d.startup_text(), "Hello");
    EXPECT_EQ(d.stats().skipped_bytes, 3u);
    EXPECT_EQ(d.stats().text_bytes, 7u);
}

}  // namespace
