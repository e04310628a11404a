#pragma once

#include "engine/FrameMarkerScan.h"
#include "platform/BlockFile.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// One scan's blocks shared by two threads. The owner scans in order, as ever. A helper with
// nothing else to do counts the markers of the blocks the owner has not reached, from the last
// block of the scan down, until the two meet; the owner takes those counts instead of reading the
// blocks again, except a block that holds its cut, which it reads and searches itself. The cut
// and the outcome stay the same; the counted blocks are only read by the other thread.
class SharedScan {
public:
    // For the owner, at each block in order (index from 0 in scan order): the markers the block
    // holds as FindCutInBlock counts them, when the helper read and counted it; else nullopt.
    std::optional<std::int32_t> CountedMarkers(std::int64_t index) noexcept;
    // The owner's scan is over: a helper stops before its next block.
    void End() noexcept;
    // For the helper: counts blocks of the owner's scan, read through input into block, until End,
    // a failed read, or the owner's block. Returns at once when the owner has little left.
    void Help(platform::BlockFile& input, unsigned char* block, ScanDirection direction, std::int64_t fileSize) noexcept;

private:
    std::atomic<std::int64_t> OwnerIndex{ 0 };
    std::atomic<bool> Stopping{ false };
    std::atomic<bool> Helping{ false };
    std::atomic<std::int64_t> LowestCounted{ std::numeric_limits<std::int64_t>::max() };
    std::int64_t FirstShared = 0;      // the index of Counts[0]
    std::vector<std::uint16_t> Counts; // a block holds at most 21,845 markers
};
