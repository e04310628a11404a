#pragma once

#include "engine/MpegFrames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
};

// The audio frames (indexes into the kept frames, from 0) whose places the rewritten seek table
// needs, in order; an index equal to kept.Frames means the end of the output's frames.
std::vector<std::int64_t> SeekFrameIndexes(InfoFrame const& info, std::uint32_t keptFrames);

// Rewrites frame, the one info was read from, in place for what is kept: frame count, byte count, seek table (from
// seekOffsets, the output offsets of the frames SeekFrameIndexes named, counted from the info
// frame's first byte), the LAME tag's delay, padding, music length and its CRC. Fields the input's
// tag does not have stay absent; the frame keeps its length. Nothing is read or written outside
// frame, whatever seekOffsets holds.
void RewriteInfoFrame(std::span<unsigned char> frame, InfoFrame const& info, KeptFrames const& kept,
                      std::span<std::int64_t const> seekOffsets) noexcept;

// The CRC-16 of the LAME tag (polynomial 0x8005, bits reflected, starting at 0).
std::uint16_t LameTagCrc(std::span<unsigned char const> bytes) noexcept;
