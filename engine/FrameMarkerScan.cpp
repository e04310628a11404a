#include "engine/FrameMarkerScan.h"

#include <cstring>

std::array<unsigned char, BlockSize + GuardBytes> BlockBuffer;
platform::BlockFile SourceFile;

namespace {

constexpr std::uint16_t MarkerWord = 0xFBFF; // FF FB read as a little-endian word
constexpr std::int64_t Block = static_cast<std::int64_t>(BlockSize);

void CloseAndDiscard() noexcept
{
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
}

void ReadBlockAt(std::int64_t position) noexcept
{
    platform::SeekTo(SourceFile, position);
    platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
}

// Counts markers from the block's top down; false when the scan reaches the middle first.
bool FindEndCut(std::int64_t fileSize, std::int32_t endCount, std::int64_t& endCut) noexcept
{
    std::int64_t const halfSize = fileSize / 2;
    std::int32_t remaining = endCount;
    for (std::int64_t position = fileSize - Block; position > halfSize - (Block - 1); position -= Block) {
        ReadBlockAt(position);
        // Offset 0 is left out: a marker there belongs to the block below.
        for (std::size_t offset = BlockSize - 2; offset >= 1; --offset) {
            if (!IsFrameMarkerAt(offset))
                continue;
            if (remaining == 0) {
                endCut = position + static_cast<std::int64_t>(offset);
                return true;
            }
            --remaining;
        }
    }
    return false;
}

bool FindStartCut(std::int64_t fileSize, std::int32_t startCount, std::int64_t& startCut) noexcept
{
    std::int64_t const halfSize = fileSize / 2;
    std::int32_t remaining = startCount;
    for (std::int64_t position = 0; position < halfSize + (Block - 1); position += Block) {
        ReadBlockAt(position);
        for (std::size_t offset = 0; offset < BlockSize; ++offset) {
            if (!IsFrameMarkerAt(offset))
                continue;
            if (remaining == 0) {
                startCut = position + static_cast<std::int64_t>(offset);
                return true;
            }
            --remaining;
        }
    }
    return false;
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

CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount,
                               std::int32_t endCount, CutPoints& cuts) noexcept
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

    // The end is always searched first, so with both counts too large only the end is reported.
    cuts.EndCut = fileSize;
    if (endCount != 0 && !FindEndCut(fileSize, endCount, cuts.EndCut)) {
        CloseAndDiscard();
        return CutSearchOutcome::TooFewEndMarkers;
    }
    cuts.StartCut = 0;
    if (startCount != 0 && !FindStartCut(fileSize, startCount, cuts.StartCut)) {
        CloseAndDiscard();
        return CutSearchOutcome::TooFewStartMarkers;
    }

    // The reads are not tested one by one: any error they left, or the closing's, shows here.
    platform::CloseBlockFile(SourceFile);
    if (platform::TakeIoError() != 0)
        return CutSearchOutcome::InputUnreadable;
    return CutSearchOutcome::CutsFound;
}
