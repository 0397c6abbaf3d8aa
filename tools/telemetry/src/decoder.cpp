/*
 * Turns a byte stream into fixed-size frames and finds its way back after lost or foreign bytes.
 * push() adds one byte to a buffer, align() keeps the front of that buffer on a header, and a full
 * buffer is checked before it becomes a Frame. Bytes that fit no frame leave through skip(), which
 * keeps the first complete line of printable text seen before the first frame. Once finish() has
 * run, bytes equals frames times kFrameSize plus text_bytes plus skipped_bytes.
 */
#include "telemetry/decoder.h"

namespace telemetry {

namespace {

bool printable(std::uint8_t byte) {
    return (byte >= 0x20 && byte < 0x7f) || byte == '\t';
}

}  // namespace

// Signed values travel as two's complement, the steering angle high byte first, so -2 goes out as
// FF FF FF FE.
std::array<std::uint8_t, kFrameSize> Decoder::encode(std::int8_t road_error,
                                                     std::int32_t steering_deg) {
    const auto angle = static_cast<std::uint32_t>(steering_deg);
    return {kHeader[0],
            kHeader[1],
            kHeader[2],
            static_cast<std::uint8_t>(road_error),
            static_cast<std::uint8_t>(angle >> 24),
            static_cast<std::uint8_t>(angle >> 16),
            static_cast<std::uint8_t>(angle >> 8),
            static_cast<std::uint8_t>(angle)};
}

std::optional<Frame> Decoder::push(std::uint8_t byte, std::uint64_t time_us) {
    ++stats_.bytes;
    buf_[size_++] = byte;
    align();
    if (size_ < kFrameSize) {
        return std::nullopt;
    }

    const auto road_error = static_cast<std::int8_t>(buf_[3]);
    const auto steering = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(buf_[4]) << 24) | (static_cast<std::uint32_t>(buf_[5]) << 16) |
        (static_cast<std::uint32_t>(buf_[6]) << 8) | static_cast<std::uint32_t>(buf_[7]));

    if (!plausible(road_error, steering) || header_inside()) {
        // Not a frame, or a frame that lost bytes: the next header may already be inside it.
        ++stats_.rejected;
        lose_sync();
        // Giving up just one byte leaves the rest for align() to search and makes room for the
        // next push().
        drop_front(1);
        align();
        return std::nullopt;
    }

    size_ = 0;
    flush_text_as_skipped();
    ++stats_.frames;
    if (lost_) {
        ++stats_.resyncs;
        lost_ = false;
    }
    return Frame{time_us, road_error, steering};
}

void Decoder::finish() {
    // align() ran after the last push, so this many bytes means a whole header matched and a frame
    // had begun.
    if (size_ >= kHeader.size()) {
        ++stats_.cut_frames;
    }
    if (size_ > 0) {
        stats_.skipped_bytes += size_;
        size_ = 0;
        lose_sync();
    }
    flush_text_as_skipped();
}

void Decoder::align() {
    for (;;) {
        std::size_t i = 0;
        while (i < size_ && i < kHeader.size() && buf_[i] == kHeader[i]) {
            ++i;
        }
        // Stops on an empty buffer, a partial header or a whole one; otherwise the front byte goes
        // and matching restarts.
        if (i == size_ || i == kHeader.size()) {
            return;
        }
        drop_front(1);
    }
}

void Decoder::drop_front(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        skip(buf_[i]);
    }
    for (std::size_t i = n; i < size_; ++i) {
        buf_[i - n] = buf_[i];
    }
    size_ -= n;
}

void Decoder::skip(std::uint8_t byte) {
    if (stats_.frames == 0 && !text_done_) {
        if (byte == '\n' && !line_.empty()) {
            // For "OK\r\n" line_ holds three characters, so text_bytes grows by 4 while
            // startup_text_ becomes "OK".
            stats_.text_bytes += line_.size() + 1;
            if (line_.back() == '\r') {
                line_.pop_back();
            }
            startup_text_ = line_;
            line_.clear();
            text_done_ = true;
            return;
        }
        if (printable(byte) || (byte == '\r' && !line_.empty())) {
            if (line_.size() == kMaxTextLine) {
                flush_text_as_skipped();
            }
            line_.push_back(static_cast<char>(byte));
            return;
        }
        flush_text_as_skipped();
    }
    ++stats_.skipped_bytes;
    lose_sync();
}

void Decoder::flush_text_as_skipped() {
    stats_.skipped_bytes += line_.size();
    line_.clear();
}

bool Decoder::plausible(std::int32_t road_error, std::int32_t steering_deg) const {
    return road_error >= limits_.road_error_min && road_error <= limits_.road_error_max &&
           steering_deg >= limits_.steering_min && steering_deg <= limits_.steering_max;
}

bool Decoder::header_inside() const {
    for (std::size_t k = 1; k + kHeader.size() <= kFrameSize; ++k) {
        if (buf_[k] == kHeader[0] && buf_[k + 1] == kHeader[1] && buf_[k + 2] == kHeader[2]) {
            return true;
        }
    }
    return false;
}

void Decoder::lose_sync() {
    // Before the first frame there is no sync to lose, so leading noise does not count as a
    // resync.
    if (stats_.frames > 0) {
        lost_ = true;
    }
}

}  // namespace telemetry
