#include "engine/FrameMarkerScan.h"

#include "engine/SharedScan.h"
#include "engine/TrimAhead.h"

#include <cstring>

std::array<unsigned char, BlockSize + GuardBytes> BlockBuffer;
platform::BlockFile SourceFile;

namespace {

constexpr std::uint16_t MarkerWord = 0xFBFF; // FF FB read as a little-endian word
constexpr std::int64_t Block = static_cast<std::int64_t>(BlockSize);
// A marker from offset 65534 on would reach the guard bytes: neither scan ever sees one there.
constexpr std::size_t LastMarkerOffset = BlockSize - 3;

// The bytes after a 0xFF that make it a marker; bytes up to 65535 are block data, never guards.
bool HasMarkerTail(unsigned char const* first) noexcept
{
    return first[1] == 0xFB && first[2] != 0xFF;
}

// Closes the input and discards the pending error, which goes to failure when the search failed.
CutSearchOutcome CloseAndDiscard(CutSearchOutcome outcome, int* failure) noexcept
{
    int const error = platform::TakeIoError();
    if (failure != nullptr && outcome == CutSearchOutcome::InputUnreadable)
        *failure = error;
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
    return outcome;
}

enum class ScanEnd { CutFound, RanOut, ReadFailed };

// Reads the blocks of a scan in order, each through readAt(position) into block, and takes the
// counts of the blocks help has counted, until the block that holds the cut or the middle.
template <typename ReadAt>
ScanEnd ScanBlocks(ScanDirection direction, unsigned char const* block, std::int64_t fileSize, std::int32_t count,
                   std::int64_t& cut, SharedScan* help, ReadAt readAt) noexcept
{
    std::int32_t remaining = count;
    for (std::int64_t index = 0;; ++index) {
        std::int64_t const position = ScanBlockPosition(direction, fileSize, index);
        if (!IsScanBlock(direction, fileSize, position))
            return ScanEnd::RanOut;
        if (help != nullptr) {
            // A block holding fewer markers than remain cannot hold the cut.
            if (auto const counted = help->CountedMarkers(index); counted && *counted <= remaining) {
                remaining -= *counted;
                continue;
            }
        }
        if (!readAt(position))
            return ScanEnd::ReadFailed;
        if (auto const offset = FindCutInBlock(block, direction, remaining)) {
            cut = position + static_cast<std::int64_t>(*offset);
            return ScanEnd::CutFound;
        }
    }
}

// A block of the input into BlockBuffer; false, with the error pending, when it could not be read whole.
bool ReadSourceBlockAt(std::int64_t position) noexcept
{
    platform::SeekTo(SourceFile, position);
    platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
    int const error = platform::TakeIoError();
    platform::RecordIoError(error);
    return error == 0;
}

ScanEnd FindEndCut(std::int64_t fileSize, std::int32_t endCount, std::int64_t& endCut, SharedScan* help) noexcept
{
    return ScanBlocks(ScanDirection::Backward, BlockBuffer.data(), fileSize, endCount, endCut, help, ReadSourceBlockAt);
}

ScanEnd FindStartCut(std::int64_t fileSize, std::int32_t startCount, std::int64_t& startCut) noexcept
{
    return ScanBlocks(ScanDirection::Forward, BlockBuffer.data(), fileSize, startCount, startCut, nullptr, ReadSourceBlockAt);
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
    // Little-endian machines only: the word compare takes byte 0 as the low half.
    return word == MarkerWord && BlockBuffer[offset + 2] != 0xFF;
}

std::optional<std::size_t> FindCutInBlock(ScanDirection direction, std::int32_t& remaining) noexcept
{
    return FindCutInBlock(BlockBuffer.data(), direction, remaining);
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

std::int64_t LowestEndCut(std::int64_t fileSize) noexcept
{
    // The lowest block FindEndCut reads starts above halfSize - Block + 1, and a cut lies at
    // offset 1 or more of its block.
    return fileSize / 2 - Block + 3;
}

std::int64_t ScanBlockPosition(ScanDirection direction, std::int64_t fileSize, std::int64_t index) noexcept
{
    return direction == ScanDirection::Forward ? index * Block : fileSize - (index + 1) * Block;
}

bool IsScanBlock(ScanDirection direction, std::int64_t fileSize, std::int64_t position) noexcept
{
    // Each scan stops a block past the middle.
    std::int64_t const halfSize = fileSize / 2;
    return direction == ScanDirection::Forward ? position < halfSize + (Block - 1) : position > halfSize - (Block - 1);
}

StartCutApart FindStartCutApart(platform::BlockFile& input, unsigned char* block, std::int64_t fileSize,
                                std::int32_t startCount, std::atomic<bool> const& stop, std::int64_t& startCut,
                                SharedScan* help) noexcept
{
    ScanEnd const end = ScanBlocks(ScanDirection::Forward, block, fileSize, startCount, startCut, help, [&](std::int64_t position) {
        platform::ReadBlockAt(input, block, BlockSize, position);
        return platform::TakeIoError() == 0 && !stop.load(std::memory_order_relaxed);
    });
    switch (end) {
    case ScanEnd::CutFound:
        return StartCutApart::CutFound;
    case ScanEnd::RanOut:
        return StartCutApart::TooFewMarkers;
    case ScanEnd::ReadFailed:
        break;
    }
    return StartCutApart::Unsure;
}

CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount,
                               std::int32_t endCount, CutPoints& cuts, TrimAhead* ahead, int* failure) noexcept
{
    platform::OpenForReading(SourceFile, fileName);
    if (!SourceFile.IsOpen())
        return CloseAndDiscard(CutSearchOutcome::InputUnreadable, failure);
    // The size with the rest of what tells this file from another, for the copy to check. A size
    // that cannot be read comes back as -1 and so counts as too small; so does a folder's.
    cuts.Input = platform::IdentityOf(SourceFile);
    std::int64_t const fileSize = cuts.Input.Size;
    if (fileSize < MinimumInputSize)
        return CloseAndDiscard(CutSearchOutcome::InputTooSmall, failure);

    // On a large input a second thread scans forward meanwhile, and may start copying.
    bool const apart = ahead != nullptr && ahead->Start(SourceFile, cuts.Input, startCount);

    // The end is always searched first, so with both counts too large only the end is reported.
    cuts.EndCut = fileSize;
    ScanEnd const endScan = endCount == 0 ? ScanEnd::CutFound
                                          : FindEndCut(fileSize, endCount, cuts.EndCut, apart ? ahead->EndScanShare() : nullptr);
    if (apart)
        ahead->SetEndCut(endScan == ScanEnd::CutFound ? std::optional{ cuts.EndCut } : std::nullopt);
    if (endScan != ScanEnd::CutFound)
        return CloseAndDiscard(endScan == ScanEnd::RanOut ? CutSearchOutcome::TooFewEndMarkers : CutSearchOutcome::InputUnreadable,
                               failure);
    cuts.StartCut = 0;
    // The second thread's answer holds only when all its reads went well; else the scan is
    // done here, as if the thread had never run.
    std::optional<ScanEnd> startScan;
    if (apart) {
        if (std::optional<bool> const found = ahead->TakeStartCut(cuts.StartCut))
            startScan = *found ? ScanEnd::CutFound : ScanEnd::RanOut;
    }
    if (!startScan)
        startScan = startCount == 0 ? ScanEnd::CutFound : FindStartCut(fileSize, startCount, cuts.StartCut);
    if (*startScan != ScanEnd::CutFound)
        return CloseAndDiscard(*startScan == ScanEnd::RanOut ? CutSearchOutcome::TooFewStartMarkers : CutSearchOutcome::InputUnreadable,
                               failure);

    platform::CloseBlockFile(SourceFile);
    if (int const error = platform::TakeIoError()) {
        if (failure != nullptr)
            *failure = error;
        return CutSearchOutcome::InputUnreadable;
    }
    return CutSearchOutcome::CutsFound;
}
