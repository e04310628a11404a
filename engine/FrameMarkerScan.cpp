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

void CloseAndDiscard() noexcept
{
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
}

void ReadSourceBlockAt(std::int64_t position) noexcept
{
    platform::SeekTo(SourceFile, position);
    platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
}

// Reads the blocks of a scan in order, each through readAt(position) into block, and takes the
// counts of the blocks help has counted; false when the scan passes the middle first.
template <typename ReadAt>
bool ScanBlocks(ScanDirection direction, unsigned char const* block, std::int64_t fileSize, std::int32_t count,
                std::int64_t& cut, SharedScan* help, ReadAt readAt) noexcept
{
    std::int32_t remaining = count;
    for (std::int64_t index = 0;; ++index) {
        std::int64_t const position = ScanBlockPosition(direction, fileSize, index);
        if (!IsScanBlock(direction, fileSize, position))
            return false;
        if (help != nullptr) {
            // A block holding fewer markers than remain cannot hold the cut.
            if (auto const counted = help->CountedMarkers(index); counted && *counted <= remaining) {
                remaining -= *counted;
                continue;
            }
        }
        if (!readAt(position))
            return false;
        if (auto const offset = FindCutInBlock(block, direction, remaining)) {
            cut = position + static_cast<std::int64_t>(*offset);
            return true;
        }
    }
}

bool FindEndCut(std::int64_t fileSize, std::int32_t endCount, std::int64_t& endCut, SharedScan* help) noexcept
{
    return ScanBlocks(ScanDirection::Backward, BlockBuffer.data(), fileSize, endCount, endCut, help, [](std::int64_t position) {
        ReadSourceBlockAt(position);
        return true;
    });
}

bool FindStartCut(std::int64_t fileSize, std::int32_t startCount, std::int64_t& startCut) noexcept
{
    return ScanBlocks(ScanDirection::Forward, BlockBuffer.data(), fileSize, startCount, startCut, nullptr, [](std::int64_t position) {
        ReadSourceBlockAt(position);
        return true;
    });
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
    bool readFailed = false;
    bool const found = ScanBlocks(ScanDirection::Forward, block, fileSize, startCount, startCut, help, [&](std::int64_t position) {
        platform::ReadBlockAt(input, block, BlockSize, position);
        readFailed = platform::TakeIoError() != 0 || stop.load(std::memory_order_relaxed);
        return !readFailed;
    });
    if (readFailed)
        return StartCutApart::Unsure;
    return found ? StartCutApart::CutFound : StartCutApart::TooFewMarkers;
}

CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount,
                               std::int32_t endCount, CutPoints& cuts, TrimAhead* ahead) noexcept
{
    platform::OpenForReading(SourceFile, fileName);
    if (platform::TakeIoError() != 0) {
        CloseAndDiscard();
        return CutSearchOutcome::InputUnreadable;
    }
    // A size that cannot be read comes back as -1 and so counts as too small.
    std::int64_t const fileSize = platform::FileLength(SourceFile);
    if (fileSize < MinimumInputSize) {
        CloseAndDiscard();
        return CutSearchOutcome::InputTooSmall;
    }

    // On a large input a second thread scans forward meanwhile, and may start copying.
    bool const apart = ahead != nullptr && ahead->Start(SourceFile, fileSize, startCount);

    // The end is always searched first, so with both counts too large only the end is reported.
    cuts.EndCut = fileSize;
    bool const endFound = endCount == 0 || FindEndCut(fileSize, endCount, cuts.EndCut, apart ? ahead->EndScanShare() : nullptr);
    if (apart)
        ahead->SetEndCut(endFound ? std::optional{ cuts.EndCut } : std::nullopt);
    if (!endFound) {
        CloseAndDiscard();
        return CutSearchOutcome::TooFewEndMarkers;
    }
    cuts.StartCut = 0;
    // The second thread's answer holds only when all its reads went well; else the scan is
    // done here, with the block the backward scan left, as if the thread had never run.
    std::optional<bool> startFound = apart ? ahead->TakeStartCut(cuts.StartCut) : std::nullopt;
    if (!startFound)
        startFound = startCount == 0 || FindStartCut(fileSize, startCount, cuts.StartCut);
    if (!*startFound) {
        CloseAndDiscard();
        return CutSearchOutcome::TooFewStartMarkers;
    }

    // The reads are not tested one by one: any error they left, or the closing's, shows here.
    platform::CloseBlockFile(SourceFile);
    if (platform::TakeIoError() != 0)
        return CutSearchOutcome::InputUnreadable;
    return CutSearchOutcome::CutsFound;
}
