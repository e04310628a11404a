#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// One frame's decoded samples, interleaved by channel, full scale at 1.0.
struct DecodedFrame {
    std::int64_t Position = 0; // where the frame's header stood in the bytes fed, counted from the first fed
    std::int32_t Channels = 0;
    std::int32_t SampleRate = 0;
    std::span<float const> Samples; // good until the next call on the decoder
};

enum class DecodeStep {
    FrameDecoded, // frame holds the next frame's samples
    NeedMore,     // every whole frame fed so far was decoded: feed more bytes, or end
    Failed,       // the decoder gave up on the bytes fed: what they hold is unknown
};

// A decoder of MPEG audio frames fed as bytes, giving every frame's samples as the stream holds
// them: no encoder delay or end padding taken off and no info frame looked for, so that the n-th
// frame fed gives the n-th frame's samples wherever in a stream the bytes begin. Frames whose
// audio data lies in frames before those fed decode wrongly, or to silence: a caller that begins
// inside a stream throws away the first frames' output. Not for two threads at once; one decoder
// per thread.
class Mp3Decoder {
public:
    Mp3Decoder() noexcept;
    ~Mp3Decoder();
    Mp3Decoder(Mp3Decoder const&) = delete;
    Mp3Decoder& operator=(Mp3Decoder const&) = delete;

    // False when the decoder could not be made (no memory): every call then fails.
    bool IsReady() const noexcept;
    // Hands the decoder the stream's next bytes; false when it refused them.
    bool Feed(std::span<unsigned char const> bytes) noexcept;
    // The next frame of those fed, when it is whole.
    DecodeStep NextFrame(DecodedFrame& frame) noexcept;

private:
    struct Handle;
    std::unique_ptr<Handle> Decoder;
};

} // namespace platform
