#pragma once

#include "engine/FrameMarkerScan.h"
#include "engine/SharedScan.h"
#include "engine/TrimmedCopy.h"
#include "platform/BlockFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Below this size a trim takes a few milliseconds on one core, and a second thread gains nothing.
inline constexpr std::int64_t TwoCoreMinimumSize = std::int64_t{ 16 } << 20;

// The second core's share of the trim of a large input. While FindCutPoints scans backward for
// EndCut, a thread scans forward for StartCut, then copies the output from StartCut as far as
// the end cut allows: up to LowestEndCut while the end scan runs, then up to EndCut. The copy
// goes to TrimmedFile, without a name, which gets the output's name only once it holds exactly
// input[StartCut, EndCut). A thread whose own part is over while the other's scan goes on shares
// that scan (SharedScan).
//
// Whatever goes wrong here (a read, a write, no thread) leaves no trace: the unnamed file
// vanishes, and the one-core scan or copy does the work as if this had not run.
class TrimAhead {
public:
    // An empty outputName: the forward scan only.
    explicit TrimAhead(std::string outputName = {});
    TrimAhead(TrimAhead const&) = delete;
    TrimAhead& operator=(TrimAhead const&) = delete;
    // Stops the thread and waits for it; a copy not named by FinishCopy vanishes.
    ~TrimAhead();

    // For FindCutPoints, with its input open: starts the thread when the input is large enough.
    // False when nothing was started. Leaves the caller's pending error as it was.
    bool Start(platform::BlockFile const& input, platform::FileIdentity const& identity, std::int32_t startCount) noexcept;
    // For FindCutPoints' end scan: the counts the thread adds once its own part is over.
    SharedScan* EndScanShare() noexcept { return &EndShare; }
    // For FindCutPoints: the end scan's cut, or nullopt when it found none.
    void SetEndCut(std::optional<std::int64_t> endCut) noexcept;
    // For FindCutPoints: shares the forward scan, then waits for it. Whether it found the cut
    // (then in startCut), or nullopt when its reads did not all go well.
    std::optional<bool> TakeStartCut(std::int64_t& startCut) noexcept;

    // Once FindCutPoints found cuts: waits for the copy and, when it holds exactly that range,
    // names it as WriteTrimmedCopy would (NameTrimmedFile) and gives that outcome. nullopt when
    // the copy ahead did not end with that range: nothing has changed at the name, and
    // WriteTrimmedCopy is to do the copy.
    std::optional<CopyOutcome> FinishCopy(CutPoints const& cuts, int* failure = nullptr) noexcept;

private:
    void Run() noexcept;
    void CopyAhead(std::int64_t startCut) noexcept;
    void Stop() noexcept;

    std::string OutputName;
    platform::BlockFile Input; // the thread's own handle of the input
    platform::FileIdentity Identity;
    bool Copying = false; // TrimmedFile is open for the copy ahead
    std::vector<unsigned char> Block;       // the thread's
    std::vector<unsigned char> SharedBlock; // the caller's, for sharing the forward scan
    std::int64_t FileSize = 0;
    std::int32_t StartCount = 0;
    SharedScan StartShare;
    SharedScan EndShare;
    std::atomic<bool> Stopping{ false };
    std::thread Helper;

    std::mutex Lock; // guards what follows
    std::condition_variable Changed;
    std::optional<StartCutApart> ForwardResult;
    std::int64_t StartCut = 0;
    bool EndScanEnded = false;
    std::optional<std::int64_t> EndCut;
    bool CopyComplete = false; // the thread copied exactly input[StartCut, EndCut)
};
