#pragma once

#include "platform/BlockFile.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <vector>

enum class MpegVersion : std::uint8_t { Mpeg1, Mpeg2, Mpeg25 };

struct FrameHeader {
    MpegVersion Version = MpegVersion::Mpeg1;
    std::int32_t Layer = 3;      // 1, 2 or 3
    bool Protected = false;      // a 16-bit CRC follows the header
    bool Mono = false;           // channel mode 3: one channel
    bool FreeFormat = false;     // bitrate index 0: the header states no bitrate, and so no length
    std::int32_t Bitrate = 0;    // bits per second; 0 in free format
    std::int32_t SampleRate = 0; // samples per second
    std::int32_t Length = 0;     // the whole frame in bytes, header included
    std::int32_t Samples = 0;    // samples per channel
};

// The longest frame of the standard: MPEG-2.5 Layer II at 160 kbit/s and 8 kHz, padded. A
// free-format frame is looked for no further either.
inline constexpr std::int32_t LongestFrame = 2881;

// Reads the four bytes of a frame header. std::nullopt unless they are one: the 11 sync bits, a
// version, a layer, a bitrate index from 0 to 14 (15 is forbidden), a sampling rate and an
// emphasis that are not reserved. Index 0 is free format, whose frames are as long as the distance
// between their headers: freeFormatLength is that of an unpadded frame of the stream, and the
// padding slot is added as in any stream; without it (0) a free-format header is none.
std::optional<FrameHeader> ReadFrameHeader(unsigned char const* bytes, std::int32_t freeFormatLength = 0) noexcept;

// Frames of one stream agree in these; a header that does not is no continuation.
bool SameStream(FrameHeader const& first, FrameHeader const& second) noexcept;

// The input seen through one block at a time, read at any position, forward. A stop requested
// through stop fails the next read, with ECANCELED, so that every walk over the bytes ends there.
class StreamBytes {
public:
    StreamBytes(platform::BlockFile& input, std::int64_t size, std::stop_token stop = {});

    // Bytes [position, position + count) while they lie inside the file; count is at most
    // BlockSize. nullptr when they do not, or when a read failed (then Failed() holds).
    // The pointer is good until the next call.
    unsigned char const* At(std::int64_t position, std::size_t count) noexcept;
    // The first position from `from` up to below `end` that holds 0xFF, or end.
    std::int64_t NextFF(std::int64_t from, std::int64_t end) noexcept;
    platform::BlockFile& File() noexcept { return Input; }
    bool Failed() const noexcept { return ReadFailed; }
    // The error of the read that failed: the system's, ReadPastEndError for a file that shrank, or
    // ECANCELED after a stop.
    int Error() const noexcept { return ReadError; }
    std::int64_t Size() const noexcept { return FileSize; }
    std::stop_token const& Stop() const noexcept { return StopToken; }

private:
    bool Fill(std::int64_t position) noexcept;

    platform::BlockFile& Input;
    std::int64_t FileSize;
    std::stop_token StopToken;
    std::vector<unsigned char> Buffer;
    std::int64_t BufferStart = 0;
    std::size_t BufferLength = 0;
    bool ReadFailed = false;
    int ReadError = 0;
};

// Frames that follow one another before an anchor is believed: a false header inside audio data
// whose length happens to land on another header of the same stream is rare, three in a row are not met.
inline constexpr int AnchorFrames = 3;

// Frames are only where the walk rule accepts them: a frame header whose frame ends either exactly
// where the audio ends or exactly where a header of the same stream follows; or a whole frame of
// the same stream that begins exactly where the frame before it ends, whatever follows it (the
// last frame before bytes that are no tag, say). Bytes FF FB inside audio data therefore never
// count. A free-format stream's frame length is found once, as decoders find it: the distance
// from one of its headers to the next, less the padding, where AnchorFrames frames of that length
// follow one another (or end the audio).
class FrameWalker {
public:
    FrameWalker(StreamBytes& bytes, std::int64_t audioEnd) : Bytes(bytes), AudioEnd(audioEnd) {}

    // The frame starting at position, if the rule accepts it there; with previous, the frame that
    // ends at position, also a whole frame of its stream.
    std::optional<FrameHeader> FrameAt(std::int64_t position, FrameHeader const* previous = nullptr) noexcept;
    // The first accepted frame at or after position (moved there), previous ending at position;
    // std::nullopt when none starts before the end of the audio, or a read failed.
    std::optional<FrameHeader> NextFrame(std::int64_t& position, FrameHeader const* previous = nullptr) noexcept;
    // The header at position with its length, whatever follows it: for a frame known to start there.
    std::optional<FrameHeader> HeaderAt(std::int64_t position) noexcept;
    // The first position at or after `from` where AnchorFrames accepted frames follow one another,
    // or fewer that end the audio: a place to start walking that chance bytes hardly ever give.
    std::optional<std::int64_t> Anchor(std::int64_t from) noexcept;

    std::int64_t End() const noexcept { return AudioEnd; }
    StreamBytes& Source() noexcept { return Bytes; }

private:
    // Finds the frame length of the free-format stream whose header stands at position.
    void LearnFreeFormat(std::int64_t position) noexcept;

    StreamBytes& Bytes;
    std::int64_t AudioEnd;
    FrameHeader FreeFormatStream;      // a header of the free-format stream whose length is known
    std::int32_t FreeFormatLength = 0; // its unpadded frame length, 0 until found
};

// The frames one walk met, remembered at every Stride-th frame so that any of them can be found
// again by a short walk, in bounded memory however long the stream.
class WalkRecord {
public:
    // Walks from position to the end of the audio, every frame the rule accepts, going on past
    // bytes that are no frame; with stopAt, only the frames that start before it. False when a
    // read failed.
    bool Run(FrameWalker& walker, std::int64_t position,
             std::int64_t stopAt = std::numeric_limits<std::int64_t>::max()) noexcept;

    std::int64_t Count() const noexcept { return Frames; }
    std::int64_t FirstPosition() const noexcept { return Checkpoints.empty() ? 0 : Checkpoints.front(); }
    std::int64_t LastFrameEnd() const noexcept { return LastEnd; }
    // Whether every frame followed the one before it, with no bytes between them that are no
    // frame, and the last ended the audio, or ended exactly at stopAt.
    bool Unbroken() const noexcept { return !Skipped && LastEnd == Target; }
    // The position of frame index (from 0 up to Count() - 1), by a walk of fewer than Stride
    // frames from the nearest checkpoint; -1 when a read failed.
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept;

private:
    static constexpr std::size_t MostCheckpoints = 4096;
    std::vector<std::int64_t> Checkpoints; // the positions of frames 0, Stride, 2 * Stride ...
    std::int64_t Stride = 1;
    std::int64_t Frames = 0;
    std::int64_t LastEnd = 0;
    std::int64_t Target = 0; // the end of the audio, or stopAt before it
    bool Skipped = false;
};
