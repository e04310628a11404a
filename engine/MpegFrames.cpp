#include "engine/MpegFrames.h"

#include "engine/FrameMarkerScan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Kilobits per second by bitrate index 0..14, for MPEG-1 and for MPEG-2 and 2.5, by layer. One
// table, not a choice between two: GCC 12's -fsanitize=undefined miscompiles a subscript of
// (condition ? oneArray : another).
constexpr std::int32_t Kilobits[2][3][15] = {
    {
        { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
        { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 },
    },
    {
        { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
        { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
    },
};
constexpr std::int32_t SampleRates[3][3] = {
    { 44100, 48000, 32000 },
    { 22050, 24000, 16000 },
    { 11025, 12000, 8000 },
};

// Frame lengths in bytes, unpadded, by MPEG-1 or not, layer, bitrate index and sampling rate
// index, worked out once: a walk reads a header every few hundred bytes, and a division for each
// took a good part of its time.
struct LengthTable {
    std::int32_t Bytes[3][3][15][3] = {};

    constexpr LengthTable()
    {
        for (std::size_t version = 0; version < 3; ++version) {
            for (std::size_t layer = 0; layer < 3; ++layer) {
                for (std::size_t bitrate = 1; bitrate < 15; ++bitrate) {
                    for (std::size_t rate = 0; rate < 3; ++rate) {
                        std::int32_t const bits = Kilobits[version == 0 ? 0 : 1][layer][bitrate] * 1000;
                        std::int32_t const hertz = SampleRates[version][rate];
                        if (layer == 0)
                            Bytes[version][layer][bitrate][rate] = 12 * bits / hertz * 4;
                        else if (layer == 1 || version == 0)
                            Bytes[version][layer][bitrate][rate] = 144 * bits / hertz;
                        else
                            Bytes[version][layer][bitrate][rate] = 72 * bits / hertz;
                    }
                }
            }
        }
    }
};
constexpr LengthTable Lengths;

// ReadFrameHeader's length for the second and third header bytes, the sync bits aside, padding
// included; 0 where they are no header's. For walks that need only the length and the stream.
struct LengthByBytes {
    std::int16_t Bytes[16][256] = {};

    constexpr LengthByBytes()
    {
        for (unsigned versionLayer = 0; versionLayer < 16; ++versionLayer) {
            unsigned const versionBits = versionLayer >> 2;
            unsigned const layerBits = versionLayer & 3u;
            if (versionBits == 1 || layerBits == 0)
                continue;
            std::size_t const version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
            std::size_t const layer = 3 - layerBits;
            for (unsigned third = 0; third < 256; ++third) {
                unsigned const bitrate = third >> 4;
                unsigned const rate = (third >> 2) & 3u;
                if (bitrate == 0 || bitrate == 15 || rate == 3)
                    continue;
                std::int32_t const padding = static_cast<std::int32_t>((third >> 1) & 1u);
                Bytes[versionLayer][third] = static_cast<std::int16_t>(
                    Lengths.Bytes[version][layer][bitrate][rate] + (layer == 0 ? 4 * padding : padding));
            }
        }
    }
};
constexpr LengthByBytes LeanLengths;

// The length of the frame whose header bytes are at bytes, and in stream what SameStream compares
// (version, layer and sampling rate); 0 where ReadFrameHeader finds no header, and for a
// free-format header, whose length is the walker's to tell: a lean walk stops there.
inline std::int32_t LeanHeader(unsigned char const* bytes, unsigned& stream) noexcept
{
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0 || (bytes[3] & 3u) == 2)
        return 0;
    unsigned const versionLayer = (bytes[1] >> 1) & 0xFu;
    stream = (versionLayer << 2) | ((bytes[2] >> 2) & 3u);
    return LeanLengths.Bytes[versionLayer][bytes[2]];
}

} // namespace

std::optional<FrameHeader> ReadFrameHeader(unsigned char const* bytes, std::int32_t freeFormatLength) noexcept
{
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0)
        return std::nullopt;
    unsigned const versionBits = (bytes[1] >> 3) & 3u;
    unsigned const layerBits = (bytes[1] >> 1) & 3u;
    unsigned const bitrateIndex = bytes[2] >> 4;
    unsigned const rateIndex = (bytes[2] >> 2) & 3u;
    if (versionBits == 1 || layerBits == 0 || (bitrateIndex == 0 && freeFormatLength <= 0) || bitrateIndex == 15
        || rateIndex == 3 || (bytes[3] & 3u) == 2)
        return std::nullopt;
    FrameHeader header;
    header.Version = versionBits == 3 ? MpegVersion::Mpeg1 : versionBits == 2 ? MpegVersion::Mpeg2 : MpegVersion::Mpeg25;
    header.Layer = static_cast<std::int32_t>(4 - layerBits);
    header.Protected = (bytes[1] & 1u) == 0;
    header.Mono = (bytes[3] >> 6) == 3;
    header.FreeFormat = bitrateIndex == 0;
    std::size_t const layer = static_cast<std::size_t>(header.Layer - 1);
    std::size_t const version = static_cast<std::size_t>(header.Version);
    bool const mpeg1 = header.Version == MpegVersion::Mpeg1;
    header.Bitrate = Kilobits[mpeg1 ? 0 : 1][layer][bitrateIndex] * 1000;
    header.SampleRate = SampleRates[version][rateIndex];
    std::int32_t const padding = (bytes[2] >> 1) & 1;
    // A padding slot is a byte, in Layer I a word of four.
    std::int32_t const slot = header.Layer == 1 ? 4 : 1;
    header.Length = (header.FreeFormat ? freeFormatLength : Lengths.Bytes[version][layer][bitrateIndex][rateIndex]) + padding * slot;
    header.Samples = header.Layer == 1 ? 384 : header.Layer == 2 || mpeg1 ? 1152 : 576;
    return header;
}

std::int32_t SideInformationBytes(FrameHeader const& header) noexcept
{
    if (header.Version == MpegVersion::Mpeg1)
        return header.Mono ? 17 : 32;
    return header.Mono ? 9 : 17;
}

std::int32_t MainDataBegin(unsigned char const* frame, FrameHeader const& header) noexcept
{
    unsigned char const* const side = frame + (header.Protected ? 6 : 4);
    if (header.Version == MpegVersion::Mpeg1)
        return (side[0] << 1) | (side[1] >> 7);
    return side[0];
}

std::int32_t MainDataBytes(FrameHeader const& header) noexcept
{
    return std::max(0, header.Length - (header.Protected ? 6 : 4) - SideInformationBytes(header));
}

bool SameStream(FrameHeader const& first, FrameHeader const& second) noexcept
{
    return first.Version == second.Version && first.Layer == second.Layer && first.SampleRate == second.SampleRate
        && first.FreeFormat == second.FreeFormat;
}

std::int64_t FrameTicks(FrameHeader const& header) noexcept
{
    return header.SampleRate > 0 ? header.Samples * (TicksPerSecond / header.SampleRate) : 0;
}

namespace {

// A free-format header, of any length: for the stream it belongs to and its padding.
std::optional<FrameHeader> FreeFormatHeader(unsigned char const* bytes) noexcept
{
    std::optional<FrameHeader> const header = ReadFrameHeader(bytes, 1);
    return header && header->FreeFormat ? header : std::nullopt;
}

// The padding of a frame of that header: its length less that of an unpadded one.
std::int32_t PaddingOf(FrameHeader const& header, std::int32_t unpaddedLength) noexcept
{
    return header.Length - unpaddedLength;
}

} // namespace

std::optional<FrameHeader> ReadWalkedHeader(unsigned char const* bytes, FreeFormatStream const& known) noexcept
{
    std::optional<FrameHeader> const free = FreeFormatHeader(bytes);
    if (!free)
        return ReadFrameHeader(bytes);
    if (known.Length == 0 || !SameStream(*free, known.Stream))
        return std::nullopt;
    return ReadFrameHeader(bytes, known.Length);
}

StreamBytes::StreamBytes(platform::BlockFile& input, std::int64_t size, std::stop_token stop)
    : Input(input), FileSize(size), StopToken(std::move(stop)), Buffer(BlockSize)
{
}

bool StreamBytes::Fill(std::int64_t position) noexcept
{
    if (StopToken.stop_requested()) {
        ReadFailed = true;
        ReadError = ECANCELED;
        BufferLength = 0;
        return false;
    }
    std::size_t const wanted = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(BlockSize), FileSize - position));
    std::size_t const got = platform::ReadBlockAt(Input, Buffer.data(), wanted, position);
    // A file that shrank since its size was read is as unreadable as one that failed.
    int const error = platform::TakeIoError();
    if (error != 0 || got != wanted) {
        ReadFailed = true;
        ReadError = error != 0 ? error : platform::ReadPastEndError;
        BufferLength = 0;
        return false;
    }
    BufferStart = position;
    BufferLength = got;
    return true;
}

unsigned char const* StreamBytes::At(std::int64_t position, std::size_t count) noexcept
{
    if (ReadFailed || position < 0 || count > BlockSize || position > FileSize - static_cast<std::int64_t>(count))
        return nullptr;
    std::int64_t const end = position + static_cast<std::int64_t>(count);
    if (position < BufferStart || end > BufferStart + static_cast<std::int64_t>(BufferLength)) {
        if (!Fill(position))
            return nullptr;
    }
    return Buffer.data() + (position - BufferStart);
}

std::span<unsigned char const> StreamBytes::Held(std::int64_t position) noexcept
{
    if (At(position, 1) == nullptr)
        return {};
    return std::span<unsigned char const>(Buffer.data() + (position - BufferStart),
                                          static_cast<std::size_t>(BufferStart + static_cast<std::int64_t>(BufferLength) - position));
}

std::int64_t StreamBytes::NextFF(std::int64_t from, std::int64_t end) noexcept
{
    while (from < end) {
        unsigned char const* const bytes = At(from, 1);
        if (bytes == nullptr)
            return end;
        // What the buffer holds from here on, as far as end.
        std::int64_t const held = std::min(end, BufferStart + static_cast<std::int64_t>(BufferLength)) - from;
        auto const* const hit = static_cast<unsigned char const*>(std::memchr(bytes, 0xFF, static_cast<std::size_t>(held)));
        if (hit != nullptr)
            return from + (hit - bytes);
        from += held;
    }
    return end;
}

std::optional<FrameHeader> FrameWalker::HeaderAt(std::int64_t position) noexcept
{
    if (position == FollowingPosition)
        return Following;
    return ReadHeaderAt(position);
}

std::optional<FrameHeader> FrameWalker::ReadHeaderAt(std::int64_t position) noexcept
{
    unsigned char const* bytes = Bytes.At(position, 4);
    if (bytes == nullptr)
        return std::nullopt;
    if (FreeFormat.Length == 0 && FreeFormatHeader(bytes)) {
        LearnFreeFormat(position);
        bytes = Bytes.At(position, 4); // the search may have read another block meanwhile
        if (bytes == nullptr)
            return std::nullopt;
    }
    return ReadWalkedHeader(bytes, FreeFormat);
}

void FrameWalker::LearnFreeFormat(std::int64_t position) noexcept
{
    unsigned char const* const bytes = Bytes.At(position, 4);
    std::optional<FrameHeader> const first = bytes != nullptr ? FreeFormatHeader(bytes) : std::nullopt;
    if (!first)
        return;
    std::int32_t const firstPadding = PaddingOf(*first, 1);
    // Whether frames of that unpadded length follow one another from position.
    auto const holds = [&](std::int32_t length) {
        std::int64_t at = position;
        std::int32_t padding = firstPadding;
        for (int frame = 0; frame < AnchorFrames; ++frame) {
            std::int64_t const next = at + length + padding;
            if (next == AudioEnd)
                return true;
            unsigned char const* const following = next <= AudioEnd - 4 ? Bytes.At(next, 4) : nullptr;
            std::optional<FrameHeader> const header = following != nullptr ? FreeFormatHeader(following) : std::nullopt;
            if (!header || !SameStream(*header, *first))
                return false;
            padding = PaddingOf(*header, 1);
            at = next;
        }
        return true;
    };
    // Each header of the stream within reach is a guess at the next frame's.
    std::int64_t const reach = std::min(AudioEnd - 4, position + LongestFrame);
    for (std::int64_t next = Bytes.NextFF(position + 5, reach + 1); next <= reach; next = Bytes.NextFF(next + 1, reach + 1)) {
        unsigned char const* const candidate = Bytes.At(next, 4);
        std::optional<FrameHeader> const header = candidate != nullptr ? FreeFormatHeader(candidate) : std::nullopt;
        if (!header || !SameStream(*header, *first))
            continue;
        auto const length = static_cast<std::int32_t>(next - position - firstPadding);
        if (length > 4 && holds(length)) {
            FreeFormat = { *first, length };
            // A free-format header remembered before now read as none.
            FollowingPosition = -1;
            return;
        }
    }
}

std::optional<FrameHeader> FrameWalker::FrameAt(std::int64_t position, FrameHeader const* previous) noexcept
{
    std::optional<FrameHeader> const header = HeaderAt(position);
    if (!header)
        return std::nullopt;
    std::int64_t const next = position + header->Length;
    if (next == AudioEnd)
        return header;
    if (previous != nullptr && SameStream(*header, *previous) && next <= AudioEnd)
        return header;
    if (next > AudioEnd - 4)
        return std::nullopt;
    std::optional<FrameHeader> following = ReadHeaderAt(next);
    Following = following;
    FollowingPosition = next;
    if (!following || !SameStream(*header, *following))
        return std::nullopt;
    return header;
}

std::optional<FrameHeader> FrameWalker::NextFrame(std::int64_t& position, FrameHeader const* previous) noexcept
{
    if (previous != nullptr) {
        if (std::optional<FrameHeader> const header = FrameAt(position, previous))
            return header;
    }
    while (position < AudioEnd && !Bytes.Failed()) {
        // A header read already starts with 0xFF: no search.
        if (position != FollowingPosition || !Following) {
            position = Bytes.NextFF(position, AudioEnd);
            if (position >= AudioEnd)
                break;
        }
        if (std::optional<FrameHeader> const header = FrameAt(position))
            return header;
        ++position;
    }
    return std::nullopt;
}

std::optional<std::int64_t> FrameWalker::Anchor(std::int64_t from) noexcept
{
    std::int64_t candidate = from;
    while (std::optional<FrameHeader> header = NextFrame(candidate)) {
        std::int64_t next = candidate + header->Length;
        int chained = 1;
        while (chained < AnchorFrames && next < AudioEnd) {
            std::optional<FrameHeader> const following = FrameAt(next);
            if (!following)
                break;
            next += following->Length;
            ++chained;
        }
        if (chained == AnchorFrames || next == AudioEnd)
            return candidate;
        ++candidate;
    }
    return std::nullopt;
}

void WalkRecord::Begin(std::int64_t position, std::int64_t target)
{
    Checkpoints.clear();
    Checkpoints.reserve(MostCheckpoints);
    Stride = 1;
    Frames = 0;
    LastEnd = position;
    Target = target;
    Skipped = false;
    Duration = 0;
    FirstHeader = FrameHeader{};
    OtherStreams = false;
}

void WalkRecord::Tally(FrameHeader const& header, std::int64_t frames) noexcept
{
    if (Frames == frames)
        FirstHeader = header;
    else
        OtherStreams = OtherStreams || !SameStream(header, FirstHeader);
    Duration += frames * FrameTicks(header);
}

void WalkRecord::Add(std::int64_t position, std::int64_t length)
{
    // Stride is a power of two: a mask, not a division, for each frame.
    if ((Frames & (Stride - 1)) == 0) {
        if (Checkpoints.size() == MostCheckpoints) {
            // Every other checkpoint goes, and the stride doubles: memory stays bounded.
            for (std::size_t i = 0; i < MostCheckpoints / 2; ++i)
                Checkpoints[i] = Checkpoints[2 * i];
            Checkpoints.resize(MostCheckpoints / 2);
            Stride *= 2;
        }
        if ((Frames & (Stride - 1)) == 0)
            Checkpoints.push_back(position);
    }
    ++Frames;
    LastStart = position;
    LastEnd = position + length;
}

bool WalkRecord::Run(FrameWalker& walker, std::int64_t position, std::int64_t stopAt, Start start) noexcept
{
    Begin(position, std::min(stopAt, walker.End()));
    // The frame before the next one, which the rule takes the next one for.
    std::optional<FrameHeader> previous;
    if (start == Start::AtFrame && position < stopAt) {
        previous = walker.HeaderAt(position);
        if (previous) {
            Add(position, previous->Length);
            Tally(*previous, 1);
            position = AddPlainFrames(walker, position + previous->Length, stopAt, previous);
        }
    }
    for (;;) {
        std::int64_t const expected = position;
        std::optional<FrameHeader> const header = walker.NextFrame(position, previous ? &*previous : nullptr);
        if (!header || position >= stopAt)
            break;
        Skipped = Skipped || position != expected;
        Add(position, header->Length);
        Tally(*header, 1);
        previous = header;
        position = AddPlainFrames(walker, position + header->Length, stopAt, previous);
    }
    return !walker.Source().Failed();
}

// From position, where the frame previous ends: the frames that follow one another in the bytes
// the stream holds at once, each header followed by one of the same stream, read lean; the rule
// takes each of them whatever the frame before it, so that they are exactly the frames it would
// take one by one. A free-format header, or one the lean tables refuse, ends the loop. Returns
// where it stopped, previous then the last frame added, for FrameWalker to go on from.
std::int64_t WalkRecord::AddPlainFrames(FrameWalker& walker, std::int64_t position, std::int64_t stopAt,
                                        std::optional<FrameHeader>& previous) noexcept
{
    std::span<unsigned char const> const held = walker.Source().Held(position);
    std::int64_t const heldStart = position;
    std::int64_t const heldEnd = position + static_cast<std::int64_t>(held.size());
    std::int64_t const last = std::min(stopAt, walker.End() - 4);
    std::int64_t const framesBefore = Frames;
    while (position < last && position + 4 <= heldEnd) {
        unsigned stream = 0;
        std::int32_t const length = LeanHeader(held.data() + (position - heldStart), stream);
        std::int64_t const after = position + length;
        if (length == 0 || after >= last || after + 4 > heldEnd)
            break;
        unsigned following = 0;
        if (LeanHeader(held.data() + (after - heldStart), following) == 0 || following != stream)
            break;
        Add(position, length);
        position = after;
    }
    if (position != heldStart) {
        previous = ReadFrameHeader(held.data() + (LastStart - heldStart));
        // Each frame taken here is followed by one of its own stream: all are of the last one's.
        if (previous)
            Tally(*previous, Frames - framesBefore);
    }
    return position;
}

std::int64_t WalkRecord::PositionOf(FrameWalker& walker, std::int64_t index) const noexcept
{
    std::size_t const checkpoint = static_cast<std::size_t>(index / Stride);
    std::int64_t position = Checkpoints[checkpoint];
    // The walk went on from each frame as from the one before it, and so does this one.
    std::optional<FrameHeader> header = walker.HeaderAt(position);
    for (std::int64_t at = static_cast<std::int64_t>(checkpoint) * Stride; at < index && header; ++at) {
        position += header->Length;
        // The next frame may lie past bytes that are no frame.
        header = walker.NextFrame(position, &*header);
    }
    return header ? position : -1;
}

PassingWalk::PassingWalk(std::int64_t from, std::int64_t stopAt, std::int64_t audioEnd, FreeFormatStream const& known)
    : Known(known), StopAt(stopAt), AudioEnd(audioEnd), Seen(from), Next(from)
{
    Record.Begin(from, std::min(stopAt, audioEnd));
}

// The header at position, from the bytes taken before and bytes, which start at Seen; false
// when they do not reach its end yet.
bool PassingWalk::HeaderAt(std::int64_t position, std::span<unsigned char const> bytes,
                           std::optional<FrameHeader>& header) const noexcept
{
    std::int64_t const end = Seen + static_cast<std::int64_t>(bytes.size());
    if (position + 4 > end)
        return false;
    if (position >= Seen) {
        header = ReadWalkedHeader(bytes.data() + (position - Seen), Known);
        return true;
    }
    // Across the end of the piece before: only its last three bytes can be needed, since a header
    // is read in the piece that brings its fourth byte.
    if (position < Seen - 3) {
        header.reset();
        return true;
    }
    std::array<unsigned char, 4> joined{};
    for (std::int64_t i = 0; i < 4; ++i) {
        std::int64_t const at = position + i;
        joined[static_cast<std::size_t>(i)] =
            at < Seen ? Carry[static_cast<std::size_t>(at - (Seen - 3))] : bytes[static_cast<std::size_t>(at - Seen)];
    }
    header = ReadWalkedHeader(joined.data(), Known);
    return true;
}

void PassingWalk::Take(std::int64_t position, std::span<unsigned char const> bytes) noexcept
{
    if (GaveUp)
        return;
    if (position != Seen) {
        GaveUp = true;
        return;
    }
    std::int64_t const end = Seen + static_cast<std::int64_t>(bytes.size());
    while (Next < StopAt) {
        if (Header && Next >= Seen && !Header->FreeFormat) {
            // Frames and the headers after them inside this piece, read lean (a free-format
            // frame's length is no table's, so it takes the plain way below); the last one's
            // header is read whole again below.
            unsigned stream = 0;
            LeanHeader(bytes.data() + (Next - Seen), stream);
            std::int64_t length = Header->Length;
            std::int64_t const last = std::min(StopAt, AudioEnd - 4);
            for (;;) {
                std::int64_t const after = Next + length;
                if (after >= last || after + 4 > end)
                    break;
                unsigned following = 0;
                std::int32_t const followingLength = LeanHeader(bytes.data() + (after - Seen), following);
                if (followingLength == 0 || following != stream)
                    break;
                Record.Add(Next, length);
                Next = after;
                length = followingLength;
            }
            Header = ReadWalkedHeader(bytes.data() + (Next - Seen), Known);
        }
        if (!Header && !HeaderAt(Next, bytes, Header))
            break;
        // As FrameWalker::FrameAt accepts a frame, with no bytes skipped before it.
        if (!Header) {
            GaveUp = true;
            return;
        }
        std::int64_t const after = Next + Header->Length;
        if (after == AudioEnd || after >= StopAt) {
            // Its end is the audio's, or the header there lies past what passes: Finish decides.
            break;
        }
        if (after > AudioEnd - 4) {
            GaveUp = true;
            return;
        }
        std::optional<FrameHeader> following;
        if (!HeaderAt(after, bytes, following))
            break;
        if (!following || !SameStream(*Header, *following)) {
            GaveUp = true;
            return;
        }
        Record.Add(Next, Header->Length);
        Next = after;
        Header = following;
    }
    // Keeps the last three bytes for a header that straddles this piece's end.
    for (std::int64_t i = 0; i < 3; ++i) {
        std::int64_t const at = end - 3 + i;
        if (at >= Seen)
            Carry[static_cast<std::size_t>(i)] = bytes[static_cast<std::size_t>(at - Seen)];
        else if (at >= Seen - 3)
            Carry[static_cast<std::size_t>(i)] = Carry[static_cast<std::size_t>(at - (Seen - 3))];
    }
    Seen = end;
}

bool PassingWalk::Finish(FrameWalker& walker, WalkRecord& walk) noexcept
{
    // Every byte up to stopAt passed, and the last frame ends there.
    if (GaveUp || Seen != StopAt || !Header || Next + Header->Length != StopAt)
        return false;
    // The last frame, as the rule takes it after the one before.
    std::optional<FrameHeader> const previous = Record.Count() > 0 ? walker.HeaderAt(Record.LastStart) : std::nullopt;
    std::optional<FrameHeader> const last = walker.FrameAt(Next, previous ? &*previous : nullptr);
    if (!last || last->Length != Header->Length)
        return false;
    Record.Add(Next, Header->Length);
    // Each frame taken was followed by one of its own stream: all are of the last one's.
    Record.Tally(*last, Record.Count());
    walk = std::move(Record);
    return true;
}
