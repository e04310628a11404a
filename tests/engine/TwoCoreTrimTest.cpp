/*
 * Checks that a trim split over two threads gives the same cuts, output bytes, window calls and
 * folder contents as the one-thread trim of the same input. Where a one-thread answer is needed,
 * the free FindCutPoints computes it first, and then RunTrimJob or a TwoCoreTrim object works on
 * the same file. A TwoCoreTrim is used in two steps, FindCutPoints and then WriteTrimmedCopy with
 * the cuts it gave, and some tests look at the folder between the two. SourceFile, TrimmedFile and
 * platform::TakeIoError are state outside that object, so several tests also check that nothing is
 * left open or pending there.
 */
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "engine/TwoCoreTrim.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>

// Large inputs, where the forward scan and the copy run on a second thread while the end is
// searched. Every outcome, cut and output byte must be what the one-thread trim gives: the tests
// compare with FindCutPoints and WriteTrimmedCopy, the simpler path that reads every block itself.
namespace {

constexpr std::int64_t FrameBytes = FrameStreamFrameBytes;
// Just past the size where the second thread starts, and not a whole number of frames or blocks.
constexpr std::int64_t Size = TrimTuning{}.TwoCoreMinimumSize + 3 * 65536 + 1234;
// Whole frames only: the division drops the partial frame at the end. Two counts of half of this
// meet in the middle, so small offsets from HalfOfFrames decide whether the cuts stay apart, cross
// or cannot be found.
constexpr std::int64_t Frames = Size / FrameBytes;
constexpr std::int32_t HalfOfFrames = static_cast<std::int32_t>(Frames / 2);

// How many frames to take off at each side; 0 means no cut is searched for on that side.
struct Counts {
    std::int32_t Start;
    std::int32_t End;
};

// Writes the large stream under the given name and returns its full path. The default name appears
// again in the expected folder listings, so the two must change together.
std::string WriteStream(ScratchFolder const& folder, std::string const& name = "long.mp3")
{
    std::string const input = folder / name;
    WriteWholeFile(input, FrameStream(Size));
    return input;
}


} // namespace

TEST(TwoCoreTrim, GivesTheOneThreadTrimOnLargeInputs)
{
    using Transcript = std::vector<std::string>;
    // The calls that come first whatever the outcome. A case adds its own Tail, and Idle closes
    // every transcript, also after an error.
    Transcript const head = { Busy, "status: processing", "repaint window", "start?", "end?" };
    Transcript const done = { "status: writing", "repaint status", "status: done" };
    struct Case {
        char const* What;
        std::int32_t StartCount;
        std::int32_t EndCount;
        bool OldOutput; // a shorter file at the output's name already
        Transcript Tail;
    };
    // The rows are placed around the middle. HalfOfFrames - 100 on both sides leaves about 200
    // frames, while HalfOfFrames + 50 on both sides asks for about 100 frames more than there are,
    // so both cuts are found but the start lies after the end. At HalfOfFrames + 400 the search
    // itself is expected to fail, with a warning naming the half that ran out.
    Case const cases[] = {
        { "a small trim", 100, 100, false, done },
        { "a large end trim: the copy runs during the end scan", 100, HalfOfFrames - 1000, false, done },
        { "no start count: the copy starts at once", 0, 2000, false, done },
        { "no end count: the end is the size", 2000, 0, false, done },
        { "large counts on both sides", HalfOfFrames - 100, HalfOfFrames - 100, false, done },
        { "an old output is replaced", 100, HalfOfFrames - 1000, true, done },
        { "crossing cut points", HalfOfFrames + 50, HalfOfFrames + 50, false,
          { "status: writing", "repaint status", "status: write error" } },
        { "too many frames at the end", 1, HalfOfFrames + 400, false,
          { "status: too many frames", "warning: Not that many frames found in the second half of the file." } },
        { "too many frames at the start", HalfOfFrames + 400, 1, false,
          { "status: too many frames", "warning: Not that many frames found in the first half of the file." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteStream(folder);
        // Must be the name RunTrimJob derives from long.mp3, since trimmedName is compared with it
        // below.
        std::string const output = folder / "long (trimmed).mp3";
        if (c.OldOutput)
            WriteWholeFile(output, "an earlier output");
        // Kept from before the run, both to prove the input stays unwritten and to cut the
        // expected output from.
        std::string const before = ReadWholeFile(input);

        // What the one-thread scan finds, and so what the output must hold.
        PrepareBlockBuffer();
        CutPoints expected;
        int failure = 0;
        CutSearchOutcome const alone = FindCutPoints(input, c.StartCount, c.EndCount, expected, failure);

        // The window answers the two questions with text, so a missing count is given as "0" here.
        RecordingWindow window(std::to_string(c.StartCount), std::to_string(c.EndCount));
        std::string trimmedName;
        RunTrimJob(window, input, trimmedName);

        Transcript calls = head;
        calls.insert(calls.end(), c.Tail.begin(), c.Tail.end());
        calls.push_back(Idle);
        EXPECT_EQ(window.Calls, calls);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before)) << "the input was written";
        // A failed search leaves no cuts to compare, so the case ends after checking that the
        // folder holds just what it held before the run.
        if (alone != CutSearchOutcome::CutsFound) {
            std::set<std::string> const left = c.OldOutput ? std::set<std::string>{ "long.mp3", "long (trimmed).mp3" }
                                                           : std::set<std::string>{ "long.mp3" };
            EXPECT_EQ(Entries(folder), left) << "a failed search left a file behind";
            continue;
        }
        // Crossing cuts reach this check too: the name is reported although no output is kept.
        EXPECT_EQ(trimmedName, output);
        // Crossing is no failure of the search, which reports CutsFound; it shows only in the
        // order of the cuts. The transcript then ends in a write error, and a copy already begun
        // must be gone.
        if (expected.StartCut > expected.EndCut) {
            EXPECT_EQ(Entries(folder), (std::set<std::string>{ "long.mp3" })) << "crossing cuts left a file";
            continue;
        }
        // The output is the range from StartCut up to but not including EndCut: cuts at 1000 and
        // 250000 would give 249000 bytes. The crossing case has left the loop body by now, so the
        // difference cannot be negative.
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(static_cast<std::size_t>(expected.StartCut),
                                                                   static_cast<std::size_t>(expected.EndCut - expected.StartCut))));
        // Comparing the full listing also catches a temporary file under some other name.
        EXPECT_EQ(Entries(folder), (std::set<std::string>{ "long.mp3", "long (trimmed).mp3" }));
    }
}

TEST(TwoCoreTrim, FindsTheCutsOfTheOneThreadScan)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder);
    // Covers a missing count on either side, counts at and beyond the middle, and a count far too
    // large on both sides. 2'000'000'000 still fits the 32-bit type, whose largest value is
    // 2'147'483'647.
    Counts const counts[] = { { 1, 1 }, { 0, 7 }, { 7, 0 }, { 157, 158 }, { HalfOfFrames, 3 }, { 3, HalfOfFrames },
                              { HalfOfFrames + 157, 1 }, { 1, HalfOfFrames + 157 }, { 2'000'000'000, 2'000'000'000 } };
    // As the product runs, and with every block of the other's scan worth counting.
    TrimTuning sharingAll;
    sharingAll.MinimumSharedBlocks = 0;
    // Each pair runs with both tunings, so a block counted twice or left out where the two scans
    // share work would show as a different cut or outcome.
    for (TrimTuning const& tuning : { TrimTuning{}, sharingAll }) {
        for (auto const& count : counts) {
            SCOPED_TRACE(testing::Message() << count.Start << " and " << count.End << ", sharing from "
                                            << tuning.MinimumSharedBlocks << " blocks");
            PrepareBlockBuffer();
            CutPoints alone;
            int failure = 0;
            CutSearchOutcome const aloneOutcome = FindCutPoints(input, count.Start, count.End, alone, failure);
            TwoCoreTrim trim(std::string(), tuning); // no output: the scans only
            CutPoints apart;
            // The outcomes must agree for failures as well, so this check comes before the cuts,
            // which are compared only if the one-thread scan found them.
            EXPECT_EQ(trim.FindCutPoints(input, count.Start, count.End, apart, failure), aloneOutcome);
            if (aloneOutcome == CutSearchOutcome::CutsFound) {
                EXPECT_EQ(apart.StartCut, alone.StartCut);
                EXPECT_EQ(apart.EndCut, alone.EndCut);
            }
            // Holds after failed searches too: neither an open input nor an unread I/O error may
            // pass to the next round.
            EXPECT_FALSE(SourceFile.IsOpen());
            EXPECT_EQ(platform::TakeIoError(), 0);
        }
    }
}

TEST(TwoCoreTrim, CountsBetweenKeptTagsAsInAFileOfTheirAudioAlone)
{
    // The same stream with 5000 bytes of ID3v2 tag before it and an ID3v1 tag after: with the tags
    // kept, every cut is the bare stream's, the tag's length further on, on one core and on two.
    ScratchFolder folder;
    std::string const bare = WriteStream(folder);
    std::string const tagged = folder / "tagged.mp3";
    // An ID3v2 tag of 5000 bytes (a body of 38 * 128 + 126) with a marker every 100 bytes.
    std::string id3v2 = std::string("ID3\x04\0\0\0\0\x26\x7E", 10) + std::string(4990, 'i');
    // Puts 48 markers inside the tag, at 100, 200 and so on to 4800. A scan that counted them as
    // frames would reach its start count inside the tag and cut too early. Two bytes replace two,
    // so the tag stays 5000 bytes long.
    for (std::size_t at = 100; at < 4900; at += 100)
        id3v2.replace(at, 2, "\xFF\xFB");
    // 3 + 125 gives the fixed 128 bytes of an ID3v1 tag.
    std::string const id3v1 = "TAG" + std::string(125, 'i');
    WriteWholeFile(tagged, id3v2 + ReadWholeFile(bare) + id3v1);
    Counts const counts[] = { { 1, 1 }, { 0, 7 }, { 7, 0 }, { 157, 158 }, { HalfOfFrames, 3 }, { 3, HalfOfFrames } };
    for (auto const& count : counts) {
        SCOPED_TRACE(testing::Message() << count.Start << " and " << count.End);
        PrepareBlockBuffer();
        CutPoints alone;
        int failure = 0;
        ASSERT_EQ(FindCutPoints(bare, count.Start, count.End, alone, failure), CutSearchOutcome::CutsFound);
        CutPoints kept;
        ASSERT_EQ(FindCutPoints(tagged, count.Start, count.End, kept, failure, TagKeeping::KeepTags), CutSearchOutcome::CutsFound);
        // With a count of 0 the cut stays at the edge of the audio, not of the file. For { 7, 0 }
        // the bare stream's end is Size, so the tagged file's end cut is Size + 5000, which is 128
        // bytes before its real end.
        EXPECT_EQ(kept.StartCut, alone.StartCut + 5000);
        EXPECT_EQ(kept.EndCut, alone.EndCut + 5000);
        TwoCoreTrim trim(std::string(), TrimTuning{});
        CutPoints apart;
        ASSERT_EQ(trim.FindCutPoints(tagged, count.Start, count.End, apart, failure, TagKeeping::KeepTags), CutSearchOutcome::CutsFound);
        EXPECT_EQ(apart.StartCut, kept.StartCut);
        EXPECT_EQ(apart.EndCut, kept.EndCut);
    }
}

TEST(TwoCoreTrim, NamesTheCopyAheadOnlyWhenItHoldsTheCuts)
{
    // What happens between the search, which may already have copied, and WriteTrimmedCopy, which
    // has to decide whether that copy can still be used.
    enum class Meanwhile { Nothing, OutputAppears, OtherCuts, InputTouched };
    struct Case { char const* What; Meanwhile Between; bool OldOutput; CopyOutcome Outcome; };
    Case const cases[] = {
        { "the copy ahead is the whole copy", Meanwhile::Nothing, false, CopyOutcome::CopyDone },
        { "an output that was there is replaced whole", Meanwhile::Nothing, true, CopyOutcome::CopyDone },
        { "an output that appears meanwhile is replaced whole", Meanwhile::OutputAppears, false, CopyOutcome::CopyDone },
        { "other cuts are copied anew", Meanwhile::OtherCuts, false, CopyOutcome::CopyDone },
        { "an input changed meanwhile gives nothing", Meanwhile::InputTouched, true, CopyOutcome::CopyAccessFailed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteStream(folder);
        std::string const output = folder / "long (trimmed).mp3";
        std::string const bytes = ReadWholeFile(input);
        if (c.OldOutput)
            WriteWholeFile(output, "an earlier output");
        TwoCoreTrim trim(output, TrimTuning{});
        CutPoints cuts;
        int failure = 0;
        // An assertion, since without cuts the rest of the case means nothing. The checks after it
        // see the folder while the copy ahead has no name yet.
        ASSERT_EQ(trim.FindCutPoints(input, 10, 20000, cuts, failure), CutSearchOutcome::CutsFound);
        if (c.OldOutput) {
            EXPECT_EQ(ReadWholeFile(output), "an earlier output") << "touched before the copy was complete";
        } else {
            EXPECT_FALSE(std::filesystem::exists(output)) << "named before the copy was complete";
        }
        switch (c.Between) {
        case Meanwhile::Nothing: break;
        case Meanwhile::OutputAppears: WriteWholeFile(output, "somebody else's"); break;
        // Ends the requested range one frame earlier, so the bytes copied ahead no longer match
        // the cuts.
        case Meanwhile::OtherCuts: cuts.EndCut -= FrameBytes; break;
        case Meanwhile::InputTouched:
            // Moves only the modification time; the contents stay equal, so the time alone has to
            // give the change away.
            std::filesystem::last_write_time(input, std::filesystem::last_write_time(input) - std::chrono::seconds(5));
            break;
        }
        EXPECT_EQ(trim.WriteTrimmedCopy(input, cuts, failure), c.Outcome);
        if (c.Outcome == CopyOutcome::CopyDone) {
            EXPECT_TRUE(SameBytes(ReadWholeFile(output), bytes.substr(static_cast<std::size_t>(cuts.StartCut),
                                                                      static_cast<std::size_t>(cuts.EndCut - cuts.StartCut))));
        } else {
            // This branch can read the output because the one failing row also sets OldOutput; a
            // new failing row without it would need another check.
            EXPECT_EQ(ReadWholeFile(output), "an earlier output");
        }
        // Input and output make two in every row, including the failing one, where the old output
        // is the second.
        EXPECT_EQ(Entries(folder).size(), 2u) << "a copy never named was left";
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}

TEST(TwoCoreTrim, LeavesSmallInputsToOneThread)
{
    ScratchFolder folder;
    // Compared with fixed positions instead of the other scan: one frame off each side moves the
    // cuts from the outer markers, 100 and 260000, to the next ones in, 1000 and 250000.
    std::string const input = WriteInput(folder, MinimumInputSize, { 100, 1000, 250000, 260000 });
    TwoCoreTrim trim(folder / "out.mp3", TrimTuning{});
    CutPoints cuts;
    PrepareBlockBuffer();
    int failure = 0;
    ASSERT_EQ(trim.FindCutPoints(input, 1, 1, cuts, failure), CutSearchOutcome::CutsFound);
    EXPECT_FALSE(TrimmedFile.IsOpen()) << "a copy was started ahead";
    EXPECT_EQ(trim.WriteTrimmedCopy(input, cuts, failure), CopyOutcome::CopyDone);
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "out.mp3"), ReadRange(input, 1000, 250000)));
}

TEST(TwoCoreTrim, AFailedCopyAheadLeavesNothingUnderTheName)
{
    for (bool const oldOutput : { false, true }) {
        SCOPED_TRACE(oldOutput ? "an earlier output" : "nothing at the name");
        ScratchFolder folder;
        std::string const input = WriteStream(folder);
        std::string const output = folder / "long (trimmed).mp3";
        if (oldOutput)
            WriteWholeFile(output, "an earlier output");
        std::string const before = ReadWholeFile(input);
        // Both copies stop at the file size limit: first the one ahead, then the one-thread one.
        constexpr std::int64_t Limit = std::int64_t{ 4 } << 20;
        // Passing the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
        // it lets the write fail with EFBIG, the error expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        // The input is already written, as it is larger than the 4 MiB limit. Only the soft limit
        // is lowered; the hard one stays unlimited so that the soft one can be raised again.
        rlimit const limit{ static_cast<rlim_t>(Limit), RLIM_INFINITY };
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        RecordingWindow window("10", "10");
        std::string trimmedName;
        int const failure = RunTrimJob(window, input, trimmedName).Failure;
        // Lifted before any check runs, and before the next round writes its own large input.
        rlimit const unlimited{ RLIM_INFINITY, RLIM_INFINITY };
        ::setrlimit(RLIMIT_FSIZE, &unlimited);

        EXPECT_EQ(window.Calls.back(), Idle);
        // The entry before the closing Idle: the copy's failure must be the last status shown.
        EXPECT_EQ(window.Calls.end()[-2], "status: read error (sharing? moved?)");
        EXPECT_EQ(failure, EFBIG);
        if (oldOutput) {
            EXPECT_EQ(ReadWholeFile(output), "an earlier output");
        }
        EXPECT_EQ(Entries(folder), oldOutput ? (std::set<std::string>{ "long.mp3", "long (trimmed).mp3" })
                                             : std::set<std::string>{ "long.mp3" });
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before)) << "the input was written";
    }
}
