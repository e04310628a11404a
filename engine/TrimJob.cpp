#include "engine/TrimJob.h"

#include "engine/CutAmount.h"
#include "engine/ExactPlan.h"
#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "engine/TwoCoreTrim.h"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace {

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

// GO's steps around every kind of trim: "no file chosen" without an input; else, under the
// hourglass cursor, "processing", both count texts read by parse (the end's only once the start's
// is accepted) and refused as invalid or both zero, then trim with the two amounts. Returns what
// trim returns, 0 when it does not run.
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

// Once the copy is reached: trimmedFileName takes the output's name, and "writing" shows where
// the name has an extension.
void AnnounceWriting(TrimJobWindow& window, TrimmedName const& name, std::string& trimmedFileName)
{
    trimmedFileName = name.FileName;
    if (name.ExtensionSplit) {
        window.SetStatusText(status_text::Writing);
        window.RepaintStatusNow();
    }
}

// The final status text of a copy: "done", or the read error or write error it ended in.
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

void ReportPlan(TrimJobWindow& window, ExactPlanOutcome outcome, ExactPlan const& plan)
{
    switch (outcome) {
    case ExactPlanOutcome::PlanMade:
        return;
    case ExactPlanOutcome::InputUnreadable:
        window.SetStatusText(status_text::ReadError);
        return;
    case ExactPlanOutcome::NoFrames:
        window.SetStatusText(status_text::TooManyFrames);
        window.ShowWarning(warning_text::NoFramesFound);
        return;
    case ExactPlanOutcome::TooFewFrames:
        window.SetStatusText(status_text::TooManyFrames);
        window.ShowWarning(warning_text::FramesInStream(plan.Frames));
        return;
    }
}

// input[StartCut, EndCut) with the tags around it, whose markers were not counted: the leading
// ones before the audio and the trailing ones after it.
CopyOutcome WriteTrimmedCopyWithTags(std::string const& sourceFileName, std::string const& trimmedFileName,
                                     CutPoints const& cuts, int& failure, TrimTuning const& tuning) noexcept
{
    platform::BlockFile input;
    platform::OpenForReading(input, sourceFileName);
    // Crossing cut points, and an input that cannot be read again, end as the plain copy ends them.
    if (platform::TakeIoError() != 0 || cuts.StartCut > cuts.EndCut)
        return WriteTrimmedCopy(sourceFileName, trimmedFileName, cuts, failure, tuning);
    AudioTags const& tags = cuts.Counted;
    OutputPiece const pieces[] = {
        { 0, tags.AudioBegin, {} },
        { cuts.StartCut, cuts.EndCut - cuts.StartCut, {} },
        { tags.AudioEnd, cuts.Input.Size - tags.AudioEnd, {} },
    };
    return WriteOutputPieces(input, cuts.Input, trimmedFileName, pieces, failure, tuning);
}

// Returns the error behind a failed read or write, 0 when none.
int TrimByMarkers(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                  std::int32_t start, std::int32_t end, TagKeeping tags, TrimTuning const& tuning)
{
    TrimmedName const name = MakeTrimmedFileName(sourceFileName);
    // A large input takes two cores: the copy starts while the end is still being searched. The
    // tags are added only by a copy after the search, so with them there is no copy ahead.
    TwoCoreTrim trim(tags == TagKeeping::KeepTags ? std::string() : name.FileName, tuning);
    CutPoints cuts;
    int failure = 0;
    CutSearchOutcome const found = trim.FindCutPoints(sourceFileName, start, end, cuts, failure, tags);
    if (found != CutSearchOutcome::CutsFound) {
        ReportCutSearch(window, found);
        return failure;
    }

    AnnounceWriting(window, name, trimmedFileName);
    CopyOutcome const copied = tags == TagKeeping::KeepTags
        ? WriteTrimmedCopyWithTags(sourceFileName, trimmedFileName, cuts, failure, tuning)
        : trim.WriteTrimmedCopy(sourceFileName, cuts, failure);
    window.SetStatusText(CopyStatusText(copied));
    return copied == CopyOutcome::CopyDone ? 0 : failure;
}

// Returns the error behind a failed read or write, 0 when none.
int TrimByFrames(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                 CutAmount start, CutAmount end, TagKeeping tags, TrimTuning const& tuning)
{
    platform::BlockFile input;
    platform::OpenForReading(input, sourceFileName);
    // The output is named only while the input is still the file planned from.
    platform::FileIdentity const scanned = platform::IdentityOf(input);
    if (int const error = platform::TakeIoError()) {
        window.SetStatusText(status_text::ReadError);
        return error;
    }
    ExactPlan plan;
    ExactPlanOutcome const planned = PlanExactTrim(input, scanned.Size, start, end, plan, tuning);
    if (planned != ExactPlanOutcome::PlanMade) {
        ReportPlan(window, planned, plan);
        return plan.Failure;
    }

    AnnounceWriting(window, MakeTrimmedFileName(sourceFileName), trimmedFileName);
    bool const keep = tags == TagKeeping::KeepTags;
    std::vector<OutputPiece> pieces;
    if (keep && plan.Tags.AudioBegin > 0)
        pieces.push_back({ 0, plan.Tags.AudioBegin, {} });
    if (!plan.InfoFrame.empty())
        pieces.push_back({ 0, 0, plan.InfoFrame });
    pieces.push_back({ plan.StartCut, plan.EndCut - plan.StartCut, {} });
    if (keep && plan.Tags.AudioEnd < scanned.Size)
        pieces.push_back({ plan.Tags.AudioEnd, scanned.Size - plan.Tags.AudioEnd, {} });
    int failure = 0;
    CopyOutcome const copied = WriteOutputPieces(input, scanned, trimmedFileName, pieces, failure, tuning);
    window.SetStatusText(CopyStatusText(copied));
    return copied == CopyOutcome::CopyDone ? 0 : failure;
}

} // namespace

std::string warning_text::FramesInStream(std::int64_t frames)
{
    return "The stream holds only " + std::to_string(frames) + (frames == 1 ? " frame." : " frames.");
}

int RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
               TrimOptions const& options)
{
    switch (options.Count) {
    case Counting::Markers:
        return RunTrimSteps(window, sourceFileName, ParseFrameAmount, [&](CutAmount start, CutAmount end) {
            return TrimByMarkers(window, sourceFileName, trimmedFileName, start.Frames, end.Frames, options.Tags,
                                 options.Tuning);
        });
    case Counting::Frames:
        return RunTrimSteps(window, sourceFileName, ParseCutAmount, [&](CutAmount start, CutAmount end) {
            return TrimByFrames(window, sourceFileName, trimmedFileName, start, end, options.Tags, options.Tuning);
        });
    }
    return 0; // not reached: every way of counting has its case above
}
