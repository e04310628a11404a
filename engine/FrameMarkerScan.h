#pragma once

#include "platform/BlockFile.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Every read of the scan, and every read and write of the block loop of the copy, moves one block.
inline constexpr std::size_t BlockSize = 65536;
// The guard bytes are 0xFF, never a marker's second or third byte, so IsFrameMarkerAt
// needs no bounds test and never finds a marker across the end of a block.
inline constexpr std::size_t GuardBytes = 2;
// 4 blocks and 8 bytes: every block either scan reads then lies wholly inside the file.
inline constexpr std::int64_t MinimumInputSize = 4 * static_cast<std::int64_t>(BlockSize) + 8;

// The one block buffer of the program, shared by the scan and the copy, which never overlap.
extern std::array<unsigned char, BlockSize + GuardBytes> BlockBuffer;
// The input while the scan or the copy has it open; closed at every other time.
extern platform::BlockFile SourceFile;

// Fills the whole buffer, guard bytes included, with 0xFF. Must run once before the first scan.
void PrepareBlockBuffer() noexcept;

// Whether BlockBuffer holds a frame marker (FF FB, then any byte but FF) at offset 0..65535.
// At 65534 and 65535 the test reaches the guard bytes and never succeeds.
bool IsFrameMarkerAt(std::size_t offset) noexcept;

enum class ScanDirection { Forward, Backward };

// Counts the markers of the block in BlockBuffer in scan order: forward from offset 0 up to 65533,
// backward from 65533 down to 1 (a marker at 0 belongs to the block below). Each marker takes one
// from remaining; the one met when remaining is 0 is the cut, and its offset is returned.
// std::nullopt when the block holds no such marker, with remaining lowered by the markers seen.
// Finds exactly what IsFrameMarkerAt at each offset in that order would find, only faster.
std::optional<std::size_t> FindCutInBlock(ScanDirection direction, std::int32_t& remaining) noexcept;

// The same search in any block laid out like BlockBuffer: BlockSize bytes, then two 0xFF.
std::optional<std::size_t> FindCutInBlock(unsigned char const* block, ScanDirection direction,
                                          std::int32_t& remaining) noexcept;

struct CutPoints {
    std::int64_t StartCut = 0;    // the first byte the output keeps
    std::int64_t EndCut = 0;      // the first byte past what the output keeps
    platform::FileIdentity Input; // the file the cuts were found in, as it was then
};

enum class CutSearchOutcome {
    CutsFound,          // cuts holds both cut points; they may cross (StartCut > EndCut)
    InputUnreadable,    // the input could not be opened, positioned, read or closed
    InputTooSmall,      // below MinimumInputSize, or its size could not be read (a folder has none)
    TooFewEndMarkers,   // the backward scan ran past the middle; the start side was not tried
    TooFewStartMarkers, // the forward scan ran past the middle
};

// Finds EndCut at the (endCount + 1)-th marker met going backward from the end of the file and
// StartCut at the (startCount + 1)-th marker going forward from its start, each scan in whole
// blocks, reaching at most a block past the middle. A count of 0 cuts at the file's edge without
// reading. The backward scan sees markers at block offsets 1..65533, the forward scan 0..65533.
// A read that fails or comes up short ends the search as InputUnreadable, never as too few markers.
// Both counts are 0 or more and not both 0. SourceFile is closed and no error pending afterwards.
// With ahead, a large input's forward scan runs on a second thread, which may also copy the
// output ahead (see TrimAhead); the outcome and the cuts stay the same in every case.
// With failure, sets it to the error behind InputUnreadable.
class TrimAhead;
CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount, std::int32_t endCount,
                               CutPoints& cuts, TrimAhead* ahead = nullptr, int* failure = nullptr) noexcept;

// The lowest EndCut a backward scan of a file of that size can find: a trim whose end scan
// succeeds keeps every byte from StartCut up to here.
std::int64_t LowestEndCut(std::int64_t fileSize) noexcept;

enum class StartCutApart {
    CutFound,
    TooFewMarkers,
    Unsure, // a read failed or came up short, or stop was set: FindCutPoints scans again itself
};

// The position of the block a scan reads index-th (from 0), and whether the scan reads a block
// there or has stopped before it.
std::int64_t ScanBlockPosition(ScanDirection direction, std::int64_t fileSize, std::int64_t index) noexcept;
bool IsScanBlock(ScanDirection direction, std::int64_t fileSize, std::int64_t position) noexcept;

class SharedScan;
// FindCutPoints' forward scan for another thread: the same blocks, read at their positions
// through input into block (laid out like BlockBuffer), which the scan of the job never touches.
// Stops early, Unsure, once stop is set. Takes the counts of help, if any. No error stays pending.
StartCutApart FindStartCutApart(platform::BlockFile& input, unsigned char* block, std::int64_t fileSize,
                                std::int32_t startCount, std::atomic<bool> const& stop, std::int64_t& startCut,
                                SharedScan* help = nullptr) noexcept;
