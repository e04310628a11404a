#pragma once

#include "engine/AudioTags.h"
#include "platform/BlockFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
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

// Counts the markers of a block laid out like BlockBuffer (BlockSize bytes, then two 0xFF) in scan
// order: forward from offset 0 up to 65533, backward from 65533 down to 1 (a marker at 0 belongs to
// the block below). Each marker takes one from remaining; the one met when remaining is 0 is the
// cut, and its offset is returned. std::nullopt when the block holds no such marker, with
// remaining lowered by the markers seen. Finds exactly what IsFrameMarkerAt at each offset in that
// order would find, only faster.
std::optional<std::size_t> FindCutInBlock(unsigned char const* block, ScanDirection direction,
                                          std::int32_t& remaining) noexcept;

// Which blocks one scan reads, in its order: forward from the start of the bytes counted, backward
// from their end, each stopping a block past their middle. Index 0 is the first block read. The
// bytes counted are the file, [0, its size), or with the tags kept the audio between them.
struct ScanBlocks {
    ScanDirection Direction;
    std::int64_t End;       // the first byte past those counted: the file's size, or where its trailing tags begin
    std::int64_t Begin = 0; // the first byte counted: 0, or where the leading tags end

    // How many blocks the scan reads at most.
    std::int64_t Count() const noexcept;
    // The file position of the index-th block.
    std::int64_t Position(std::int64_t index) const noexcept;
};

// A scan under way: the index of the next block it takes, and the markers left to pass before the cut.
struct ScanState {
    std::int64_t NextBlock = 0;
    std::int32_t Remaining = 0;
};

// Takes the scan's next block, read whole into block (laid out like BlockBuffer): the cut's file
// position when it lies in this block; else std::nullopt, with Remaining lowered by its markers.
std::optional<std::int64_t> TakeBlock(ScanBlocks const& blocks, ScanState& state, unsigned char const* block) noexcept;

// Takes the scan's next block as counted elsewhere (its markers, as FindCutInBlock counts them).
// False, changing nothing, when the block may hold the cut: it must then be read and taken.
bool TakeCountedBlock(ScanState& state, std::int32_t markers) noexcept;

// The markers of a block laid out like BlockBuffer, as a scan in that direction counts them.
std::int32_t CountMarkers(unsigned char const* block, ScanDirection direction) noexcept;

struct CutPoints {
    std::int64_t StartCut = 0;    // the first byte the output keeps
    std::int64_t EndCut = 0;      // the first byte past what the output keeps
    platform::FileIdentity Input; // the file the cuts were found in, as it was then
    AudioTags Counted = {};       // the bytes the markers were counted in: the file, or the audio between its tags
};

enum class CutSearchOutcome {
    CutsFound,          // cuts holds both cut points; they may cross (StartCut > EndCut)
    InputUnreadable,    // the input could not be opened, positioned, read or closed
    InputTooSmall,      // below MinimumInputSize (the bytes counted), or its size could not be read (a folder has none)
    TooFewEndMarkers,   // the backward scan ran past the middle; the start side was not tried
    TooFewStartMarkers, // the forward scan ran past the middle
};

// Finds EndCut at the (endCount + 1)-th marker met going backward from the end of the file and
// StartCut at the (startCount + 1)-th marker going forward from its start, each scan in whole
// blocks, reaching at most a block past the middle. A count of 0 cuts at the file's edge without
// reading. The backward scan sees markers at block offsets 1..65533, the forward scan 0..65533.
// With KeepTags the markers are counted in the audio between the tags alone, as if it were the
// file (the tags are kept whole anyway, and a cover picture holds FF FB by chance as audio does):
// the scans start and end where the tags do, and MinimumInputSize is the audio's smallest size.
// A read that fails or comes up short ends the search as InputUnreadable, never as too few markers;
// so does a stop requested through stop, seen between two blocks, with ECANCELED behind it.
// Both counts are 0 or more and not both 0. SourceFile is closed and no error pending afterwards.
// Sets failure to the error behind InputUnreadable.
CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount, std::int32_t endCount,
                               CutPoints& cuts, int& failure, TagKeeping tags = TagKeeping::DropTags,
                               std::stop_token stop = {}) noexcept;

// How a scan ended.
enum class ScanEnd { CutFound, RanOut, ReadFailed };

// FindCutPoints in its steps, for a trim that runs its scans otherwise. Opens SourceFile and reads
// what file it is into cuts.Input, and the bytes to count in into cuts.Counted: CutsFound when the
// scans may start, else the outcome, with SourceFile closed.
CutSearchOutcome OpenSourceForScan(std::string const& fileName, CutPoints& cuts, int& failure,
                                   TagKeeping tags = TagKeeping::DropTags) noexcept;
// The blocks of a scan of the bytes counted in.
ScanBlocks BlocksOf(ScanDirection direction, AudioTags const& counted) noexcept;
// One scan of SourceFile, read block by block into BlockBuffer. A count of 0 cuts at the edge of
// the bytes counted. ReadFailed leaves the read's error pending, or ECANCELED for a stop requested
// through stop.
ScanEnd ScanSource(ScanBlocks const& blocks, std::int32_t count, std::int64_t& cut,
                   std::stop_token const& stop = {}) noexcept;
// The outcome of scans that ended so (the start scan's counts only after the end scan found its
// cut), closing SourceFile and discarding any error.
CutSearchOutcome CloseSourceAfterScan(ScanEnd endScan, ScanEnd startScan, int& failure) noexcept;
// The rest of FindCutPoints once OpenSourceForScan has opened the input: both scans on this
// thread, the end first, then the close.
CutSearchOutcome ScanAndCloseSource(std::int32_t startCount, std::int32_t endCount, CutPoints& cuts, int& failure,
                                    std::stop_token const& stop = {}) noexcept;

// The lowest EndCut a backward scan of those bytes can find: a trim whose end scan succeeds keeps
// every byte from StartCut up to here.
std::int64_t LowestEndCut(AudioTags const& counted) noexcept;
