#include "engine/TrimmedCopy.h"

#include "engine/FrameMarkerScan.h"
#include "platform/RangeCopy.h"

#include <algorithm>

platform::NewFile TrimmedFile;

namespace {

using platform::RangeCopyOutcome;

void Note(int* failure, int code) noexcept
{
    if (failure != nullptr)
        *failure = code;
}

// The output vanishes and the input is closed; the error that ended the copy goes to failure.
CopyOutcome GiveUp(platform::BlockFile& input, int* failure, CopyOutcome outcome = CopyOutcome::CopyAccessFailed) noexcept
{
    Note(failure, platform::TakeIoError());
    platform::DiscardNewFile(TrimmedFile);
    platform::CloseBlockFile(input);
    platform::TakeIoError();
    return outcome;
}

// The way of last resort, where the kernel cannot copy between these files: whole blocks read
// through BlockBuffer, writing only the bytes read and wanted.
RangeCopyOutcome CopyThroughBlockBuffer(platform::BlockFile& input, std::int64_t sourceOffset, std::int64_t count) noexcept
{
    platform::SeekTo(input, sourceOffset);
    // A failed positioning would read from wherever the input stands: copy nothing then.
    if (int const error = platform::TakeIoError()) {
        platform::RecordIoError(error);
        return RangeCopyOutcome::Failed;
    }
    std::int64_t copied = 0;
    while (copied < count) {
        std::size_t const got = platform::ReadBlock(input, BlockBuffer.data(), BlockSize);
        int const readError = platform::TakeIoError();
        if (readError != 0 && readError != platform::ReadPastEndError) {
            platform::RecordIoError(readError);
            return RangeCopyOutcome::Failed;
        }
        std::int64_t const wanted = std::min(static_cast<std::int64_t>(got), count - copied);
        platform::WriteBlock(TrimmedFile.File, BlockBuffer.data(), static_cast<std::size_t>(wanted));
        if (int const writeError = platform::TakeIoError()) {
            platform::RecordIoError(writeError);
            return RangeCopyOutcome::Failed;
        }
        copied += wanted;
        if (readError != 0) {
            if (copied == count)
                return RangeCopyOutcome::Copied;
            platform::RecordIoError(readError);
            return RangeCopyOutcome::InputEnded;
        }
    }
    return RangeCopyOutcome::Copied;
}

// Copies count bytes of the input from sourceOffset on to the output's position, which is
// targetPosition, each way going on where the one before it was refused.
RangeCopyOutcome CopyRange(platform::BlockFile& input, std::int64_t sourceOffset, std::int64_t targetPosition,
                           std::int64_t count) noexcept
{
    std::int64_t done = 0;
    RangeCopyOutcome const outcome =
        platform::CopyWithoutBuffer(input, sourceOffset, TrimmedFile.File, targetPosition, count, done);
    if (outcome != RangeCopyOutcome::Refused)
        return outcome;
    return CopyThroughBlockBuffer(input, sourceOffset + done, count - done);
}

// Every piece into TrimmedFile, in order; false, with the error pending, at the first that fails
// or finds the input ended.
bool WritePieces(platform::BlockFile& input, std::span<OutputPiece const> pieces) noexcept
{
    std::int64_t position = 0;
    for (OutputPiece const& piece : pieces) {
        if (!piece.Bytes.empty()) {
            platform::WriteBlock(TrimmedFile.File, piece.Bytes.data(), piece.Bytes.size());
            if (int const error = platform::TakeIoError()) {
                platform::RecordIoError(error);
                return false;
            }
            position += static_cast<std::int64_t>(piece.Bytes.size());
            continue;
        }
        if (CopyRange(input, piece.InputOffset, position, piece.Length) != RangeCopyOutcome::Copied)
            return false;
        position += piece.Length;
    }
    return true;
}

// The output is only ever made beside an input still unchanged since the scan: the same file,
// the same size, time and permissions.
bool StillTheScannedInput(platform::BlockFile& input, platform::FileIdentity const& scanned) noexcept
{
    if (platform::IdentityOf(input) == scanned)
        return true;
    platform::TakeIoError();
    platform::RecordIoError(platform::InputChangedError);
    return false;
}

// Makes TrimmedFile, unless the name leads to the input or takes no file; false, with the error
// pending, when it cannot.
bool BeginOutput(std::string const& outputName, platform::FileIdentity const& input) noexcept
{
    platform::CheckReplaceable(outputName, input);
    if (int const error = platform::TakeIoError()) {
        platform::RecordIoError(error);
        return false;
    }
    platform::CreateNewFileBeside(TrimmedFile, outputName, input.Permissions);
    return TrimmedFile.IsOpen();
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

CopyOutcome NameTrimmedFile(platform::BlockFile& input, platform::FileIdentity const& scanned,
                            std::string const& outputName, int* failure) noexcept
{
    if (!StillTheScannedInput(input, scanned))
        return GiveUp(input, failure);
    platform::CloseBlockFile(input);
    // The input may have been renamed to the output's name since the copy began.
    platform::CheckReplaceable(outputName, scanned);
    if (int const error = platform::TakeIoError()) {
        platform::RecordIoError(error);
        return GiveUp(input, failure);
    }
    platform::GiveName(TrimmedFile, outputName);
    if (int const error = platform::TakeIoError()) {
        Note(failure, error);
        return CopyOutcome::CopyFinishFailed;
    }
    return CopyOutcome::CopyDone;
}

CopyOutcome WriteOutputPieces(platform::BlockFile& input, platform::FileIdentity const& scanned,
                              std::string const& outputName, std::span<OutputPiece const> pieces, int* failure) noexcept
{
    if (!BeginOutput(outputName, scanned) || !WritePieces(input, pieces))
        return GiveUp(input, failure);
    return NameTrimmedFile(input, scanned, outputName, failure);
}

CopyOutcome WriteTrimmedCopy(std::string const& inputName, std::string const& outputName, CutPoints const& cuts,
                             int* failure) noexcept
{
    platform::OpenForReading(SourceFile, inputName);
    if (int const error = platform::TakeIoError()) {
        platform::RecordIoError(error);
        return GiveUp(SourceFile, failure);
    }
    if (!StillTheScannedInput(SourceFile, cuts.Input) || !BeginOutput(outputName, cuts.Input))
        return GiveUp(SourceFile, failure);
    // Crossing cut points have no range to copy: the new file vanishes unnamed.
    if (cuts.StartCut > cuts.EndCut)
        return GiveUp(SourceFile, failure, CopyOutcome::CopyFinishFailed);
    OutputPiece const range{ cuts.StartCut, cuts.EndCut - cuts.StartCut, {} };
    if (!WritePieces(SourceFile, std::span(&range, 1)))
        return GiveUp(SourceFile, failure);
    return NameTrimmedFile(SourceFile, cuts.Input, outputName, failure);
}
