#include "engine/TrimJob.h"

#include "engine/CutAmount.h"
#include "engine/FrameMarkerScan.h"
#include "engine/FramePlan.h"
#include "engine/GaplessPlan.h"
#include "engine/TrimPieces.h"
#include "engine/TrimmedCopy.h"
#include "engine/TwoCoreFrames.h"
#include "engine/TwoCoreTrim.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Shows the job's final status, and keeps it in the report.
void EndWith(TrimJobWindow& window, TrimReport& report, char const* status)
{
    report.Status = status;
    window.SetStatusText(status);
}

// Everything after the busy cursor is set; the caller restores the cursor on every way out.
int RunBusyPart(TrimJobWindow& window, TrimReport& report, std::optional<CutAmount> (*parse)(std::string_view),
                std::function<int(CutAmount start, CutAmount end)> const& trim)
{
    window.SetStatusText(status_text::Processing);
    window.RepaintWindowNow();

    std::optional<CutAmount> const start = parse(window.GetStartCountText());
    if (!start) {
        EndWith(window, report, status_text::InvalidStartCount);
        return 0;
    }
    // The end text is read only once the start count has been accepted.
    std::optional<CutAmount> const end = parse(window.GetEndCountText());
    if (!end) {
        EndWith(window, report, status_text::InvalidEndCount);
        return 0;
    }
    if (start->IsZero() && end->IsZero()) {
        EndWith(window, report, status_text::BothZero);
        return 0;
    }
    return trim(*start, *end);
}

// GO's steps around every kind of trim: "no file chosen" without an input; else, under the
// hourglass cursor, "processing", both count texts read by parse (the end's only once the start's
// is accepted) and refused as invalid or both zero, then trim with the two amounts. Returns what
// trim returns, 0 when it does not run.
int RunTrimSteps(TrimJobWindow& window, TrimReport& report, std::string const& sourceFileName,
                 std::optional<CutAmount> (*parse)(std::string_view),
                 std::function<int(CutAmount start, CutAmount end)> const& trim)
{
    if (sourceFileName.empty()) {
        EndWith(window, report, status_text::NoFileChosen);
        return 0;
    }
    window.SetControlsCursor(ControlsCursor::crHourGlass);
    int const failure = RunBusyPart(window, report, parse, trim);
    window.SetControlsCursor(ControlsCursor::crDefault);
    return failure;
}

// The output's name as the job tells it: in place the input's own, else "<name> (trimmed).<ext>"
// beside the input or in the output folder. Whether it has an extension is the trimmed name's
// either way, so that "writing" shows as it would.
TrimmedName OutputNameOf(std::string const& sourceFileName, TrimOptions const& options)
{
    TrimmedName name = MakeTrimmedFileName(sourceFileName, options.OutputFolder);
    if (options.Place == Placing::InPlace)
        name.FileName = sourceFileName;
    return name;
}

// Where the copy puts the output: at that name, over the input itself in place.
OutputTarget TargetOf(TrimmedName const& name, TrimOptions const& options)
{
    return { name.FileName,
             options.Place == Placing::InPlace ? platform::NameHolds::TheInput : platform::NameHolds::AnotherFile };
}

// Once the copy is reached: trimmedFileName takes the output's name, "writing" shows where the
// name has an extension, and the window is given the copy's progress to watch, its Total set. A dry
// run only takes the name: it writes nothing.
void AnnounceWriting(TrimJobWindow& window, TrimmedName const& name, std::string& trimmedFileName,
                     std::shared_ptr<CopyProgress const> const& progress, TrimOptions const& options)
{
    trimmedFileName = name.FileName;
    if (options.Write == Writing::DryRun)
        return;
    if (name.ExtensionSplit) {
        window.SetStatusText(status_text::Writing);
        window.RepaintStatusNow();
    }
    window.WatchCopy(progress);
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

// Ends a copy with its final status, after a warning for each temporary name it could not remove.
void ReportCopy(TrimJobWindow& window, TrimReport& report, CopyOutcome outcome)
{
    for (std::string const& left : platform::TakeLeftBehind())
        window.ShowWarning(warning_text::TemporaryLeft + left);
    EndWith(window, report, CopyStatusText(outcome));
}

void ReportCutSearch(TrimJobWindow& window, TrimReport& report, CutSearchOutcome outcome)
{
    switch (outcome) {
    case CutSearchOutcome::CutsFound:
        return;
    case CutSearchOutcome::InputUnreadable:
        EndWith(window, report, status_text::ReadError);
        return;
    case CutSearchOutcome::InputTooSmall:
        EndWith(window, report, status_text::FileTooSmall);
        return;
    case CutSearchOutcome::TooFewEndMarkers:
        EndWith(window, report, status_text::TooManyFrames);
        window.ShowWarning(warning_text::TooFewEndMarkers);
        return;
    case CutSearchOutcome::TooFewStartMarkers:
        EndWith(window, report, status_text::TooManyFrames);
        window.ShowWarning(warning_text::TooFewStartMarkers);
        return;
    }
}

// How long the kept frames play as players show it: as the info frame written states it, in
// frames of its own shape, which a plan writes only for frames of its stream; without one, each
// frame's samples at its own rate.
double KeptSeconds(FramePlan const& plan) noexcept
{
    if (plan.PlayedSamples >= 0)
        return static_cast<double>(plan.PlayedSamples) / plan.PlayedRate;
    if (plan.KeptTicks >= 0)
        return static_cast<double>(plan.KeptTicks) / TicksPerSecond;
    return static_cast<double>(plan.KeptFrames * plan.First.Samples) / plan.First.SampleRate;
}

void ReportPlan(TrimJobWindow& window, TrimReport& report, FramePlanOutcome outcome, FramePlan const& plan)
{
    switch (outcome) {
    case FramePlanOutcome::PlanMade:
        return;
    case FramePlanOutcome::InputUnreadable:
        EndWith(window, report, status_text::ReadError);
        return;
    case FramePlanOutcome::NoFrames:
        EndWith(window, report, status_text::TooManyFrames);
        window.ShowWarning(warning_text::NoFramesFound);
        return;
    case FramePlanOutcome::TooFewFrames:
        EndWith(window, report, status_text::TooManyFrames);
        window.ShowWarning(warning_text::FramesInStream(plan.Frames));
        return;
    }
}

// The pieces of a marker trim's output with the tags (MarkerPieces). Leaves input open on them.
// False where the input cannot be read again or the cut points cross: the plain copy then ends as
// it ends them.
bool TagPieces(std::string const& sourceFileName, CutPoints const& cuts, platform::BlockFile& input,
               std::vector<OutputPiece>& pieces)
{
    platform::OpenForReading(input, sourceFileName);
    if (platform::TakeIoError() != 0 || cuts.StartCut > cuts.EndCut)
        return false;
    pieces = MarkerPieces(cuts, TagKeeping::KeepTags);
    return true;
}

// Returns the error behind a failed read or write, 0 when none.
int TrimByMarkers(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                  std::int32_t start, std::int32_t end, TrimOptions const& options, TrimReport& report)
{
    TrimmedName const name = OutputNameOf(sourceFileName, options);
    OutputTarget const output = TargetOf(name, options);
    auto const progress = std::make_shared<CopyProgress>();
    CopyWatch const watch{ options.Stop, &progress->Written };
    bool const keepTags = options.Tags == TagKeeping::KeepTags;
    bool const dryRun = options.Write == Writing::DryRun;
    // A large input takes two cores: the copy starts while the end is still being searched. The
    // tags are added only by a copy after the search, so with them there is no copy ahead; a dry
    // run makes no copy at all.
    TrimTuning tuning = options.Tuning;
    tuning.CopyAhead = tuning.CopyAhead && !keepTags && !dryRun;
    TwoCoreTrim trim(output, tuning, watch);
    CutPoints cuts;
    int failure = 0;
    CutSearchOutcome const found = trim.FindCutPoints(sourceFileName, start, end, cuts, failure, options.Tags);
    if (found != CutSearchOutcome::CutsFound) {
        ReportCutSearch(window, report, found);
        return failure;
    }
    report.StartCut = cuts.StartCut;
    report.EndCut = cuts.EndCut;

    platform::BlockFile input;
    std::vector<OutputPiece> pieces;
    bool const tagged = keepTags && TagPieces(sourceFileName, cuts, input, pieces);
    progress->Total = tagged ? OutputLength(pieces) : cuts.EndCut - cuts.StartCut;
    if (cuts.StartCut <= cuts.EndCut)
        report.OutputBytes = progress->Total;
    AnnounceWriting(window, name, trimmedFileName, progress, options);
    CopyOutcome const copied = dryRun ? CheckTrimmedCopy(output, cuts, failure)
                             : tagged ? WriteOutputPieces(input, cuts.Input, output, pieces, failure, tuning, watch)
                                      : trim.WriteTrimmedCopy(sourceFileName, cuts, failure);
    ReportCopy(window, report, copied);
    return copied == CopyOutcome::CopyDone ? 0 : failure;
}

// Returns the error behind a failed read or write, 0 when none.
int TrimByFrames(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                 CutAmount start, CutAmount end, TrimOptions const& options, TrimReport& report,
                 std::int64_t* streamFrames = nullptr)
{
    platform::BlockFile input;
    platform::OpenForReading(input, sourceFileName);
    // The output is named only while the input is still the file planned from. An input that did
    // not open has no identity to ask for, and its own error says why.
    platform::FileIdentity const scanned = input.IsOpen() ? platform::IdentityOf(input) : platform::FileIdentity{};
    if (int const error = platform::TakeIoError()) {
        EndWith(window, report, status_text::ReadError);
        return error;
    }
    TrimmedName const name = OutputNameOf(sourceFileName, options);
    OutputTarget const output = TargetOf(name, options);
    bool const dryRun = options.Write == Writing::DryRun;
    // Each copy of the output is announced as it starts, with a progress of its own.
    std::shared_ptr<CopyProgress> progress;
    auto const startCopy = [&](std::int64_t outputBytes) {
        progress = std::make_shared<CopyProgress>();
        progress->Total = outputBytes;
        AnnounceWriting(window, name, trimmedFileName, progress, options);
        return CopyWatch{ options.Stop, &progress->Written };
    };
    // A large input takes two cores: the output is written while the plan counts its frames,
    // and announced then. A dry run makes no copy at all.
    TrimTuning tuning = options.Tuning;
    if (dryRun)
        tuning.CountInCopyMinimum = TrimTuning::Off;
    TwoCoreFrames trim(output, options.Tags, tuning, startCopy);
    FramePlan plan;
    FramePlanner const planner = PlannerOf(options.Count);
    FramePlanOutcome const planned = trim.Plan(planner, input, scanned, start, end, plan, options.Stop);
    if (planned != FramePlanOutcome::PlanMade) {
        ReportPlan(window, report, planned, plan);
        return plan.Failure;
    }
    if (streamFrames != nullptr)
        *streamFrames = plan.Frames;
    if (plan.NoReservoir)
        window.ShowWarning(warning_text::NoReservoir);
    if (plan.FreeFormat)
        window.ShowWarning(warning_text::FreeFormat);
    if (plan.JoinedStreams)
        window.ShowWarning(warning_text::JoinedStreams);
    if (plan.InfoLeftOut)
        window.ShowWarning(warning_text::InfoLeftOut);
    if (plan.UncleanMilliseconds > 0)
        window.ShowWarning(warning_text::UncleanStart(plan.UncleanMilliseconds));

    std::vector<OutputPiece> const pieces = PiecesOf(plan, scanned.Size, options.Tags);
    report.StartCut = plan.StartCut;
    report.EndCut = plan.EndCut;
    report.OutputBytes = OutputLength(pieces);
    if (plan.KeptFrames >= 0) {
        report.Frames = plan.KeptFrames;
        report.Seconds = KeptSeconds(plan);
    }

    int failure = 0;
    if (dryRun) {
        AnnounceWriting(window, name, trimmedFileName, progress, options);
        CopyOutcome const checked = CheckTrimmedCopy(output, CutPoints{ plan.StartCut, plan.EndCut, scanned }, failure);
        ReportCopy(window, report, checked);
        return checked == CopyOutcome::CopyDone ? 0 : failure;
    }
    // The copy made in the plan is finished; any other starts now.
    CopyWatch const watch = trim.Holds(plan) ? CopyWatch{ options.Stop, &progress->Written } : startCopy(report.OutputBytes);
    CopyOutcome const copied = trim.Write(input, scanned, plan, failure, watch);
    ReportCopy(window, report, copied);
    return copied == CopyOutcome::CopyDone ? 0 : failure;
}

// The trim by silence: GO's steps, but the counts of the ends the rule looks at come from the
// sound found, not from the window. Returns the error behind a failed read or write, 0 when none.
int TrimBySilence(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                  TrimOptions const& options, TrimReport& report)
{
    if (sourceFileName.empty()) {
        EndWith(window, report, status_text::NoFileChosen);
        return 0;
    }
    SilenceRule const& rule = *options.Silence;
    window.SetControlsCursor(ControlsCursor::crHourGlass);
    auto const busy = [&]() -> int {
        window.SetStatusText(status_text::Processing);
        window.RepaintWindowNow();
        CutAmount start;
        CutAmount end;
        if (!rule.AtStart) {
            std::optional<CutAmount> const asked = ParseCutAmount(window.GetStartCountText());
            if (!asked) {
                EndWith(window, report, status_text::InvalidStartCount);
                return 0;
            }
            start = *asked;
        }
        if (!rule.AtEnd) {
            std::optional<CutAmount> const asked = ParseCutAmount(window.GetEndCountText());
            if (!asked) {
                EndWith(window, report, status_text::InvalidEndCount);
                return 0;
            }
            end = *asked;
        }
        platform::BlockFile input;
        platform::OpenForReading(input, sourceFileName);
        std::int64_t const size = input.IsOpen() ? platform::IdentityOf(input).Size : -1;
        if (int const error = platform::TakeIoError()) {
            EndWith(window, report, status_text::ReadError);
            return error;
        }
        SoundFound found;
        int failure = 0;
        SoundOutcome const outcome = FindSound(input, size, rule, found, failure, options.Stop);
        platform::CloseBlockFile(input);
        switch (outcome) {
        case SoundOutcome::SoundFound:
            break;
        case SoundOutcome::NoSound:
            EndWith(window, report, status_text::NoSound);
            return 0;
        case SoundOutcome::NoFrames:
            EndWith(window, report, status_text::TooManyFrames);
            window.ShowWarning(warning_text::NoFramesFound);
            return 0;
        case SoundOutcome::InputUnreadable:
            EndWith(window, report, status_text::ReadError);
            return failure;
        }
        report.SampleRate = found.First.SampleRate;
        if (rule.AtStart) {
            start = CutAmount{};
            start.Samples = found.StartSamples;
            report.SoundBegin = found.LeadingSilence;
            report.StartLost = found.StartSamples;
        }
        if (rule.AtEnd) {
            end = CutAmount{};
            end.Samples = found.EndSamples;
            report.EndLost = found.EndSamples;
        }
        TrimOptions heard = options;
        heard.Count = Counting::Heard;
        std::int64_t frames = -1;
        int const trimmed = TrimByFrames(window, sourceFileName, trimmedFileName, start, end, heard, report, &frames);
        if (rule.AtEnd && frames >= 0)
            report.SoundEnd = frames * found.First.Samples - found.HiddenSamples - found.TrailingSilence;
        return trimmed;
    };
    int const failure = busy();
    window.SetControlsCursor(ControlsCursor::crDefault);
    return failure;
}

// The trim in the way options count, its report filled in on the way. Returns the error behind a
// failed read or write, 0 when none.
int RunCounting(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                TrimOptions const& options, TrimReport& report)
{
    if (options.Silence)
        return TrimBySilence(window, sourceFileName, trimmedFileName, options, report);
    switch (options.Count) {
    case Counting::Markers:
        return RunTrimSteps(window, report, sourceFileName, ParserOf(options.Count), [&](CutAmount start, CutAmount end) {
            return TrimByMarkers(window, sourceFileName, trimmedFileName, start.Frames, end.Frames, options, report);
        });
    case Counting::Frames:
    case Counting::Heard:
        return RunTrimSteps(window, report, sourceFileName, ParserOf(options.Count), [&](CutAmount start, CutAmount end) {
            return TrimByFrames(window, sourceFileName, trimmedFileName, start, end, options, report);
        });
    }
    return 0; // not reached: every way of counting has its case above
}

} // namespace

std::string warning_text::FramesInStream(std::int64_t frames)
{
    return "The stream holds only " + std::to_string(frames) + (frames == 1 ? " frame." : " frames.");
}

std::string warning_text::UncleanStart(std::int64_t milliseconds)
{
    return "The first " + std::to_string(milliseconds) + " ms may not decode cleanly.";
}

TrimReport RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                      TrimOptions const& options)
{
    TrimReport report;
    report.Failure = RunCounting(window, sourceFileName, trimmedFileName, options, report);
    return report;
}
