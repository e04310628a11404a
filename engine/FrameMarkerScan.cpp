#include "engine/FrameMarkerScan.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

std::array<unsigned char, BlockSize + GuardBytes> BlockBuffer;
platform::BlockFile SourceFile;

namespace {

// FF FB read as one word takes byte 0 as its low half: little-endian machines only.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint16_t MarkerWord = 0xFBFF;
constexpr std::int64_t BlockBytes = static_cast<std::int64_t>(BlockSize);
// A marker from offset 65534 on would reach the guard bytes: neither scan ever sees one there.
constexpr std::size_t LastMarkerOffset = BlockSize - 3;

// The bytes after a 0xFF that make it a marker; bytes up to 65535 are block data, never guards.
bool HasMarkerTail(unsigned char const* first) noexcept
{
    return first[1] == 0xFB && first[2] != 0xFF;
}

// Closes the input and discards the pending error, which goes to failure when the input could not be read.
CutSearchOutcome CloseAndDiscard(CutSearchOutcome outcome, int& failure) noexcept
{
    int const error = platform::TakeIoError();
    if (outcome == CutSearchOutcome::InputUnreadable)
        failure = error;
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
    return outcome;
}

} // namespace

void PrepareBlockBuffer() noexcept
{
    BlockBuffer.fill(0xFF);
}

bool IsFrameMarkerAt(std::size_t offset) noexcept
{
    std::uint16_t word;
    std::memcpy(&word, BlockBuffer.data() + offset, sizeof word);
    return word == MarkerWord && BlockBuffer[offset + 2] != 0xFF;
}

std::optional<std::size_t> FindCutInBlock(unsigned char const* data, ScanDirection direction, std::int32_t& remaining) noexcept
{
    // Every marker starts with 0xFF, and other 0xFF bytes are rare in a frame stream: the
    // library's vector search jumps from one to the next many times faster than a test per offset.
    if (direction == ScanDirection::Forward) {
        std::size_t from = 0;
        while (from <= LastMarkerOffset) {
            auto const* const hit = static_cast<unsigned char const*>(std::memchr(data + from, 0xFF, LastMarkerOffset + 1 - from));
            if (hit == nullptr)
                break;
            std::size_t const offset = static_cast<std::size_t>(hit - data);
            if (HasMarkerTail(hit)) {
                if (remaining == 0)
                    return offset;
                --remaining;
            }
            from = offset + 1;
        }
    } else {
        // Candidates lie at offsets 1 up to below end.
        std::size_t end = LastMarkerOffset + 1;
        while (end > 1) {
            auto const* const hit = static_cast<unsigned char const*>(::memrchr(data + 1, 0xFF, end - 1));
            if (hit == nullptr)
                break;
            std::size_t const offset = static_cast<std::size_t>(hit - data);
            if (HasMarkerTail(hit)) {
                if (remaining == 0)
                    return offset;
                --remaining;
            }
            end = offset;
        }
    }
    return std::nullopt;
}

std::int64_t ScanBlocks::Count() const noexcept
{
    // Each scan stops a block past the middle: forward at the first block starting at or past
    // halfSize + 65535, backward at the first starting at or below halfSize - 65535.
    std::int64_t const size = End - Begin;
    std::int64_t const halfSize = size / 2;
    return Direction == ScanDirection::Forward ? (halfSize + BlockBytes - 2) / BlockBytes + 1
                                               : (size - halfSize + BlockBytes - 2) / BlockBytes;
}

std::int64_t ScanBlocks::Position(std::int64_t index) const noexcept
{
    return Direction == ScanDirection::Forward ? Begin + index * BlockBytes : End - (index + 1) * BlockBytes;
}

std::optional<std::int64_t> TakeBlock(ScanBlocks const& blocks, ScanState& state, unsigned char const* block) noexcept
{
    std::int64_t const position = blocks.Position(state.NextBlock++);
    if (std::optional<std::size_t> const offset = FindCutInBlock(block, blocks.Direction, state.Remaining))
        return position + static_cast<std::int64_t>(*offset);
    return std::nullopt;
}

bool TakeCountedBlock(ScanState& state, std::int32_t markers) noexcept
{
    // A block holding more markers than remain holds the cut.
    if (markers > state.Remaining)
        return false;
    state.Remaining -= markers;
    ++state.NextBlock;
    return true;
}

std::int32_t CountMarkers(unsigned char const* block, ScanDirection direction) noexcept
{
    // A block holds at most 21,845 markers, so this never runs down to a cut.
    std::int32_t remaining = std::numeric_limits<std::int32_t>::max();
    FindCutInBlock(block, direction, remaining);
    return std::numeric_limits<std::int32_t>::max() - remaining;
}

std::int64_t LowestEndCut(AudioTags const& counted) noexcept
{
    // The lowest block the backward scan reads starts above halfSize - 65535, and a cut lies at
    // offset 1 or more of its block.
    return counted.AudioBegin + (counted.AudioEnd - counted.AudioBegin) / 2 - BlockBytes + 3;
}

CutSearchOutcome OpenSourceForScan(std::string const& fileName, CutPoints& cuts, int& failure, TagKeeping tags) noexcept
{
    platform::OpenForReading(SourceFile, fileName);
    if (!SourceFile.IsOpen())
        return CloseAndDiscard(CutSearchOutcome::InputUnreadable, failure);
    // The size with the rest of what tells this file from another, for the copy to check. A size
    // that cannot be read comes back as -1 and so counts as too small; so does a folder's.
    cuts.Input = platform::IdentityOf(SourceFile);
    cuts.Counted = AudioTags{ 0, cuts.Input.Size };
    if (cuts.Input.Size < MinimumInputSize)
        return CloseAndDiscard(CutSearchOutcome::InputTooSmall, failure);
    if (tags == TagKeeping::KeepTags) {
        // A read that fails here says no more than that, as in the exact trim.
        if (FindAudioTags(SourceFile, cuts.Input.Size, cuts.Counted) != TagOutcome::TagsFound)
            return CloseAndDiscard(CutSearchOutcome::InputUnreadable, failure);
        if (cuts.Counted.AudioEnd - cuts.Counted.AudioBegin < MinimumInputSize)
            return CloseAndDiscard(CutSearchOutcome::InputTooSmall, failure);
    }
    return CutSearchOutcome::CutsFound;
}

ScanBlocks BlocksOf(ScanDirection direction, AudioTags const& counted) noexcept
{
    return ScanBlocks{ direction, counted.AudioEnd, counted.AudioBegin };
}

ScanEnd ScanSource(ScanBlocks const& blocks, std::int32_t count, std::int64_t& cut, std::stop_token const& stop) noexcept
{
    if (count == 0) {
        cut = blocks.Direction == ScanDirection::Forward ? blocks.Begin : blocks.End;
        return ScanEnd::CutFound;
    }
    ScanState state{ 0, count };
    while (state.NextBlock < blocks.Count()) {
        if (stop.stop_requested()) {
            platform::RecordIoError(ECANCELED);
            return ScanEnd::ReadFailed;
        }
        platform::SeekTo(SourceFile, blocks.Position(state.NextBlock));
        platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
        if (platform::IoErrorPending())
            return ScanEnd::ReadFailed;
        if (std::optional<std::int64_t> const found = TakeBlock(blocks, state, BlockBuffer.data())) {
            cut = *found;
            return ScanEnd::CutFound;
        }
    }
    return ScanEnd::RanOut;
}

CutSearchOutcome CloseSourceAfterScan(ScanEnd endScan, ScanEnd startScan, int& failure) noexcept
{
    switch (endScan) {
    case ScanEnd::CutFound:
        break;
    case ScanEnd::RanOut:
        return CloseAndDiscard(CutSearchOutcome::TooFewEndMarkers, failure);
    case ScanEnd::ReadFailed:
        return CloseAndDiscard(CutSearchOutcome::InputUnreadable, failure);
    }
    switch (startScan) {
    case ScanEnd::CutFound:
        break;
    case ScanEnd::RanOut:
        return CloseAndDiscard(CutSearchOutcome::TooFewStartMarkers, failure);
    case ScanEnd::ReadFailed:
        return CloseAndDiscard(CutSearchOutcome::InputUnreadable, failure);
    }
    platform::CloseBlockFile(SourceFile);
    if (int const error = platform::TakeIoError()) {
        failure = error;
        return CutSearchOutcome::InputUnreadable;
    }
    return CutSearchOutcome::CutsFound;
}

CutSearchOutcome ScanAndCloseSource(std::int32_t startCount, std::int32_t endCount, CutPoints& cuts, int& failure,
                                    std::stop_token const& stop) noexcept
{
    // The end is always searched first, so with both counts too large only the end is reported.
    ScanEnd const endScan = ScanSource(BlocksOf(ScanDirection::Backward, cuts.Counted), endCount, cuts.EndCut, stop);
    ScanEnd const startScan = endScan == ScanEnd::CutFound
        ? ScanSource(BlocksOf(ScanDirection::Forward, cuts.Counted), startCount, cuts.StartCut, stop)
        : ScanEnd::CutFound; // not searched, not reported
    return CloseSourceAfterScan(endScan, startScan, failure);
}

CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount, std::int32_t endCount,
                               CutPoints& cuts, int& failure, TagKeeping tags, std::stop_token stop) noexcept
{
    CutSearchOutcome const opened = OpenSourceForScan(fileName, cuts, failure, tags);
    if (opened != CutSearchOutcome::CutsFound)
        return opened;
    return ScanAndCloseSource(startCount, endCount, cuts, failure, stop);
}
