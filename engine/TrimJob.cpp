#include "engine/TrimJob.h"

#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "engine/TwoCoreTrim.h"

#include <limits>

namespace {

constexpr std::size_t MaximumTextLength = 255;

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits give all 32 bits, read back as a signed number.
std::optional<std::int32_t> ReadHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        int const digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        if (value != 0 || digit != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // One past the largest magnitude, so the sum cannot overflow before the range test.
    constexpr std::int64_t Limit = std::int64_t{ std::numeric_limits<std::int32_t>::max() } + 2;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (!IsDecimalDigit(c))
            return std::nullopt;
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), Limit);
    }
    std::int64_t const value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadNumber(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return ReadHex(text.substr(2));
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return ReadHex(text.substr(1));
    return ReadDecimal(text);
}

void ReportCutSearch(TrimJobWindow& window, CutSearchOutcome outcome)
{
    switch (outcome) {
    case CutSearchOutcome::CutsFound:
        return;
    case CutSearchOutcome::InputUnreadable:
        window.SetStatusText(status_text::ReadError);
        return;
    case CutSearchOutcome::InputTooSmall:
        window.SetStatusText(status_text::FileTooSmall);
        return;
    case CutSearchOutcome::TooFewEndMarkers:
        window.SetStatusText(status_text::TooManyFrames);
        window.ShowWarning(warning_text::TooFewEndMarkers);
        return;
    case CutSearchOutcome::TooFewStartMarkers:
        window.SetStatusText(status_text::TooManyFrames);
        window.ShowWarning(warning_text::TooFewStartMarkers);
        return;
    }
}

// input[StartCut, EndCut) with the tags around it: the leading ones up to StartCut and the
// trailing ones from EndCut on, so that a tag the kept bytes hold already is not written twice.
CopyOutcome WriteTrimmedCopyWithTags(std::string const& sourceFileName, std::string const& trimmedFileName,
                                     CutPoints const& cuts, int* failure, TrimTuning const& tuning) noexcept
{
    platform::BlockFile input;
    platform::OpenForReading(input, sourceFileName);
    AudioTags tags;
    bool const found = platform::TakeIoError() == 0 && FindAudioTags(input, cuts.Input.Size, tags) == TagOutcome::TagsFound;
    // Crossing cut points, and an input that cannot be read again, end as the plain copy ends them.
    if (!found || cuts.StartCut > cuts.EndCut)
        return WriteTrimmedCopy(sourceFileName, trimmedFileName, cuts, failure, tuning);
    OutputPiece const pieces[] = {
        { 0, std::min(cuts.StartCut, tags.AudioBegin), {} },
        { cuts.StartCut, cuts.EndCut - cuts.StartCut, {} },
        { std::max(cuts.EndCut, tags.AudioEnd), cuts.Input.Size - std::max(cuts.EndCut, tags.AudioEnd), {} },
    };
    return WriteOutputPieces(input, cuts.Input, trimmedFileName, pieces, failure, tuning);
}

// Everything after the busy cursor is set; the caller restores the cursor on every way out.
int RunBusyPart(TrimJobWindow& window, std::optional<CutAmount> (*parse)(std::string_view),
                std::function<int(CutAmount start, CutAmount end)> const& trim)
{
    window.SetStatusText(status_text::Processing);
    window.RepaintWindowNow();

    std::optional<CutAmount> const start = parse(window.GetStartCountText());
    if (!start) {
        window.SetStatusText(status_text::InvalidStartCount);
        return 0;
    }
    // The end text is read only once the start count has been accepted.
    std::optional<CutAmount> const end = parse(window.GetEndCountText());
    if (!end) {
        window.SetStatusText(status_text::InvalidEndCount);
        return 0;
    }
    if (start->IsZero() && end->IsZero()) {
        window.SetStatusText(status_text::BothZero);
        return 0;
    }
    return trim(*start, *end);
}

// The window's counts: frames alone, never a time.
std::optional<CutAmount> ParseFrameAmount(std::string_view text)
{
    std::optional<std::int32_t> const frames = ParseFrameCount(text);
    if (!frames)
        return std::nullopt;
    return CutAmount{ *frames, std::nullopt };
}

// Returns the error behind a failed read or write, 0 when none.
int TrimByMarkers(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                  std::int32_t start, std::int32_t end, TrimTuning const& tuning, TagKeeping tags)
{
    TrimmedName const name = MakeTrimmedFileName(sourceFileName);
    // A large input takes two cores: the copy starts while the end is still being searched. The
    // tags are added only by a copy after the search, so with them there is no copy ahead.
    TwoCoreTrim trim(tags == TagKeeping::KeepTags ? std::string() : name.FileName, tuning);
    CutPoints cuts;
    int failure = 0;
    CutSearchOutcome const found = trim.FindCutPoints(sourceFileName, start, end, cuts, &failure);
    if (found != CutSearchOutcome::CutsFound) {
        ReportCutSearch(window, found);
        return failure;
    }

    AnnounceWriting(window, name, trimmedFileName);
    CopyOutcome const copied = tags == TagKeeping::KeepTags
        ? WriteTrimmedCopyWithTags(sourceFileName, trimmedFileName, cuts, &failure, tuning)
        : trim.WriteTrimmedCopy(sourceFileName, cuts, &failure);
    window.SetStatusText(CopyStatusText(copied));
    return copied == CopyOutcome::CopyDone ? 0 : failure;
}

} // namespace

char const* CopyStatusText(CopyOutcome outcome)
{
    switch (outcome) {
    case CopyOutcome::CopyDone:
        return status_text::Done;
    case CopyOutcome::CopyAccessFailed:
        return status_text::ReadError;
    case CopyOutcome::CopyFinishFailed:
        return status_text::WriteError;
    }
    return status_text::WriteError; // not reached: every outcome has its case above
}

std::string StripBlanks(std::string_view text)
{
    std::string kept;
    kept.reserve(std::min(text.size(), MaximumTextLength));
    for (char c : text) {
        if (c != ' ' && c != '\0')
            kept.push_back(c);
    }
    if (kept.size() > MaximumTextLength)
        kept.resize(MaximumTextLength);
    return kept;
}

std::optional<std::int32_t> ParseFrameCount(std::string_view text)
{
    std::optional<std::int32_t> const value = ReadNumber(StripBlanks(text.substr(0, MaximumTextLength)));
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

int RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
               TrimTuning const& tuning, TagKeeping tags)
{
    return RunTrimSteps(window, sourceFileName, ParseFrameAmount, [&](CutAmount start, CutAmount end) {
        return TrimByMarkers(window, sourceFileName, trimmedFileName, start.Frames, end.Frames, tuning, tags);
    });
}

int RunTrimSteps(TrimJobWindow& window, std::string const& sourceFileName,
                 std::optional<CutAmount> (*parse)(std::string_view),
                 std::function<int(CutAmount start, CutAmount end)> const& trim)
{
    if (sourceFileName.empty()) {
        window.SetStatusText(status_text::NoFileChosen);
        return 0;
    }
    window.SetControlsCursor(ControlsCursor::crHourGlass);
    int const failure = RunBusyPart(window, parse, trim);
    window.SetControlsCursor(ControlsCursor::crDefault);
    return failure;
}

void AnnounceWriting(TrimJobWindow& window, TrimmedName const& name, std::string& trimmedFileName)
{
    trimmedFileName = name.FileName;
    if (name.ExtensionSplit) {
        window.SetStatusText(status_text::Writing);
        window.RepaintStatusNow();
    }
}
