#include "engine/TrimAhead.h"

#include "platform/RangeCopy.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Between two looks at how far the copy may go; small next to the output, large next to a call.
constexpr std::int64_t CopyPiece = std::int64_t{ 32 } << 20;

} // namespace

TrimAhead::TrimAhead(std::string outputName) : OutputName(std::move(outputName)) {}

// Unnamed, the copy vanishes with its descriptor when the members are destroyed.
TrimAhead::~TrimAhead()
{
    Stop();
}

void TrimAhead::Stop() noexcept
{
    StartShare.End();
    EndShare.End();
    {
        std::lock_guard const guard(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    if (Helper.joinable())
        Helper.join();
}

bool TrimAhead::Start(platform::BlockFile const& input, std::int64_t fileSize, std::int32_t startCount) noexcept
{
    if (fileSize < TwoCoreMinimumSize || Helper.joinable())
        return false;
    int const callersError = platform::TakeIoError();
    platform::OpenSecondHandle(input, Input);
    // Only into a free name: an existing output is rewritten in place by WriteTrimmedCopy, and must
    // stay as it is should the scan fail.
    if (Input.IsOpen() && !OutputName.empty() && platform::NameIsFree(OutputName))
        platform::CreateUnnamedBeside(Output, OutputName);
    platform::TakeIoError(); // without a handle nothing starts; without the unnamed file, no copy
    if (callersError != 0)
        platform::RecordIoError(callersError);
    if (!Input.IsOpen())
        return false;
    try {
        Block.assign(BlockSize + GuardBytes, 0xFF);
        SharedBlock.assign(BlockSize + GuardBytes, 0xFF);
        FileSize = fileSize;
        StartCount = startCount;
        Helper = std::thread(&TrimAhead::Run, this);
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

void TrimAhead::SetEndCut(std::optional<std::int64_t> endCut) noexcept
{
    EndShare.End();
    {
        std::lock_guard const guard(Lock);
        EndScanEnded = true;
        EndCut = endCut;
    }
    Changed.notify_all();
}

std::optional<bool> TrimAhead::TakeStartCut(std::int64_t& startCut) noexcept
{
    // The end scan's errors stay pending for FindCutPoints; the shared reads have their own.
    int const callersError = platform::TakeIoError();
    if (StartCount != 0)
        StartShare.Help(Input, SharedBlock.data(), ScanDirection::Forward, FileSize);
    platform::TakeIoError();
    if (callersError != 0)
        platform::RecordIoError(callersError);
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return ForwardResult.has_value(); });
    if (*ForwardResult == StartCutApart::Unsure)
        return std::nullopt;
    startCut = StartCut;
    return *ForwardResult == StartCutApart::CutFound;
}

std::optional<CopyOutcome> TrimAhead::FinishCopy(CutPoints const& cuts) noexcept
{
    if (!Helper.joinable())
        return std::nullopt;
    Helper.join(); // the copy has its limit: FindCutPoints gave the end cut
    bool const complete = CopyComplete && StartCut == cuts.StartCut && EndCut == cuts.EndCut;
    // EEXIST when a file appeared at the name meanwhile: WriteTrimmedCopy then replaces it.
    if (complete)
        platform::GiveName(Output, OutputName);
    if (!complete || platform::TakeIoError() != 0) {
        // The unnamed copy vanishes now rather than hold its disk space through the other copy.
        platform::CloseBlockFile(Output);
        platform::TakeIoError();
        return std::nullopt;
    }
    platform::CloseBlockFile(Output);
    platform::CloseBlockFile(Input);
    if (platform::TakeIoError() != 0)
        return CopyOutcome::CopyFinishFailed;
    return CopyOutcome::CopyDone;
}

void TrimAhead::Run() noexcept
{
    std::int64_t startCut = 0;
    StartCutApart const found = StartCount == 0
        ? StartCutApart::CutFound
        : FindStartCutApart(Input, Block.data(), FileSize, StartCount, Stopping, startCut, &StartShare);
    StartShare.End();
    {
        std::lock_guard const guard(Lock);
        ForwardResult = found;
        StartCut = startCut;
    }
    Changed.notify_all();
    if (found == StartCutApart::CutFound && Output.IsOpen())
        CopyAhead(startCut);
    else
        EndShare.Help(Input, Block.data(), ScanDirection::Backward, FileSize);
    platform::TakeIoError(); // this thread's errors end here: CopyComplete tells the outcome
}

void TrimAhead::CopyAhead(std::int64_t startCut) noexcept
{
    std::int64_t const lowestEndCut = LowestEndCut(FileSize);
    std::int64_t position = startCut;
    for (;;) {
        std::int64_t limit = 0;
        {
            std::unique_lock lock(Lock);
            Changed.wait(lock, [&] { return Stopping || EndScanEnded || position < lowestEndCut; });
            if (Stopping || (EndScanEnded && !EndCut))
                return;
            limit = EndScanEnded ? *EndCut : lowestEndCut;
            if (EndScanEnded && position >= limit) {
                // Crossing cut points never get here with anything copied, nor a copy past EndCut.
                CopyComplete = position == limit;
                return;
            }
        }
        std::int64_t copied = 0;
        std::int64_t const piece = std::min(limit - position, CopyPiece);
        platform::RangeCopyOutcome const outcome =
            platform::CopyWithoutBuffer(Input, position, Output, position - startCut, piece, copied);
        position += copied;
        if (outcome != platform::RangeCopyOutcome::Copied)
            return;
    }
}
