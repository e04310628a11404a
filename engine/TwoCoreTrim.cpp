#include "engine/TwoCoreTrim.h"

#include "platform/OutputFile.h"
#include "platform/RangeCopy.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

TwoCoreTrim::TwoCoreTrim(OutputTarget output, TrimTuning const& tuning, CopyWatch watch)
    : Output(std::move(output)), Tuning(tuning), Watch(std::move(watch))
{
}

TwoCoreTrim::~TwoCoreTrim()
{
    // A relay running on the thread that requested the stop is waited for here.
    StopRelay.reset();
    Second.request_stop();
    if (Second.joinable())
        Second.join();
    if (Copying)
        platform::DiscardNewFile(TrimmedFile);
}

// The calling thread: opens the input, starts the second thread, searches the end, then helps the
// second thread's start scan and waits for it.
CutSearchOutcome TwoCoreTrim::FindCutPoints(std::string const& fileName, std::int32_t startCount, std::int32_t endCount,
                                            CutPoints& cuts, int& failure, TagKeeping tags) noexcept
{
    CutSearchOutcome const opened = OpenSourceForScan(fileName, cuts, failure, tags);
    if (opened != CutSearchOutcome::CutsFound)
        return opened;
    Input = cuts.Input;
    Counted = cuts.Counted;
    if (!StartSecondThread(startCount))
        return ScanAndCloseSource(startCount, endCount, cuts, failure, Watch.Stop);

    // The end is always searched first, so with both counts too large only the end is reported.
    ScanEnd const endScan = ScanWithCounts(ScanDirection::Backward, SourceFile, BlockBuffer.data(), endCount, EndCounts,
                                           cuts.EndCut, Watch.Stop);
    {
        std::lock_guard const guard(Lock);
        EndScan = endScan;
        EndCut = cuts.EndCut;
    }
    Changed.notify_all();
    EndScanOver.request_stop();
    if (endScan != ScanEnd::CutFound)
        return CloseSourceAfterScan(endScan, ScanEnd::CutFound, failure);

    // The start scan's own reads are the second thread's; this one counts its blocks meanwhile.
    CountOthersBlocks(ScanDirection::Forward, SourceFile, BlockBuffer.data(), StartCounts, Watch.Stop);
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return StartScan.has_value(); });
    cuts.StartCut = StartCut;
    if (*StartScan == ScanEnd::ReadFailed)
        platform::RecordIoError(StartFailure);
    return CloseSourceAfterScan(endScan, *StartScan, failure);
}

CopyOutcome TwoCoreTrim::WriteTrimmedCopy(std::string const& inputName, CutPoints const& cuts, int& failure) noexcept
{
    if (Second.joinable())
        Second.join(); // the copy ahead has its end: the end cut is known
    bool const copying = std::exchange(Copying, false);
    if (copying && StopSeen(Watch.Stop))
        return GiveUpCopy(SecondInput, failure);
    if (copying && Copy == CopyState::Complete && StartCut == cuts.StartCut && EndCut == cuts.EndCut)
        return NameTrimmedFile(SecondInput, Input, Output, failure);
    if (copying && Copy == CopyState::Failed) {
        platform::RecordIoError(CopyFailure);
        return GiveUpCopy(SecondInput, failure);
    }
    // No copy ahead: the one-thread copy does it all, and says what stands in its way.
    if (copying)
        platform::DiscardNewFile(TrimmedFile);
    platform::CloseBlockFile(SecondInput);
    platform::TakeIoError();
    if (Watch.Written != nullptr)
        Watch.Written->store(0, std::memory_order_relaxed);
    return ::WriteTrimmedCopy(inputName, Output, cuts, failure, Tuning, Watch);
}

bool TwoCoreTrim::StartSecondThread(std::int32_t startCount) noexcept
{
    if (Counted.AudioEnd - Counted.AudioBegin < Tuning.TwoCoreMinimumSize || !Tuning.HasSpareCore())
        return false;
    platform::OpenSecondHandle(SourceFile, SecondInput);
    if (platform::TakeIoError() != 0)
        return false;
    // Made where WriteTrimmedCopy would make it; where it cannot be, that copy says why.
    if (Tuning.CopyAhead && !Output.FileName.empty()) {
        Copying = BeginOutput(Output, Input);
        platform::TakeIoError();
    }
    StartCount = startCount;
    try {
        SecondBlock.assign(BlockSize + GuardBytes, 0xFF);
        Second = std::jthread([this](std::stop_token stop) { RunSecondThread(std::move(stop)); });
        StopRelay.emplace(Watch.Stop, [second = Second.get_stop_source()]() mutable { second.request_stop(); });
    } catch (std::exception const&) {
        if (std::exchange(Copying, false))
            platform::DiscardNewFile(TrimmedFile);
        platform::CloseBlockFile(SecondInput);
        platform::TakeIoError();
        return false;
    }
    return true;
}

// The second thread: searches the start, then copies ahead, or else helps the end scan.
void TwoCoreTrim::RunSecondThread(std::stop_token stop) noexcept
{
    std::int64_t startCut = 0;
    ScanEnd const startScan =
        ScanWithCounts(ScanDirection::Forward, SecondInput, SecondBlock.data(), StartCount, StartCounts, startCut, stop);
    {
        std::lock_guard const guard(Lock);
        StartScan = startScan;
        StartCut = startCut;
        StartFailure = platform::TakeIoError();
    }
    Changed.notify_all();
    if (startScan == ScanEnd::CutFound && Copying)
        CopyAhead(startCut, stop);
    else
        CountOthersBlocks(ScanDirection::Backward, SecondInput, SecondBlock.data(), EndCounts, stop);
    platform::TakeIoError(); // this thread's errors end here: Copy and CopyFailure tell them
}

void TwoCoreTrim::CopyAhead(std::int64_t startCut, std::stop_token const& stop) noexcept
{
    std::int64_t position = startCut;
    // Copies up to end, counting on position; false when the copy must end here.
    auto const copyUpTo = [&](std::int64_t end, platform::SpareCore spare, std::stop_token const& until) {
        std::int64_t copied = 0;
        platform::RangeCopyOutcome const outcome =
            platform::CopyRange(SecondInput, position, TrimmedFile.File, position - startCut, end - position, copied,
                                std::span(SecondBlock.data(), BlockSize), spare, Tuning.Copy,
                                platform::CopyWatch{ until, Watch.Written });
        position += copied;
        if (outcome == platform::RangeCopyOutcome::Copied || outcome == platform::RangeCopyOutcome::Stopped)
            return !stop.stop_requested();
        std::lock_guard const guard(Lock);
        Copy = CopyState::Failed;
        CopyFailure = platform::TakeIoError();
        return false;
    };

    // While the end is searched, up to the lowest end cut it can find, on this core alone: the
    // other is scanning. Once that scan is over, the rest may read ahead on the core it frees.
    std::int64_t const lowestEndCut = LowestEndCut(Counted);
    if (position < lowestEndCut) {
        std::stop_callback const relay(stop, [this] { EndScanOver.request_stop(); });
        if (!copyUpTo(lowestEndCut, platform::SpareCore::No, EndScanOver.get_token()))
            return;
    }
    // Should the end scan still run, this thread counts its blocks until it is over.
    CountOthersBlocks(ScanDirection::Backward, SecondInput, SecondBlock.data(), EndCounts, stop);
    std::int64_t endCut = 0;
    {
        std::unique_lock lock(Lock);
        if (!Changed.wait(lock, stop, [this] { return EndScan.has_value(); }) || *EndScan != ScanEnd::CutFound)
            return;
        endCut = EndCut;
    }
    // Crossing cut points: nothing was copied, and the one-thread copy tells the outcome.
    if (position > endCut)
        return;
    if (!copyUpTo(endCut, Tuning.HasSpareCore() ? platform::SpareCore::Yes : platform::SpareCore::No, stop))
        return;
    std::lock_guard const guard(Lock);
    Copy = position == endCut ? CopyState::Complete : CopyState::None;
}

ScanEnd TwoCoreTrim::ScanWithCounts(ScanDirection direction, platform::BlockFile& file, unsigned char* block,
                                    std::int32_t count, CountedBlocks& counted, std::int64_t& cut,
                                    std::stop_token const& stop) noexcept
{
    ScanBlocks const blocks = BlocksOf(direction, Counted);
    if (count == 0) {
        counted.OwnerBlock.store(CountedBlocks::None, std::memory_order_relaxed);
        return ScanSource(blocks, 0, cut);
    }
    ScanState state{ 0, count };
    ScanEnd end = ScanEnd::RanOut;
    while (state.NextBlock < blocks.Count()) {
        // Stopped: the trim ends, or nobody waits for this scan any more.
        if (StopSeen(stop)) {
            end = ScanEnd::ReadFailed;
            break;
        }
        counted.OwnerBlock.store(state.NextBlock, std::memory_order_relaxed);
        if (state.NextBlock >= counted.LowestCounted.load(std::memory_order_acquire) &&
            TakeCountedBlock(state, counted.Counts[static_cast<std::size_t>(state.NextBlock - counted.First)]))
            continue;
        platform::ReadBlockAt(file, block, BlockSize, blocks.Position(state.NextBlock));
        if (platform::IoErrorPending()) {
            end = ScanEnd::ReadFailed;
            break;
        }
        if (std::optional<std::int64_t> const found = TakeBlock(blocks, state, block)) {
            cut = *found;
            end = ScanEnd::CutFound;
            break;
        }
    }
    counted.OwnerBlock.store(CountedBlocks::None, std::memory_order_relaxed);
    return end;
}

void TwoCoreTrim::CountOthersBlocks(ScanDirection direction, platform::BlockFile& file, unsigned char* block,
                                    CountedBlocks& counted, std::stop_token const& stop) noexcept
{
    ScanBlocks const blocks = BlocksOf(direction, Counted);
    std::int64_t const owner = counted.OwnerBlock.load(std::memory_order_relaxed);
    if (owner == CountedBlocks::None || blocks.Count() - owner < Tuning.MinimumSharedBlocks)
        return;
    counted.First = std::max(owner, blocks.Count() - Tuning.MaximumSharedBlocks);
    try {
        counted.Counts.resize(static_cast<std::size_t>(blocks.Count() - counted.First));
    } catch (std::exception const&) {
        return;
    }
    // Down from the last block, so that the two meet wherever the owner has got to.
    for (std::int64_t index = blocks.Count() - 1; index >= counted.First; --index) {
        if (stop.stop_requested() || index <= counted.OwnerBlock.load(std::memory_order_relaxed))
            break;
        platform::ReadBlockAt(file, block, BlockSize, blocks.Position(index));
        if (platform::TakeIoError() != 0)
            break;
        counted.Counts[static_cast<std::size_t>(index - counted.First)] = static_cast<std::uint16_t>(CountMarkers(block, direction));
        counted.LowestCounted.store(index, std::memory_order_release);
    }
}
