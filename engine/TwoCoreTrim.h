#pragma once

#include "engine/FrameMarkerScan.h"
#include "engine/TrimTuning.h"
#include "engine/TrimmedCopy.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The trim of a large input on two cores: FindCutPoints then WriteTrimmedCopy, with the same
// outcomes, cut points, output bytes and files left on disk, only sooner. While the calling thread
// scans backward for EndCut, a second thread scans forward for StartCut, then copies the output
// ahead into TrimmedFile: up to the lowest end cut the backward scan can find while that scan runs,
// on its own core, then up to EndCut, with a core to spare for reading ahead. A thread whose own part
// is over counts the markers of the other's scan from its far end down, and the other takes those
// counts instead of reading the blocks again. Below TwoCoreMinimumSize, on one core, or when no
// second thread can be had, it is exactly FindCutPoints then WriteTrimmedCopy.
//
// Everything here that runs on two threads is in TwoCoreTrim.cpp; the scan and the copy it calls
// know of no thread. Whatever goes wrong on the second thread ends as it would on one: a failed
// read or write gives the outcome the one-thread trim gives, and an output is never named before
// it holds exactly input[StartCut, EndCut).
//
// watch is heeded by both threads: a stop ends the scans between two blocks and the copy between
// two pieces, as the one-thread trim ends them, and the copy ahead counts its bytes in Written too.
class TwoCoreTrim {
public:
    TwoCoreTrim(OutputTarget output, TrimTuning const& tuning, CopyWatch watch = {});
    TwoCoreTrim(TwoCoreTrim const&) = delete;
    TwoCoreTrim& operator=(TwoCoreTrim const&) = delete;
    // Stops the second thread and waits for it; a copy never named vanishes.
    ~TwoCoreTrim();

    // FindCutPoints' contract.
    CutSearchOutcome FindCutPoints(std::string const& fileName, std::int32_t startCount, std::int32_t endCount,
                                   CutPoints& cuts, int& failure, TagKeeping tags = TagKeeping::DropTags) noexcept;
    // WriteTrimmedCopy's contract, to the output given at construction, for the cuts that
    // FindCutPoints found.
    CopyOutcome WriteTrimmedCopy(std::string const& inputName, CutPoints const& cuts, int& failure) noexcept;

private:
    // The markers of one scan's blocks, counted by the thread that does not own the scan.
    struct CountedBlocks {
        static constexpr std::int64_t None = std::numeric_limits<std::int64_t>::max();
        std::atomic<std::int64_t> OwnerBlock{ 0 };       // the owner's next block; None once its scan is over
        std::atomic<std::int64_t> LowestCounted{ None }; // Counts holds the blocks from here up
        std::int64_t First = 0;                          // the block of Counts[0]
        std::vector<std::uint16_t> Counts;               // a block holds at most 21,845 markers
    };

    enum class CopyState {
        None,     // no copy ahead: no new file, the start scan failed, a stop, or crossing cuts
        Complete, // TrimmedFile holds exactly input[StartCut, EndCut)
        Failed,   // a read or write failed: CopyFailure
    };

    bool StartSecondThread(std::int32_t startCount) noexcept;
    void RunSecondThread(std::stop_token stop) noexcept;
    void CopyAhead(std::int64_t startCut, std::stop_token const& stop) noexcept;
    ScanEnd ScanWithCounts(ScanDirection direction, platform::BlockFile& file, unsigned char* block, std::int32_t count,
                           CountedBlocks& counted, std::int64_t& cut, std::stop_token const& stop) noexcept;
    void CountOthersBlocks(ScanDirection direction, platform::BlockFile& file, unsigned char* block, CountedBlocks& counted,
                           std::stop_token const& stop) noexcept;

    OutputTarget Output;
    TrimTuning Tuning;
    CopyWatch Watch;
    platform::FileIdentity Input;   // the input as the scan found it
    AudioTags Counted;              // the bytes the markers are counted in
    std::int32_t StartCount = 0;
    platform::BlockFile SecondInput; // the second thread's own handle of the input
    std::vector<unsigned char> SecondBlock; // the second thread's block, laid out like BlockBuffer
    bool Copying = false;           // TrimmedFile is open for the copy ahead
    CountedBlocks StartCounts;      // the forward scan's blocks, counted by the calling thread
    CountedBlocks EndCounts;        // the backward scan's blocks, counted by the second thread
    // Requested when the end scan is over: the copy ahead may then take a core to read ahead.
    std::stop_source EndScanOver;

    std::mutex Lock; // guards what follows
    std::condition_variable_any Changed;
    std::optional<ScanEnd> StartScan;
    std::int64_t StartCut = 0;
    int StartFailure = 0;
    std::optional<ScanEnd> EndScan;
    std::int64_t EndCut = 0;
    CopyState Copy = CopyState::None;
    int CopyFailure = 0;

    std::jthread Second; // last but one, so that it is stopped and joined before the rest goes
    // Hands a stop of the whole trim on to the second thread, from whichever thread requests it.
    std::optional<std::stop_callback<std::function<void()>>> StopRelay;
};
