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

// A copy never named vanishes.
TrimAhead::~TrimAhead()
{
    Stop();
    if (Copying)
        platform::DiscardNewFile(TrimmedFile);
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

bool TrimAhead::Start(platform::BlockFile const& input, platform::FileIdentity const& identity, std::int32_t startCount) noexcept
{
    std::int64_t const fileSize = identity.Size;
    if (fileSize < TwoCoreMinimumSize || Helper.joinable())
        return false;
    int const callersError = platform::TakeIoError();
    platform::OpenSecondHandle(input, Input);
    // Nothing is made where WriteTrimmedCopy would refuse the name: it then says why.
    if (Input.IsOpen() && !OutputName.empty()) {
        platform::CheckReplaceable(OutputName, identity);
        if (platform::TakeIoError() == 0)
            platform::CreateNewFileBeside(TrimmedFile, OutputName, identity.Permissions);
        Copying = TrimmedFile.IsOpen();
    }
    Identity = identity;
    platform::TakeIoError(); // without a handle nothing starts; without the new file, no copy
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

std::optional<CopyOutcome> TrimAhead::FinishCopy(CutPoints const& cuts, int* failure) noexcept
{
    if (!Helper.joinable())
        return std::nullopt;
    Helper.join(); // the copy has its limit: FindCutPoints gave the end cut
    bool const complete = Copying && CopyComplete && StartCut == cuts.StartCut && EndCut == cuts.EndCut;
    Copying = false;
    if (!complete) {
        // The unnamed copy vanishes now rather than hold its disk space through the other copy.
        platform::DiscardNewFile(TrimmedFile);
        return std::nullopt;
    }
    return NameTrimmedFile(Input, Identity, OutputName, failure);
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
    if (found == StartCutApart::CutFound && Copying)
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
            platform::CopyWithoutBuffer(Input, position, TrimmedFile.File, position - startCut, piece, copied);
        position += copied;
        if (outcome != platform::RangeCopyOutcome::Copied)
            return;
    }
}
