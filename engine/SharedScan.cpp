#include "engine/SharedScan.h"

#include <algorithm>
#include <limits>

namespace {

// Sharing fewer blocks than this saves less than waking the helper costs.
constexpr std::int64_t MinimumSharedBlocks = 64;
// 2 MiB of counts at most, for 64 GiB of blocks; the owner reads any below them itself.
constexpr std::int64_t MaximumSharedBlocks = std::int64_t{ 1 } << 20;

std::int64_t BlocksOfScan(ScanDirection direction, std::int64_t fileSize) noexcept
{
    std::int64_t blocks = 0;
    while (IsScanBlock(direction, fileSize, ScanBlockPosition(direction, fileSize, blocks)))
        ++blocks;
    return blocks;
}

} // namespace

std::optional<std::int32_t> SharedScan::CountedMarkers(std::int64_t index) noexcept
{
    OwnerIndex.store(index, std::memory_order_relaxed);
    if (index < LowestCounted.load(std::memory_order_acquire))
        return std::nullopt;
    return Counts[static_cast<std::size_t>(index - FirstShared)];
}

void SharedScan::End() noexcept
{
    Stopping.store(true, std::memory_order_release);
}

void SharedScan::Help(platform::BlockFile& input, unsigned char* block, ScanDirection direction,
                      std::int64_t fileSize) noexcept
{
    if (Stopping.load(std::memory_order_acquire) || Helping.exchange(true))
        return;
    std::int64_t const blocks = BlocksOfScan(direction, fileSize);
    std::int64_t const owner = OwnerIndex.load(std::memory_order_relaxed);
    if (blocks - owner < MinimumSharedBlocks)
        return;
    FirstShared = std::max(owner, blocks - MaximumSharedBlocks);
    try {
        Counts.resize(static_cast<std::size_t>(blocks - FirstShared));
    } catch (std::exception const&) {
        return;
    }
    // Down from the last block, so that the two meet wherever the owner has got to.
    for (std::int64_t index = blocks - 1; index >= FirstShared; --index) {
        if (Stopping.load(std::memory_order_acquire) || index <= OwnerIndex.load(std::memory_order_relaxed))
            break;
        platform::ReadBlockAt(input, block, BlockSize, ScanBlockPosition(direction, fileSize, index));
        if (platform::TakeIoError() != 0)
            break;
        std::int32_t remaining = std::numeric_limits<std::int32_t>::max();
        FindCutInBlock(block, direction, remaining);
        Counts[static_cast<std::size_t>(index - FirstShared)] =
            static_cast<std::uint16_t>(std::numeric_limits<std::int32_t>::max() - remaining);
        LowestCounted.store(index, std::memory_order_release);
    }
}
