#include "engine/TrimmedCopy.h"

#include "engine/FrameMarkerScan.h"
#include "platform/RangeCopy.h"

#include <algorithm>

platform::BlockFile TrimmedFile;

namespace {

using platform::RangeCopyOutcome;

CopyOutcome GiveUp() noexcept
{
    // The output was rewritten in place: cut it where the writing stopped, so no bytes of an
    // earlier file of that name stay behind what was written.
    platform::TruncateAtPosition(TrimmedFile);
    // Closing a file that is not open only records an error, which the discard clears.
    platform::CloseBlockFile(TrimmedFile);
    platform::TakeIoError();
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
    return CopyOutcome::CopyAccessFailed;
}

// The way of last resort, where neither the mapping nor the kernel copy works for these files:
// whole blocks read through BlockBuffer, writing only the bytes read and wanted.
RangeCopyOutcome CopyThroughBlockBuffer(std::int64_t sourceOffset, std::int64_t count) noexcept
{
    platform::SeekTo(SourceFile, sourceOffset);
    // A failed positioning would read from wherever the input stands: copy nothing then.
    if (platform::TakeIoError() != 0)
        return RangeCopyOutcome::Failed;
    std::int64_t copied = 0;
    while (copied < count) {
        std::size_t const got = platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
        int const readError = platform::TakeIoError();
        if (readError != 0 && readError != platform::ReadPastEndError)
            return RangeCopyOutcome::Failed;
        std::int64_t const wanted = std::min(static_cast<std::int64_t>(got), count - copied);
        platform::WriteBlock(TrimmedFile, BlockBuffer.data(), static_cast<std::size_t>(wanted));
        if (platform::TakeIoError() != 0)
            return RangeCopyOutcome::Failed;
        copied += wanted;
        if (readError != 0)
            return copied == count ? RangeCopyOutcome::Copied : RangeCopyOutcome::InputEnded;
    }
    return RangeCopyOutcome::Copied;
}

// Copies count bytes of the input from startCut on to the start of the output, each way going
// on where the one before it was refused.
RangeCopyOutcome CopyRange(std::int64_t startCut, std::int64_t count) noexcept
{
    std::int64_t done = 0;
    RangeCopyOutcome const outcome = platform::CopyWithoutBuffer(SourceFile, startCut, TrimmedFile, 0, count, done);
    if (outcome != RangeCopyOutcome::Refused)
        return outcome;
    return CopyThroughBlockBuffer(startCut + done, count - done);
}

} // namespace

TrimmedName MakeTrimmedFileName(std::string const& fileName)
{
    TrimmedName name{ fileName, false };
    std::size_t const length = fileName.size();
    if (length < 2) {
        name.FileName += " (trimmed).";
        return name;
    }
    std::size_t const lastSlash = fileName.rfind('/');
    std::size_t const firstOfName = lastSlash == std::string::npos ? 0 : lastSlash + 1;
    // The last character is never looked at, so a split-off extension is never empty.
    std::size_t dot = std::string::npos;
    for (std::size_t i = length - 1; i-- > firstOfName;) {
        if (fileName[i] == '.') {
            dot = i;
            break;
        }
    }
    if (dot == std::string::npos) {
        name.FileName += " (trimmed).";
        return name;
    }
    name.FileName = fileName.substr(0, dot) + " (trimmed)." + fileName.substr(dot + 1);
    name.ExtensionSplit = true;
    return name;
}

CopyOutcome WriteTrimmedCopy(std::string const& inputName, std::string const& outputName,
                             std::int64_t startCut, std::int64_t endCut) noexcept
{
    // The output is rewritten: it must not be the input under another name.
    if (platform::IsSameFile(inputName, outputName))
        return GiveUp();
    platform::OpenForReplacing(TrimmedFile, outputName);
    if (platform::TakeIoError() != 0)
        return GiveUp();
    platform::OpenForReading(SourceFile, inputName);
    if (platform::TakeIoError() != 0)
        return GiveUp(); // the output stays on disk, empty

    // Crossing cut points copy the input from StartCut to its end, and the cut below fails.
    bool const crossing = startCut > endCut;
    std::int64_t count = endCut - startCut;
    if (crossing)
        count = std::max<std::int64_t>(0, platform::FileLength(SourceFile) - startCut);
    // An older, longer output is cut to the new length first: should the cut at the end fail,
    // none of its bytes may stay behind the new ones. Cutting it to nothing instead would make
    // the file system force the new data out to disk.
    if (platform::FileLength(TrimmedFile) > count) {
        platform::SeekTo(TrimmedFile, count);
        platform::TruncateAtPosition(TrimmedFile);
        platform::SeekTo(TrimmedFile, 0);
    }
    if (platform::TakeIoError() != 0) {
        platform::SeekTo(TrimmedFile, 0); // nothing is written yet: giving up empties it
        return GiveUp();
    }
    RangeCopyOutcome const copied = CopyRange(startCut, count);
    // "done" only for exactly input[startCut, endCut): a failed read or an input that shrank
    // since the scan leaves the output short.
    if (copied == RangeCopyOutcome::Failed || (copied == RangeCopyOutcome::InputEnded && !crossing))
        return GiveUp(); // the output keeps what was written so far

    // Crossing cut points make this a negative offset: it fails, and the cut keeps what was written.
    platform::SeekTo(TrimmedFile, endCut - startCut);
    platform::TruncateAtPosition(TrimmedFile);
    platform::CloseBlockFile(SourceFile);
    platform::CloseBlockFile(TrimmedFile);
    if (platform::TakeIoError() != 0)
        return CopyOutcome::CopyFinishFailed;
    return CopyOutcome::CopyDone;
}
