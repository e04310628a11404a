// What RunTrimJob tells besides its transcript: the report of what it kept, a dry run, an output
// folder, the copy it hands its window to watch, and a stop.
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064; // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes a frame
constexpr std::uint32_t FreeFormat = 0xFFFB0064; // the same in free format: 417 bytes, as the stream spaces them
std::string const EarlierOutput = "an earlier output";

// The inputs every case of this file chooses from, in one folder.
struct Inputs {
    // A member, so the folder is ready before the constructor's body writes into it and lasts as
    // long as the Inputs object. Tests make a new object for each run, so no output of an earlier
    // run is in the way.
    ScratchFolder Folder;
    Inputs()
    {
        // Markers at 100, 1000 and 2000 and at 250000 and 260000: counts of 1 keep [1000, 250000).
        WriteInput(Folder, MinimumInputSize, { 100, 1000, 2000, 250000, 260000 }, "clip.mp3");
        // The same bytes under a name without an extension, for the rule that names the output.
        WriteInput(Folder, MinimumInputSize, { 100, 1000, 2000, 250000, 260000 }, "clip");
        // Counts of 1 cut at 150000 from the start and at 140000 from the end: the cuts cross.
        WriteInput(Folder, MinimumInputSize, { 140000, 150000 }, "crossing.mp3");
        // No info frame here, so frame n starts at n * 417. In info.mp3 the info frame comes first
        // and frame n starts at (n + 1) * 417.
        WriteWholeFile(Folder / "frames.mp3", Frames(Layer3, 417, 100));
        WriteWholeFile(Folder / "info.mp3", XingFrame() + Frames(Layer3, 417, 100));
        // The same in free format: every header, the info frame's too, states no bitrate.
        std::string freeInfo = XingFrame();
        // The third byte of a frame header holds the bitrate's index in its upper four bits, and
        // index 0 means free format. A reader then has to learn a frame's length from the distance
        // between headers.
        freeInfo[2] = '\0';
        WriteWholeFile(Folder / "free.mp3", freeInfo + Frames(FreeFormat, 417, 100));
        // The first frame starts at 300, behind the ID3v2 tag, so offsets expected for this file
        // have 300 added to a multiple of 417.
        WriteWholeFile(Folder / "tagged.mp3", Id3v2Tag(300, false) + Frames(Layer3, 417, 3000) + ApeTag(true) + Id3v1Tag());
        WriteWholeFile(Folder / "large.mp3", FrameStream(3 << 20));
    }
    std::string operator/(std::string const& name) const { return Folder / name; }
};

// Tags are dropped and the tuning is the default one unless a case says otherwise.
TrimOptions Options(Counting count, TagKeeping tags = TagKeeping::DropTags, TrimTuning tuning = {})
{
    return TrimOptions{ count, tags, tuning };
}

// The threaded routes on small inputs: a read-ahead thread, and the two-core trim with its copy ahead.
TrimTuning ReadAhead()
{
    // With the minimum at 0, the size of the input no longer decides whether the copy reads ahead,
    // so the small files of this test take that route too.
    TrimTuning tuning;
    tuning.Cores = 2;
    tuning.Copy.ReadAheadMinimum = 0;
    return tuning;
}

TrimTuning TwoCores()
{
    // Builds on ReadAhead(), so the two cores and the read-ahead without a minimum apply here as
    // well. The further thresholds go to 0 for the same reason: inputs of a few kilobytes or
    // megabytes should not fall back to the plain route.
    TrimTuning tuning = ReadAhead();
    tuning.TwoCoreMinimumSize = 0;
    tuning.MinimumSharedBlocks = 0;
    tuning.SplitWalkMinimum = 0;
    tuning.CountInCopyMinimum = 0;
    return tuning;
}

// Looks from the back, since a warning or the return to idle may come after the status, and cuts
// off the 8 characters of "status: " so the rest can be compared with the status_text constants.
std::string FinalStatus(RecordingWindow const& window)
{
    auto const last = std::find_if(window.Calls.rbegin(), window.Calls.rend(),
                                   [](std::string const& call) { return call.starts_with("status: "); });
    return last == window.Calls.rend() ? "" : last->substr(8);
}

} // namespace

// Checks the numbers in the report against offsets worked out by hand from the layout of the
// inputs.
TEST(RunTrimJob, ReportsWhatItKept)
{
    // Taken from the fixtures themselves, so the expected output size follows if the APEv2 tag
    // they build changes.
    std::int64_t const trailing = static_cast<std::int64_t>(ApeTag(true).size() + Id3v1Tag().size());
    struct Case {
        char const* What;
        std::string File;
        TrimOptions Options;
        char const* Start;
        char const* End;
        // Its values are, in order, the failure, the start cut, the end cut, the output's bytes,
        // its frames and its seconds. -1 stands for a number the job did not learn. The status is
        // left out here and checked by other tests.
        TrimReport Report;
    };
    // The report fills up as far as the job gets. A missing input gives just ENOENT, crossing cuts
    // are both reported but no output size is, and frames and seconds stay at -1 where markers are
    // counted. For info.mp3 with counts of 2 and 3, the start cut is 3 * 417 = 1251 because the
    // info frame comes first; the output has 96 * 417 = 40,032 bytes, one info frame and 95 frames
    // of audio.
    Case const cases[] = {
        { "markers", "clip.mp3", Options(Counting::Markers), "1", "1", { 0, 1000, 250000, 249000, -1, -1 } },
        { "crossing markers: no output", "crossing.mp3", Options(Counting::Markers), "1", "1", { 0, 150000, 140000, -1, -1, -1 } },
        { "too many markers: nothing known", "clip.mp3", Options(Counting::Markers), "1", "9", { 0, -1, -1, -1, -1, -1 } },
        { "a missing input", "missing.mp3", Options(Counting::Markers), "1", "1", { ENOENT, -1, -1, -1, -1, -1 } },
        // The 300-byte ID3v2 tag, frames 10 to 2978, the APEv2 and ID3v1 tags.
        { "markers, tags kept", "tagged.mp3", Options(Counting::Markers, TagKeeping::KeepTags), "10", "20",
          { 0, 300 + 10 * 417, 300 + 2979 * 417, 300 + 2969 * 417 + trailing, -1, -1 } },
        // 95 frames of 1152 samples at 44.1 kHz after the rewritten info frame, neither the first
        // nor the last kept, so no delay or padding to skip.
        { "real frames, the stream walked whole", "info.mp3", Options(Counting::Frames), "2", "3",
          { 0, 3 * 417, 98 * 417, 96 * 417, 95, 95 * 1152 / 44100.0 } },
        // The first frame kept, and with it the encoder's delay of 576 samples.
        { "real frames from the first", "info.mp3", Options(Counting::Frames), "0", "3",
          { 0, 417, 98 * 417, 98 * 417, 97, (97 * 1152 - 576) / 44100.0 } },
        // The info frame read back as the free-format frame it is, its delay skipped too.
        { "real frames from the first, free format", "free.mp3", Options(Counting::Frames), "0", "3",
          { 0, 417, 98 * 417, 98 * 417, 97, (97 * 1152 - 576) / 44100.0 } },
        { "real frames, the end found from the end", "frames.mp3", Options(Counting::Frames), "1", "1",
          { 0, 417, 99 * 417, 98 * 417, -1, -1 } },
        { "real frames of a missing input", "missing.mp3", Options(Counting::Frames), "1", "1", { ENOENT, -1, -1, -1, -1, -1 } },
        // The input plays 100 * 1152 - 576 - 1000 samples (its LAME tag's delay and padding); 2
        // frames' worth off the start and 3 off the end leave 107,864, the seconds whatever frames
        // carry them: from the first audio frame, behind the input's info frame rewritten, up to
        // the one before the last 3 (the end padding of 1000 - 529 and 3456 samples is 3 frames
        // and 471 samples).
        { "what is heard", "info.mp3", Options(Counting::Heard), "2", "3",
          { 0, 417, 98 * 417, 98 * 417, 97, 107864 / 44100.0 } },
        { "what is heard, written while its frames are counted", "info.mp3",
          Options(Counting::Heard, TagKeeping::DropTags, TwoCores()), "2", "3", { 0, 417, 98 * 417, 98 * 417, 97, 107864 / 44100.0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Inputs inputs;
        RecordingWindow window(c.Start, c.End);
        std::string trimmedFileName;
        PrepareBlockBuffer();
        TrimReport const report = RunTrimJob(window, inputs / c.File, trimmedFileName, c.Options);
        EXPECT_EQ(report.Failure, c.Report.Failure);
        EXPECT_EQ(report.StartCut, c.Report.StartCut);
        EXPECT_EQ(report.EndCut, c.Report.EndCut);
        EXPECT_EQ(report.OutputBytes, c.Report.OutputBytes);
        EXPECT_EQ(report.Frames, c.Report.Frames);
        // The seconds are a quotient of floating-point numbers, so they are compared with a
        // tolerance of a few units in the last place. The -1 for unknown passes the same
        // comparison.
        EXPECT_DOUBLE_EQ(report.Seconds, c.Report.Seconds);
        // Checked after a finished trim alone, because otherwise there may be no output, and
        // file_size throws for a file that does not exist.
        if (FinalStatus(window) == status_text::Done) {
            EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(trimmedFileName)), report.OutputBytes);
        }
    }
}

// The reference is the trim itself: a dry run must end as it ends and report what it reports,
// leaving the folder as it was.
TEST(RunTrimJob, ADryRunEndsAsTheTrimWouldAndWritesNothing)
{
    // What is put at the output's name before the first run. A folder or a link to the input there
    // must make both runs fail; an ordinary earlier file must not.
    enum class Setup { None, FolderAtOutput, LinkToInputAtOutput, EarlierOutput };
    struct Case {
        char const* What;
        std::string File;
        TrimOptions Options;
        char const* End;
        Setup Before;
        std::string OutputFolder;
        std::string Status;
    };
    // The start count is 1 throughout and the end count varies, as one side is enough to ask for
    // too many frames. The cases cover the three ways of counting, and the two-core routes get
    // failing cases too, because a dry run has to foresee the same end there.
    Case const cases[] = {
        { "a trim that is done", "clip.mp3", Options(Counting::Markers), "1", Setup::None, "", status_text::Done },
        { "a trim replacing an earlier output", "clip.mp3", Options(Counting::Markers), "1", Setup::EarlierOutput, "",
          status_text::Done },
        { "real frames with tags", "tagged.mp3", Options(Counting::Frames, TagKeeping::KeepTags), "1", Setup::None, "",
          status_text::Done },
        { "a large input on two cores", "large.mp3", Options(Counting::Markers, TagKeeping::DropTags, TwoCores()), "1",
          Setup::None, "", status_text::Done },
        { "a folder at the output's name", "clip.mp3", Options(Counting::Markers), "1", Setup::FolderAtOutput, "",
          status_text::ReadError },
        { "a link to the input at the output's name", "frames.mp3", Options(Counting::Frames), "1", Setup::LinkToInputAtOutput,
          "", status_text::ReadError },
        { "an output folder that is not there", "clip.mp3", Options(Counting::Markers), "1", Setup::None, "missing",
          status_text::ReadError },
        { "crossing cut points", "crossing.mp3", Options(Counting::Markers), "1", Setup::None, "", status_text::WriteError },
        { "too many frames", "frames.mp3", Options(Counting::Frames), "100", Setup::None, "", status_text::TooManyFrames },
        { "what is heard, with tags", "tagged.mp3", Options(Counting::Heard, TagKeeping::KeepTags), "1", Setup::None, "",
          status_text::Done },
        { "what is heard, on two cores, an earlier output", "large.mp3", Options(Counting::Heard, TagKeeping::DropTags, TwoCores()),
          "1", Setup::EarlierOutput, "", status_text::Done },
        { "what is heard, a link to the input at the output's name", "info.mp3", Options(Counting::Heard), "1",
          Setup::LinkToInputAtOutput, "", status_text::ReadError },
        { "too much of what is heard", "frames.mp3", Options(Counting::Heard), "100", Setup::None, "", status_text::TooManyFrames },
        { "what is heard, on two cores, into a folder that is not there", "large.mp3",
          Options(Counting::Heard, TagKeeping::DropTags, TwoCores()), "1", Setup::None, "missing", status_text::ReadError },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Inputs inputs;
        // The inputs in this table end in ".mp3", which the four characters taken off are. This
        // path lies beside the input even when the case names another output folder; it serves to
        // set up the obstacle.
        std::string const output = inputs / (c.File.substr(0, c.File.size() - 4) + " (trimmed).mp3");
        switch (c.Before) {
        case Setup::None: break;
        case Setup::FolderAtOutput: std::filesystem::create_directory(output); break;
        // The link's target is a bare name, which is resolved in the folder that holds the link,
        // and that is where the input lies.
        case Setup::LinkToInputAtOutput: std::filesystem::create_symlink(c.File, output); break;
        case Setup::EarlierOutput: WriteWholeFile(output, EarlierOutput); break;
        }
        // Listed after the setup, so that a folder, link or earlier output placed there counts as
        // part of the state to be preserved.
        std::set<std::string> const before = Entries(inputs.Folder);
        TrimOptions options = c.Options;
        // An empty folder name means beside the input and has to stay empty, not become the path
        // of the inputs' folder.
        options.OutputFolder = c.OutputFolder.empty() ? "" : inputs / c.OutputFolder;

        // The dry run goes first. The real trim creates or replaces the output, and after it the
        // dry run would no longer meet the state the case describes.
        options.Write = Writing::DryRun;
        RecordingWindow dry("1", c.End);
        std::string dryName;
        PrepareBlockBuffer();
        TrimReport const tried = RunTrimJob(dry, inputs / c.File, dryName, options);
        EXPECT_EQ(FinalStatus(dry), c.Status);
        EXPECT_EQ(tried.Status, c.Status);
        // The list compares names, which would not show an earlier output that was overwritten;
        // its contents are therefore read as well.
        EXPECT_EQ(Entries(inputs.Folder), before) << "a dry run made or removed a file";
        if (c.Before == Setup::EarlierOutput) {
            EXPECT_EQ(ReadWholeFile(output), EarlierOutput);
        }
        EXPECT_EQ(dry.Watches.size(), 0u) << "a dry run has no copy to watch";
        // Checked between the two runs, so that the real trim does not start with files the dry
        // run left open.
        ExpectBothClosed();

        // The same options again with this one switch changed, on the same folder: a difference
        // between the runs can come from nothing else in the options.
        options.Write = Writing::Output;
        RecordingWindow real("1", c.End);
        std::string realName;
        TrimReport const trimmed = RunTrimJob(real, inputs / c.File, realName, options);
        EXPECT_EQ(FinalStatus(real), FinalStatus(dry));
        EXPECT_EQ(trimmed.Status, c.Status);
        // The names agree in the failing cases too. With too many frames, neither run gets as far
        // as naming an output and both strings stay empty.
        EXPECT_EQ(dryName, realName);
        // The error code has to match, not just the status, because a folder in the way, a link to
        // the input and a missing output folder share one status text.
        EXPECT_EQ(tried.Failure, trimmed.Failure);
        EXPECT_EQ(tried.StartCut, trimmed.StartCut);
        EXPECT_EQ(tried.EndCut, trimmed.EndCut);
        EXPECT_EQ(tried.OutputBytes, trimmed.OutputBytes);
        EXPECT_EQ(tried.Frames, trimmed.Frames);
    }
}

TEST(RunTrimJob, WritesIntoTheOutputFolderUnderTheUsualName)
{
    struct Case { char const* What; std::string File; std::string Folder; std::string Output; };
    // A slash at the end of the folder is not doubled in the output's name. A name without an
    // extension still gets the dot, as "clip (trimmed)." shows.
    Case const cases[] = {
        { "a folder", "clip.mp3", "out", "out/clip (trimmed).mp3" },
        { "a folder written with its slash", "clip.mp3", "out/", "out/clip (trimmed).mp3" },
        { "a name without an extension", "clip", "out", "out/clip (trimmed)." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Inputs inputs;
        std::filesystem::create_directory(inputs / "out");
        std::string const before = ReadWholeFile(inputs / c.File);
        // Taken once "out" exists, so the folder is part of the list. The output goes inside it
        // and must add nothing next to the input.
        std::set<std::string> const beside = Entries(inputs.Folder);
        TrimOptions options = Options(Counting::Markers);
        options.OutputFolder = inputs / c.Folder;
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        PrepareBlockBuffer();
        RunTrimJob(window, inputs / c.File, trimmedFileName, options);
        EXPECT_EQ(FinalStatus(window), status_text::Done);
        EXPECT_EQ(trimmedFileName, inputs / c.Output);
        // The cuts are those of a trim beside the input, [1000, 250000): the output folder changes
        // where the bytes go and not which are kept.
        EXPECT_TRUE(SameBytes(ReadWholeFile(inputs / c.Output), before.substr(1000, 250000 - 1000)));
        EXPECT_EQ(Entries(inputs.Folder), beside) << "an output landed beside the input";
    }
}

// The window is handed a progress object it can go on reading while the copy runs. The cases go
// through the different ways the output gets written, since each has to add its bytes to the same
// count, including the tags and the info frame.
TEST(RunTrimJob, HandsTheCopyToTheWindowOnceAndItCountsEveryByte)
{
    // Copies is false where the job ends before it has a copy to hand over, as with an end count
    // of 9 on a file with five markers.
    struct Case { char const* What; std::string File; TrimOptions Options; char const* End; bool Copies; };
    Case const cases[] = {
        { "markers, one core", "clip.mp3", Options(Counting::Markers), "1", true },
        { "markers, read ahead", "clip.mp3", Options(Counting::Markers, TagKeeping::DropTags, ReadAhead()), "1", true },
        { "markers, copied ahead on two cores", "large.mp3", Options(Counting::Markers, TagKeeping::DropTags, TwoCores()), "1", true },
        { "markers with tags", "tagged.mp3", Options(Counting::Markers, TagKeeping::KeepTags), "1", true },
        { "real frames with the info frame", "info.mp3", Options(Counting::Frames), "1", true },
        { "real frames with tags", "tagged.mp3", Options(Counting::Frames, TagKeeping::KeepTags), "1", true },
        { "real frames, written while they are counted", "large.mp3", Options(Counting::Frames, TagKeeping::DropTags, TwoCores()),
          "1", true },
        { "what is heard", "info.mp3", Options(Counting::Heard), "1", true },
        { "what is heard, written while its frames are counted", "large.mp3",
          Options(Counting::Heard, TagKeeping::KeepTags, TwoCores()), "1", true },
        { "a trim that ends before its copy", "clip.mp3", Options(Counting::Markers), "9", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Inputs inputs;
        RecordingWindow window("1", c.End);
        std::string trimmedFileName;
        PrepareBlockBuffer();
        RunTrimJob(window, inputs / c.File, trimmedFileName, c.Options);
        // Without a copy there is no first watch to look at and no output to measure, so the case
        // ends here.
        if (!c.Copies) {
            EXPECT_EQ(window.Watches.size(), 0u);
            continue;
        }
        // An ASSERT and not an EXPECT, because the lines below index the first watch and read the
        // output's size. More than one watch fails as well.
        ASSERT_EQ(window.Watches.size(), 1u);
        ASSERT_EQ(FinalStatus(window), status_text::Done);
        // Handed over once "writing" shows, before the final status.
        EXPECT_EQ(window.Calls[window.Watches[0].AfterCalls - 1], "repaint status");
        // AfterCalls is the number of calls recorded before the handover. The entry just before
        // that index is thus the last call ahead of it and the entry at the index the first call
        // behind it.
        EXPECT_EQ(window.Calls[window.Watches[0].AfterCalls], "status: done");
        // The finished file gives the reference. Total has to be right from the whole output, tags
        // and rewritten info frame included, and Written has to arrive at exactly that. The window
        // still shares ownership of the progress, so both can be read after the job has returned.
        auto const length = static_cast<std::int64_t>(std::filesystem::file_size(trimmedFileName));
        EXPECT_EQ(window.Watches[0].Progress->Total, length);
        EXPECT_EQ(window.Watches[0].Progress->Written.load(), length);
    }
}

namespace {

// When a stop is requested: before the job, once it shows "processing" (the search and the walks
// ahead), or once it hands over the copy.
enum class StopAt { Before, Processing, Copy };

// A recording window that asks for the stop from inside a call the job makes. The stop thus comes
// at a fixed point of the job and the test needs neither a timer nor a second thread of its own.
class StoppingWindow final : public RecordingWindow {
public:
    // Holds a reference to the caller's stop source, which must outlive the window. The counts of
    // 2 and 1 can be met by the inputs the stop test uses, so without a stop those trims would get
    // to their copy.
    StoppingWindow(StopAt at, std::stop_source& stop) : RecordingWindow("2", "1"), At(at), Stop(stop) {}

    void SetStatusText(std::string const& text) override
    {
        // Recorded before the stop is requested, so the transcript is complete up to that point.
        RecordingWindow::SetStatusText(text);
        if (At == StopAt::Processing && text == status_text::Processing)
            Stop.request_stop();
    }
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override
    {
        // The request is made before this call returns, so the job finds the stop already set when
        // it goes on from the handover.
        RecordingWindow::WatchCopy(std::move(progress));
        if (At == StopAt::Copy)
            Stop.request_stop();
    }

private:
    StopAt At;
    std::stop_source& Stop;
};

} // namespace

// Runs 8 routes with 3 moments for the stop, each with and without an earlier output: 48 jobs. The
// outcome must be the same whichever threads are at work when the stop arrives.
TEST(RunTrimJob, AStopEndsTheTrimAsAReadErrorAndLeavesTheOutputsNameAsItWas)
{
    struct Route { char const* What; std::string File; TrimOptions Options; };
    Route const routes[] = {
        { "markers, one core", "clip.mp3", Options(Counting::Markers) },
        { "markers, read ahead", "clip.mp3", Options(Counting::Markers, TagKeeping::DropTags, ReadAhead()) },
        { "markers, two cores", "large.mp3", Options(Counting::Markers, TagKeeping::DropTags, TwoCores()) },
        { "markers with tags", "tagged.mp3", Options(Counting::Markers, TagKeeping::KeepTags) },
        { "real frames", "info.mp3", Options(Counting::Frames) },
        { "real frames, the walk from the end shared", "large.mp3", Options(Counting::Frames, TagKeeping::DropTags, TwoCores()) },
        { "what is heard", "info.mp3", Options(Counting::Heard) },
        { "what is heard, written while its frames are counted", "large.mp3",
          Options(Counting::Heard, TagKeeping::DropTags, TwoCores()) },
    };
    for (auto const& route : routes) {
        for (StopAt const at : { StopAt::Before, StopAt::Processing, StopAt::Copy }) {
            for (bool const hadOutput : { false, true }) {
                // The moment is shown as its number: 0 is before the job, 1 is at "processing" and
                // 2 is at the copy.
                SCOPED_TRACE(testing::Message() << route.What << ", stop " << static_cast<int>(at) << ", "
                                                << (hadOutput ? "an earlier output" : "no earlier output"));
                Inputs inputs;
                std::string const output = inputs / (route.File.substr(0, route.File.size() - 4) + " (trimmed).mp3");
                if (hadOutput)
                    WriteWholeFile(output, EarlierOutput);
                std::string const input = ReadWholeFile(inputs / route.File);
                // Taken after the earlier output has been written, so the list has that file in
                // the runs that start with one.
                std::set<std::string> const before = Entries(inputs.Folder);
                std::stop_source stop;
                if (at == StopAt::Before)
                    stop.request_stop();
                TrimOptions options = route.Options;
                // The token belongs to the source the window refers to, so a request made in one
                // of its calls reaches the running job.
                options.Stop = stop.get_token();
                StoppingWindow window(at, stop);
                std::string trimmedFileName;
                PrepareBlockBuffer();
                TrimReport const report = RunTrimJob(window, inputs / route.File, trimmedFileName, options);
                // The status text is the one for read errors in general. ECANCELED in the report
                // is what tells a stop from a real failure.
                EXPECT_EQ(FinalStatus(window), status_text::ReadError);
                EXPECT_EQ(report.Failure, ECANCELED);
                // A stop before the copy ends the search or the walk there: the copy is never reached.
                EXPECT_EQ(window.Watches.size(), at == StopAt::Copy ? 1u : 0u);
                // The window must be released from its busy state after a stop too, as the last
                // thing the job does.
                EXPECT_EQ(window.Calls.back(), Idle);
                // Equal lists mean that a stop in the middle of the copy leaves neither a partial
                // output nor a temporary file, and that an earlier output is still there.
                EXPECT_EQ(Entries(inputs.Folder), before);
                if (hadOutput) {
                    // The name alone would not show a replaced file, so the earlier output's
                    // contents are compared too: a copy cut short must not have touched them.
                    EXPECT_EQ(ReadWholeFile(output), EarlierOutput);
                }
                EXPECT_TRUE(SameBytes(ReadWholeFile(inputs / route.File), input));
                ExpectBothClosed();
            }
        }
    }
}
