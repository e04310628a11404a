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
    bool const mpeg1 = header.Version == MpegVersion::Mpeg1;
    header.Bitrate = Kilobits[mpeg1 ? 0 : 1][layer][bitrateIndex] * 1000;
    header.SampleRate = SampleRates[static_cast<std::size_t>(header.Version)][rateIndex];
    std::int32_t const padding = (bytes[2] >> 1) & 1;
    // A padding slot is a byte, in Layer I a word of four.
    std::int32_t const slot = header.Layer == 1 ? 4 : 1;
    if (header.Layer == 1) {
        header.Samples = 384;
        header.Length = 12 * header.Bitrate / header.SampleRate * 4;
    } else if (header.Layer == 2 || mpeg1) {
        header.Samples = 1152;
        header.Length = 144 * header.Bitrate / header.SampleRate;
    } else {
        header.Samples = 576;
        header.Length = 72 * header.Bitrate / header.SampleRate;
    }
    if (header.FreeFormat)
        header.Length = freeFormatLength;
    header.Length += padding * slot;
    return header;
}

bool SameStream(FrameHeader const& first, FrameHeader const& second) noexcept
{
    return first.Version == second.Version && first.Layer == second.Layer && first.SampleRate == second.SampleRate
        && first.FreeFormat == second.FreeFormat;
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
    unsigned char const* bytes = Bytes.At(position, 4);
    if (bytes == nullptr)
        return std::nullopt;
    std::optional<FrameHeader> const free = FreeFormatHeader(bytes);
    if (!free)
        return ReadFrameHeader(bytes);
    if (FreeFormatLength == 0) {
        LearnFreeFormat(position);
        bytes = Bytes.At(position, 4); // the search may have read another block meanwhile
        if (bytes == nullptr)
            return std::nullopt;
    }
    if (FreeFormatLength == 0 || !SameStream(*free, FreeFormatStream))
        return std::nullopt;
    return ReadFrameHeader(bytes, FreeFormatLength);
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
            FreeFormatStream = *first;
            FreeFormatLength = length;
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
    std::optional<FrameHeader> const following = HeaderAt(next);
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
        position = Bytes.NextFF(position, AudioEnd);
        if (position >= AudioEnd)
            break;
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

bool WalkRecord::Run(FrameWalker& walker, std::int64_t position, std::int64_t stopAt) noexcept
{
    Checkpoints.clear();
    Checkpoints.reserve(MostCheckpoints);
    Stride = 1;
    Frames = 0;
    LastEnd = position;
    Target = std::min(stopAt, walker.End());
    Skipped = false;
    std::optional<FrameHeader> previous;
    for (;;) {
        std::int64_t const expected = position;
        std::optional<FrameHeader> const header = walker.NextFrame(position, previous ? &*previous : nullptr);
        if (!header || position >= stopAt)
            break;
        Skipped = Skipped || position != expected;
        if (Frames % Stride == 0) {
            if (Checkpoints.size() == MostCheckpoints) {
                // Every other checkpoint goes, and the stride doubles: memory stays bounded.
                for (std::size_t i = 0; i < MostCheckpoints / 2; ++i)
                    Checkpoints[i] = Checkpoints[2 * i];
                Checkpoints.resize(MostCheckpoints / 2);
                Stride *= 2;
            }
            if (Frames % Stride == 0)
                Checkpoints.push_back(position);
        }
        ++Frames;
        position += header->Length;
        LastEnd = position;
        previous = header;
    }
    return !walker.Source().Failed();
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
