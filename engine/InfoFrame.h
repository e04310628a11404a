#pragma once

#include "engine/MpegFrames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The encoder's info frame: the first frame of a stream, holding no audio but the stream's frame
// and byte counts and a seek table (a Xing or Info tag, often with a LAME tag, or a VBRI tag).
// Players take the stream's duration from it, so a trimmed stream needs it rewritten.
enum class InfoTag { Xing, Vbri };

struct InfoFrame {
    InfoTag Kind = InfoTag::Xing;
    std::size_t TagOffset = 0;              // where "Xing", "Info" or "VBRI" stands in the frame
    std::uint32_t XingFlags = 0;            // which of frames, bytes, seek table and quality follow
    std::optional<std::size_t> LameOffset;  // where the LAME tag stands, when there is one
    std::uint32_t Frames = 0;               // audio frames, as the input states them
    std::uint32_t Bytes = 0;                // the stream's bytes, info frame included, as stated
    std::int32_t EncoderDelay = 0;          // samples, from the LAME tag
    std::int32_t EndPadding = 0;            // samples, from the LAME tag
    std::uint16_t VbriEntries = 0;          // the VBRI seek table's shape
    std::uint16_t VbriScale = 0;
    std::uint16_t VbriEntryBytes = 0;
    std::uint16_t VbriFramesPerEntry = 0;

    bool operator==(InfoFrame const&) const = default;
};

// Finds an info tag in the first frame of a stream (frame holds header.Length bytes).
// std::nullopt when the frame holds none, or one whose fields do not fit in the frame.
std::optional<InfoFrame> ReadInfoFrame(std::span<unsigned char const> frame, FrameHeader const& header) noexcept;

// What the output keeps of the stream.
struct KeptFrames {
    std::uint32_t Frames = 0;    // audio frames
    std::uint32_t Bytes = 0;     // the info frame and the audio frames
    bool FirstKept = true;       // the stream's first audio frame: the encoder delay stays with it
    bool LastKept = true;        // its last audio frame: the end padding stays with it
    // The samples decoders are to skip at the start and leave off at the end, from 0 to
    // MostTagSamples; when empty, the input's own as FirstKept and LastKept say.
    std::optional<std::int32_t> Delay;
    std::optional<std::int32_t> Padding;
};

// The audio frames and the stream's bytes an info frame states, where it states them.
std::optional<std::uint32_t> StatedFrames(InfoFrame const& info) noexcept;
std::optional<std::uint32_t> StatedBytes(InfoFrame const& info) noexcept;

// The samples per channel that players play of frames frames of samplesPerFrame each, after an
// info frame (if any) that states its own count or the LAME tag's delay and padding: they skip
// the delay and drop the padding. Never below 0.
std::int64_t PlayedSamples(std::int64_t frames, std::int32_t samplesPerFrame, std::optional<InfoFrame> const& info) noexcept;

// The LAME tag holds the encoder delay and the end padding in 12 bits each.
inline constexpr std::int32_t MostTagSamples = 4095;

// The audio frames (indexes into the kept frames, from 0) whose places the rewritten seek table
// needs, in order; an index equal to kept.Frames means the end of the output's frames.
std::vector<std::int64_t> SeekFrameIndexes(InfoFrame const& info, std::uint32_t keptFrames);

// Rewrites frame, the one info was read from, in place for what is kept: frame count, byte count, seek table (from
// seekOffsets, the output offsets of the frames SeekFrameIndexes named, counted from the info
// frame's first byte), the LAME tag's delay, padding, music length and its CRC. Fields the input's
// tag does not have stay absent; the frame keeps its length. Nothing is read or written outside
// frame, whatever seekOffsets holds. Returns the tag as ReadInfoFrame now reads it from frame: info
// with the fields it states rewritten.
InfoFrame RewriteInfoFrame(std::span<unsigned char> frame, InfoFrame const& info, KeptFrames const& kept,
                           std::span<std::int64_t const> seekOffsets) noexcept;

// A blank info frame for a stream whose first kept audio frame begins with the header bytes shape
// (Layer III): a Xing tag ("Info" for a constant bitrate, "Xing" for a varying one) with frame and
// byte counts, a seek table and a quality, then a LAME tag, all zero, for ReadInfoFrame and
// RewriteInfoFrame to fill. Its header is shape's, without CRC or padding, at shape's bitrate
// where a frame of it holds both tags (a constant bitrate stays one), else at the lowest that does.
// Empty when shape is no Layer III header.
std::string MakeInfoFrame(std::span<unsigned char const, 4> shape, bool constantBitrate);

// A Layer III frame of the stream of shape that decodes to silence from a decoder's rest state,
// and leaves it at rest: its side information is zero, so it uses no audio data. Its own audio
// data ends with reservoir, for the frame after it to take as the bit reservoir it reaches back
// into. The lowest bitrate that holds reservoir; empty when none does, or shape is no Layer III header.
std::string MakeSilentFrame(std::span<unsigned char const, 4> shape, std::span<unsigned char const> reservoir);

// The CRC-16 of the LAME tag (polynomial 0x8005, bits reflected, starting at 0).
std::uint16_t LameTagCrc(std::span<unsigned char const> bytes) noexcept;
