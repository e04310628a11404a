/*
 * Writes a trim's output into a new file and gives it the output's name last, so a failure or stop
 * before that step leaves the name alone. WriteTrimmedCopy opens the input and turns two cut
 * points into one piece; WriteOutputPieces takes an open input and a ready list. Both then go
 * through BeginOutput, WritePieces and NameTrimmedFile, in that order. The steps share TrimmedFile
 * and BlockBuffer, so only one output can be under way at a time. Errors travel as the pending I/O
 * error until GiveUpCopy or the naming hands them over in failure.
 */
#include "engine/TrimmedCopy.h"

#include "engine/FrameMarkerScan.h"
#include "platform/RangeCopy.h"

#include <algorithm>
#include <cerrno>

platform::NewFile TrimmedFile;

namespace {

using platform::RangeCopyOutcome;

} // namespace

bool StopSeen(std::stop_token const& stop) noexcept
{
    if (!stop.stop_requested())
        return false;
    // Recorded as an I/O error, a stop reaches failure by the same path as a failed read or write.
    platform::RecordIoError(ECANCELED);
    return true;
}

CopyOutcome GiveUpCopy(platform::BlockFile& input, int& failure, CopyOutcome outcome) noexcept
{
    // Taken before the clean-up, whose own errors must not replace the one that ended the copy.
    failure = platform::TakeIoError();
    // An input whose owner or group its replacement could not be given fails as the naming would.
    if (failure == platform::AttributesNotKeptError)
        outcome = CopyOutcome::CopyFinishFailed;
    platform::DiscardNewFile(TrimmedFile);
    platform::CloseBlockFile(input);
    // Drops what discarding and closing may have recorded, so that no error stays pending for the
    // caller.
    platform::TakeIoError();
    return outcome;
}

// A piece with Bytes is written from memory, its offset and length ignored; one without is Length
// bytes of the input from InputOffset. False means the output must be given up.
bool WritePieces(platform::BlockFile& input, std::span<OutputPiece const> pieces, TrimTuning const& tuning,
                 CopyWatch const& watch) noexcept
{
    // The offset in the output where the next piece begins: after 10 bytes from memory and a range
    // of 500 it is 510.
    std::int64_t position = 0;
    for (OutputPiece const& piece : pieces) {
        if (!piece.Bytes.empty()) {
            platform::WriteBlock(TrimmedFile.File, piece.Bytes.data(), piece.Bytes.size());
            if (platform::IoErrorPending())
                return false;
            position += static_cast<std::int64_t>(piece.Bytes.size());
            // Bytes from memory do not pass through CopyRange, which is handed the watch itself,
            // so they are counted here.
            platform::CountCopied(watch, static_cast<std::int64_t>(piece.Bytes.size()));
            continue;
        }
        std::int64_t copied = 0;
        RangeCopyOutcome const outcome = platform::CopyRange(
            input, piece.InputOffset, TrimmedFile.File, position, piece.Length, copied, std::span(BlockBuffer.data(), BlockSize),
            tuning.HasSpareCore() ? platform::SpareCore::Yes : platform::SpareCore::No, tuning.Copy, watch);
        // Leaves the loop instead of returning, so that StopSeen below records ECANCELED; a stop
        // once requested stays requested.
        if (outcome == RangeCopyOutcome::Stopped)
            break;
        if (outcome != RangeCopyOutcome::Copied)
            return false;
        position += piece.Length;
    }
    // Asked even after the last piece, so a late stop still keeps the output from being named.
    return !StopSeen(watch.Stop);
}

namespace {

// The output is only ever made beside an input still unchanged since the scan: the same file,
// the same size, time and permissions.
bool StillTheScannedInput(platform::BlockFile& input, platform::FileIdentity const& scanned) noexcept
{
    if (platform::IdentityOf(input) == scanned)
        return true;
    // Whatever reading the identity recorded gives way to the one reason reported, a changed
    // input.
    platform::TakeIoError();
    platform::RecordIoError(platform::InputChangedError);
    return false;
}

} // namespace

bool BeginOutput(OutputTarget const& output, platform::FileIdentity const& input) noexcept
{
    platform::CheckReplaceable(output.FileName, input, output.Holds);
    if (platform::IoErrorPending())
        return false;
    platform::CreateNewFileBeside(TrimmedFile, output.FileName, input.Permissions);
    // Held from here to the name, the lease shows any writer of the input, then or meanwhile.
    if (TrimmedFile.IsOpen() && output.Holds == platform::NameHolds::TheInput)
        platform::LeaseInput(TrimmedFile, output.FileName, input);
    // The file can be open with an error pending from the lease; the caller then has to discard it
    // through GiveUpCopy.
    return TrimmedFile.IsOpen() && !platform::IoErrorPending();
}

// The name is made beside the input first, then its folder is swapped: "/music/a.mp3" with "/out"
// or "/out/" becomes "/out/a (trimmed).mp3".
TrimmedName MakeTrimmedFileName(std::string const& fileName, std::string const& outputFolder)
{
    TrimmedName name = MakeTrimmedFileName(fileName);
    if (outputFolder.empty())
        return name;
    std::size_t const lastSlash = name.FileName.rfind('/');
    std::string const ownName = lastSlash == std::string::npos ? name.FileName : name.FileName.substr(lastSlash + 1);
    name.FileName = outputFolder + (outputFolder.ends_with('/') ? "" : "/") + ownName;
    return name;
}

// "a.mp3" becomes "a (trimmed).mp3", "song" becomes "song (trimmed).", and "song." becomes "song.
// (trimmed).".
TrimmedName MakeTrimmedFileName(std::string const& fileName)
{
    TrimmedName name{ fileName, false };
    std::size_t const length = fileName.size();
    // Also keeps an empty name from the loop below, where length - 1 would wrap around.
    if (length < 2) {
        name.FileName += " (trimmed).";
        return name;
    }
    std::size_t const lastSlash = fileName.rfind('/');
    std::size_t const firstOfName = lastSlash == std::string::npos ? 0 : lastSlash + 1;
    // The last character is never looked at, so a split-off extension is never empty.
    std::size_t dot = std::string::npos;
    // Runs from the last character but one down to the first after the slash, so a dot in a
    // folder's name, as in "my.dir/song", is not taken for the extension's.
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
                            OutputTarget const& output, int& failure) noexcept
{
    // Has to come before the close, as the identity is read from the open input.
    if (!StillTheScannedInput(input, scanned))
        return GiveUpCopy(input, failure);
    platform::CloseBlockFile(input);
    // The input may have been renamed to the output's name since the copy began (in place: away
    // from it).
    platform::CheckReplaceable(output.FileName, scanned, output.Holds);
    if (platform::IoErrorPending())
        return GiveUpCopy(input, failure);
    platform::GiveName(TrimmedFile, output.FileName, scanned, output.Holds);
    if (int const error = platform::TakeIoError()) {
        failure = error;
        // The input came to the output's name, or left it, or was opened for writing, at the last
        // moment: the names were put back.
        bool const inputMoved = error == platform::OutputIsInputError || error == platform::InputChangedError
                             || error == platform::InputIsLinkError || error == platform::InputInUseError;
        // Trouble with the input counts as failed access, any other naming error as a failed
        // finish.
        return inputMoved ? CopyOutcome::CopyAccessFailed : CopyOutcome::CopyFinishFailed;
    }
    return CopyOutcome::CopyDone;
}

// The input arrives open and is closed on every path.
CopyOutcome WriteOutputPieces(platform::BlockFile& input, platform::FileIdentity const& scanned,
                              OutputTarget const& output, std::span<OutputPiece const> pieces, int& failure,
                              TrimTuning const& tuning, CopyWatch const& watch) noexcept
{
    if (!BeginOutput(output, scanned) || !WritePieces(input, pieces, tuning, watch))
        return GiveUpCopy(input, failure);
    return NameTrimmedFile(input, scanned, output, failure);
}

// Picks between Bytes and Length as WritePieces does, so the sum is what a full copy writes.
std::int64_t OutputLength(std::span<OutputPiece const> pieces) noexcept
{
    std::int64_t length = 0;
    for (OutputPiece const& piece : pieces)
        length += piece.Bytes.empty() ? piece.Length : static_cast<std::int64_t>(piece.Bytes.size());
    return length;
}

// Tells a copy's likely outcome without writing the audio. Each check runs only while no earlier
// one has recorded an error, so failure gets the first.
CopyOutcome CheckTrimmedCopy(OutputTarget const& output, CutPoints const& cuts, int& failure) noexcept
{
    platform::CheckReplaceable(output.FileName, cuts.Input, output.Holds);
    if (!platform::IoErrorPending())
        platform::CheckFolderTakesNewFile(output.FileName);
    if (!platform::IoErrorPending() && output.Holds == platform::NameHolds::TheInput)
        platform::CheckNotInUse(output.FileName);
    if (int const error = platform::TakeIoError()) {
        failure = error;
        return error == platform::AttributesNotKeptError ? CopyOutcome::CopyFinishFailed : CopyOutcome::CopyAccessFailed;
    }
    // Cuts at 900 and 400 cross and fail as in WriteTrimmedCopy; 400 and 400 pass, as an empty
    // range.
    return cuts.StartCut > cuts.EndCut ? CopyOutcome::CopyFinishFailed : CopyOutcome::CopyDone;
}

CopyOutcome WriteTrimmedCopy(std::string const& inputName, OutputTarget const& output, CutPoints const& cuts,
                             int& failure, TrimTuning const& tuning, CopyWatch const& watch) noexcept
{
    platform::OpenForReading(SourceFile, inputName);
    if (platform::IoErrorPending())
        return GiveUpCopy(SourceFile, failure);
    // The input is compared with the scan first, since cut points found in other bytes would be
    // meaningless.
    if (!StillTheScannedInput(SourceFile, cuts.Input) || !BeginOutput(output, cuts.Input))
        return GiveUpCopy(SourceFile, failure);
    // Crossing cut points have no range to copy: the new file vanishes unnamed.
    if (cuts.StartCut > cuts.EndCut)
        return GiveUpCopy(SourceFile, failure, CopyOutcome::CopyFinishFailed);
    // Cuts at 1000 and 5000 give offset 1000 and length 4000; the test above keeps the length from
    // going negative.
    OutputPiece const range{ cuts.StartCut, cuts.EndCut - cuts.StartCut, {} };
    if (!WritePieces(SourceFile, std::span(&range, 1), tuning, watch))
        return GiveUpCopy(SourceFile, failure);
    return NameTrimmedFile(SourceFile, cuts.Input, output, failure);
}
