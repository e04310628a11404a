#pragma once

#include "platform/BlockFile.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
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

// The Layer III side information that follows the header (and its CRC): 17 or 32 bytes in
// MPEG-1, 9 or 17 in MPEG-2 and 2.5, for one channel or two.
std::int32_t SideInformationBytes(FrameHeader const& header) noexcept;

// Where a Layer III frame's audio data begins: this many bytes back in the audio data of the
// frames before it (the bit reservoir), read from the side information of frame, which holds at
// least the header, its CRC and two bytes more. 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
std::int32_t MainDataBegin(unsigned char const* frame, FrameHeader const& header) noexcept;

// The bytes of a Layer III frame after its header, CRC and side information: its share of the
// stream's audio data, which later frames may use too.
std::int32_t MainDataBytes(FrameHeader const& header) noexcept;

// Frames of one stream agree in these; a header that does not is no continuation.
bool SameStream(FrameHeader const& first, FrameHeader const& second) noexcept;

// Durations in ticks, of which every sampling rate's sample is a whole number: a second holds the
// least common multiple of the nine rates. Frames of streams joined end to end (two files put one
// after the other) last as long as their own samples at their own rate, and so sum exactly.
inline constexpr std::int64_t TicksPerSecond = 14'112'000;
// How long a frame of that header plays, in ticks.
std::int64_t FrameTicks(FrameHeader const& header) noexcept;

// What a walk has learned of a free-format stream: a header of it, and its unpadded frame length
// (0 until found).
struct FreeFormatStream {
    FrameHeader Stream;
    std::int32_t Length = 0;
};

// A header as a walk that knows `known` reads it: ReadFrameHeader's, and a free-format header only
// where it is of the stream known, at its length.
std::optional<FrameHeader> ReadWalkedHeader(unsigned char const* bytes, FreeFormatStream const& known) noexcept;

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
    // The bytes from position on that one read brings, at least one while position lies inside
    // the file; empty when it does not, or a read failed. Good until the next call.
    std::span<unsigned char const> Held(std::int64_t position) noexcept;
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
    // The free-format stream learned so far, for a walk made elsewhere to read headers as this one does.
    FreeFormatStream const& FreeFormatKnown() const noexcept { return FreeFormat; }

private:
    // Finds the frame length of the free-format stream whose header stands at position.
    void LearnFreeFormat(std::int64_t position) noexcept;
    // The header at position as the walk reads it, learning a free-format stream's length first.
    std::optional<FrameHeader> ReadHeaderAt(std::int64_t position) noexcept;

    StreamBytes& Bytes;
    std::int64_t AudioEnd;
    FreeFormatStream FreeFormat; // the free-format stream whose length is known, if any
    // The header last read as the one after a frame, or its absence: a walk reads it again at
    // once as the next frame's own, and each header is then parsed once, not twice.
    std::int64_t FollowingPosition = -1;
    std::optional<FrameHeader> Following;
};

// The frames one walk met, remembered at every Stride-th frame so that any of them can be found
// again by a short walk, in bounded memory however long the stream.
class WalkRecord {
public:
    // Whether a walk starts by looking for a frame the rule accepts, or at a frame some walk from
    // the first accepted already, which it goes on from as that walk did, whatever follows it.
    enum class Start { Search, AtFrame };

    // Walks from position to the end of the audio, every frame the rule accepts, going on past
    // bytes that are no frame; with stopAt, only the frames that start before it. False when a
    // read failed. Frames that follow one another within a block are taken in a tight loop, by
    // lengths from a table, exactly as the rule would take them one by one.
    bool Run(FrameWalker& walker, std::int64_t position, std::int64_t stopAt = std::numeric_limits<std::int64_t>::max(),
             Start start = Start::Search) noexcept;

    std::int64_t Count() const noexcept { return Frames; }
    // How long the frames walked play, each its own samples at its own rate, in ticks.
    std::int64_t Ticks() const noexcept { return Duration; }
    // Whether every frame walked is of the stream of the first (SameStream): where streams were
    // joined, a walk goes on across the join, and one frame count no longer tells the duration.
    bool OneStream() const noexcept { return !OtherStreams; }
    // The first frame's header, once a frame was walked.
    FrameHeader const& FirstStream() const noexcept { return FirstHeader; }
    std::int64_t FirstPosition() const noexcept { return Checkpoints.empty() ? 0 : Checkpoints.front(); }
    std::int64_t LastFrameEnd() const noexcept { return LastEnd; }
    // Whether every frame followed the one before it, with no bytes between them that are no
    // frame, and the last ended the audio, or ended exactly at stopAt.
    bool Unbroken() const noexcept { return !Skipped && LastEnd == Target; }
    // The position of frame index (from 0 up to Count() - 1), by a walk of fewer than Stride
    // frames from the nearest checkpoint; -1 when a read failed.
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept;

private:
    friend class PassingWalk;
    void Begin(std::int64_t position, std::int64_t target);
    void Add(std::int64_t position, std::int64_t length);
    // Counts the last `frames` frames added, all of header's stream, into the duration and the streams met.
    void Tally(FrameHeader const& header, std::int64_t frames) noexcept;
    std::int64_t AddPlainFrames(FrameWalker& walker, std::int64_t position, std::int64_t stopAt,
                                std::optional<FrameHeader>& previous) noexcept;

    static constexpr std::size_t MostCheckpoints = 4096;
    std::vector<std::int64_t> Checkpoints; // the positions of frames 0, Stride, 2 * Stride ...
    std::int64_t Stride = 1;
    std::int64_t Frames = 0;
    std::int64_t LastStart = 0; // the last frame's position
    std::int64_t LastEnd = 0;
    std::int64_t Target = 0; // the end of the audio, or stopAt before it
    bool Skipped = false;
    std::int64_t Duration = 0;
    FrameHeader FirstHeader;
    bool OtherStreams = false;
};

// The walk WalkRecord::Run(walker, from, stopAt, AtFrame) makes, made over the stream's bytes as
// they pass by, piece after piece in order, so that a copy of them walks them as it reads them. It
// follows frames only while each lies right after the one before, its header followed by one of
// the same stream, as in a stream without damage, the last one's checked as the rule takes it; a
// free-format frame only of the stream the walk that made it knew. At anything else (bytes that
// are no frame, a frame the rule takes only for the one before it, a free-format stream not known
// yet) it gives up, for a plain walk to decide: what it finishes, the plain walk finds too.
class PassingWalk {
public:
    // The walk from the frame at from to stopAt, both inside the audio, which ends at audioEnd,
    // reading free-format headers as a walker that knows `known`.
    PassingWalk(std::int64_t from, std::int64_t stopAt, std::int64_t audioEnd, FreeFormatStream const& known = {});

    // The bytes at position, which follow those taken before (the first piece starts at from);
    // anything else ends the walk unfinished.
    void Take(std::int64_t position, std::span<unsigned char const> bytes) noexcept;
    // Whether the walk took every frame from `from` up to stopAt, the last ending exactly there;
    // if so, its record, the header after the last frame checked through walker, goes into walk.
    // False, walk untouched, when a read failed or any piece was missing or no plain frame.
    bool Finish(FrameWalker& walker, WalkRecord& walk) noexcept;

private:
    bool HeaderAt(std::int64_t position, std::span<unsigned char const> bytes, std::optional<FrameHeader>& header) const noexcept;

    WalkRecord Record;
    FreeFormatStream Known;
    std::int64_t StopAt;
    std::int64_t AudioEnd;
    std::int64_t Seen;               // the first byte not taken yet
    std::int64_t Next;               // the next frame's position
    std::optional<FrameHeader> Header; // its header, once read
    std::array<unsigned char, 3> Carry{}; // the last bytes of the piece before, for a header across two
    bool GaveUp = false;
};
