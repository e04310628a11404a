#include "engine/TrimmedCopy.h"

#include "engine/FrameMarkerScan.h"

platform::BlockFile TrimmedFile;

namespace {

CopyOutcome GiveUp() noexcept
{
    // Closing a file that is not open only records an error, which the discard clears.
    platform::CloseBlockFile(TrimmedFile);
    platform::TakeIoError();
    platform::CloseBlockFile(SourceFile);
    platform::TakeIoError();
    return CopyOutcome::CopyAccessFailed;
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
    // Creating the output empties it: it must not be the input under another name.
    if (platform::IsSameFile(inputName, outputName))
        return GiveUp();
    platform::CreateForWriting(TrimmedFile, outputName);
    if (platform::TakeIoError() != 0)
        return GiveUp();
    platform::OpenForReading(SourceFile, inputName);
    if (platform::TakeIoError() != 0)
        return GiveUp(); // the output stays on disk, empty

    platform::SeekTo(SourceFile, startCut);
    std::int64_t copied = 0;
    bool readEnded = false;
    bool readFailed = false;
    do {
        std::size_t const got = platform::ReadBlock(SourceFile, BlockBuffer.data(), BlockSize);
        // On the first pass this also takes an error of the positioning.
        int const readError = platform::TakeIoError();
        readEnded = readError != 0;
        readFailed = readEnded && readError != platform::ReadPastEndError;
        // Only the bytes read: the rest of the buffer holds an earlier block's bytes.
        platform::WriteBlock(TrimmedFile, BlockBuffer.data(), got);
        if (platform::TakeIoError() != 0)
            return GiveUp(); // the output keeps what was written so far
        copied += static_cast<std::int64_t>(got);
    } while (!readEnded && !platform::AtEndOfFile(SourceFile));

    // "done" only for exactly input[startCut, endCut): a failed read or an input that
    // shrank since the scan leaves the output short.
    if (readFailed || (startCut <= endCut && copied < endCut - startCut))
        return GiveUp();

    // Crossing cut points make this a negative offset: it fails, and the cut changes nothing.
    platform::SeekTo(TrimmedFile, endCut - startCut);
    platform::TruncateAtPosition(TrimmedFile);
    platform::CloseBlockFile(SourceFile);
    platform::CloseBlockFile(TrimmedFile);
    if (platform::TakeIoError() != 0)
        return CopyOutcome::CopyFinishFailed;
    return CopyOutcome::CopyDone;
}
