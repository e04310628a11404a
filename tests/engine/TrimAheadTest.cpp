/*
 * Checks that a trim whose start scan and copy run on a second thread ends with the same cuts,
 * output bytes and window calls as the one-thread trim. The tests write a made-up frame stream
 * into a scratch folder, take the one-thread result from FindCutPoints without a TrimAhead, and
 * compare it with a whole RunTrimJob, or with FindCutPoints given a TrimAhead and then FinishCopy.
 * FindStartCutApart and SharedScan are also driven directly on the test's own thread, so that a
 * set stop flag, a short read or counts taken over from a helper can be arranged exactly.
 */
#include "engine/FrameMarkerScan.h"
#include "engine/SharedScan.h"
#include "engine/TrimAhead.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>

// Large inputs, where the forward scan and the copy run on a second thread while the end is
// searched. Every outcome, cut and output byte must be what the one-thread trim gives.
namespace {

constexpr std::int64_t FrameBytes = 417;
// Just past the size where the second thread starts, and not a whole number of frames or blocks.
constexpr std::int64_t Size = TwoCoreMinimumSize + 3 * 65536 + 1234;
constexpr std::int64_t Frames = Size / FrameBytes;
// The cases are set relative to this count. A little below it both cuts are found, 50 above it on
// both sides the cuts cross, and 400 above it, which is 166,800 bytes past the middle, a search is
// expected to give up.
constexpr std::int32_t HalfOfFrames = static_cast<std::int32_t>(Frames / 2);

// A frame stream: a marker FF FB 90 every FrameBytes from offset 0, other bytes never 0xFF and
// different from block to block, so that a misplaced byte shows.
std::string WriteStream(ScratchFolder const& folder, std::string const& name = "long.mp3")
{
    std::string bytes(static_cast<std::size_t>(Size), '\0');
    // The remainder is at most 250, so 0xFF (255) cannot arise, and at / 65536 shifts the pattern
    // by one more in each block. Offset 10 holds 70, while offset 65546, the same place one block
    // on, holds 458823 % 251 = 246.
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = static_cast<char>((at * 7 + at / 65536) % 251);
    // The markers go in after the fill, since they overwrite it. The bound keeps each marker
    // whole: one that would run past the last byte is not written.
    for (std::size_t at = 0; at + 3 <= bytes.size(); at += FrameBytes) {
        bytes[at] = '\xFF';
        bytes[at + 1] = '\xFB';
        bytes[at + 2] = '\x90';
    }
    std::string const input = folder / name;
    WriteWholeFile(input, bytes);
    return input;
}

std::string const Busy = "cursor: crHourGlass";
std::string const Idle = "cursor: crDefault";

} // namespace

// Each case searches the input on one thread first, and the cuts found there say which bytes the
// output must hold. The whole job then runs on the same input through a window that records its
// calls, so the messages, the output and the folder's entries can all be compared.
TEST(TrimAhead, GivesTheOneThreadTrimOnLargeInputs)
{
    using Transcript = std::vector<std::string>;
    // Every case shares these calls, up to the reading of both counts. The case's own tail
    // follows, and Idle closes the transcript after a failure as well.
    Transcript const head = { Busy, "status: processing", "repaint window", "start?", "end?" };
    Transcript const done = { "status: writing", "repaint status", "status: done" };
    struct Case {
        char const* What;
        std::int32_t StartCount;
        std::int32_t EndCount;
        bool OldOutput; // a shorter file at the output's name already
        Transcript Tail;
    };
    // With HalfOfFrames + 50 on both sides the start cut falls about 100 frames after the end cut.
    // Both searches succeed, and the job fails only at the copy, with a write error.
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
        std::string const output = folder / "long (trimmed).mp3";
        if (c.OldOutput)
            WriteWholeFile(output, "an earlier output");
        std::string const before = ReadWholeFile(input);

        // What the one-thread scan finds, and so what the output must hold.
        PrepareBlockBuffer();
        CutPoints expected;
        CutSearchOutcome const alone = FindCutPoints(input, c.StartCount, c.EndCount, expected);

        RecordingWindow window(std::to_string(c.StartCount), std::to_string(c.EndCount));
        std::string trimmedName;
        RunTrimJob(window, input, trimmedName);

        Transcript calls = head;
        calls.insert(calls.end(), c.Tail.begin(), c.Tail.end());
        calls.push_back(Idle);
        EXPECT_EQ(window.Calls, calls);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before)) << "the input was written";
        // A search that fails must end the job before any output is named, so the folder has to
        // hold just what it held before, and there are no bytes to compare.
        if (alone != CutSearchOutcome::CutsFound) {
            std::set<std::string> const left = c.OldOutput ? std::set<std::string>{ "long.mp3", "long (trimmed).mp3" }
                                                           : std::set<std::string>{ "long.mp3" };
            EXPECT_EQ(Entries(folder), left) << "a failed search left a file behind";
            continue;
        }
        EXPECT_EQ(trimmedName, output);
        // Crossing cuts come from a successful search, so the output's name has already been
        // handed back, as checked above, yet no file may stand under it.
        if (expected.StartCut > expected.EndCut) {
            EXPECT_EQ(Entries(folder), (std::set<std::string>{ "long.mp3" })) << "crossing cuts left a file";
            continue;
        }
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(static_cast<std::size_t>(expected.StartCut),
                                                                   static_cast<std::size_t>(expected.EndCut - expected.StartCut))));
        EXPECT_EQ(Entries(folder), (std::set<std::string>{ "long.mp3", "long (trimmed).mp3" }));
    }
}

// Each pair of counts is searched without and then with a TrimAhead. The TrimAhead gets no output
// path, so this test covers the split search by itself.
TEST(TrimAhead, FindsTheCutsOfTheOneThreadScan)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder);
    struct Counts {
        std::int32_t Start;
        std::int32_t End;
    };
    // 157 and 158 frames end on either side of a 65,536-byte boundary: 157 * 417 = 65,469 and 158
    // * 417 = 65,886. HalfOfFrames + 157 reaches about one such stretch past the middle, and
    // 2,000,000,000 is far more than the file holds, so failing outcomes are compared too.
    Counts const counts[] = { { 1, 1 }, { 0, 7 }, { 7, 0 }, { 157, 158 }, { HalfOfFrames, 3 }, { 3, HalfOfFrames },
                              { HalfOfFrames + 157, 1 }, { 1, HalfOfFrames + 157 }, { 2'000'000'000, 2'000'000'000 } };
    for (auto const& count : counts) {
        SCOPED_TRACE(std::to_string(count.Start) + " and " + std::to_string(count.End));
        PrepareBlockBuffer();
        CutPoints alone;
        CutSearchOutcome const aloneOutcome = FindCutPoints(input, count.Start, count.End, alone);
        TrimAhead ahead; // the scan only
        CutPoints apart;
        EXPECT_EQ(FindCutPoints(input, count.Start, count.End, apart, &ahead), aloneOutcome);
        // Cuts are compared only after a successful search. For the other pairs the equal outcome
        // is the whole check.
        if (aloneOutcome == CutSearchOutcome::CutsFound) {
            EXPECT_EQ(apart.StartCut, alone.StartCut);
            EXPECT_EQ(apart.EndCut, alone.EndCut);
        }
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}

// The copy is made while FindCutPoints runs, but the file gets its name only in FinishCopy, and
// only if the cuts passed in are those the copy was made for. A result of nullopt means that
// nothing was put under the name, so a caller still has the copy to do.
TEST(TrimAhead, NamesTheCopyOnlyWhenItIsComplete)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder);
    std::string const output = folder / "out.mp3";
    std::string const bytes = ReadWholeFile(input);

    // The thread copied the whole range: naming it is the whole copy.
    {
        TrimAhead ahead(output);
        CutPoints cuts;
        // The end cut lies some 20000 * 417 = 8,340,000 bytes before the end, so the end search
        // has a long way to go, while the start cut is at just 10 * 417 = 4,170.
        ASSERT_EQ(FindCutPoints(input, 10, 20000, cuts, &ahead), CutSearchOutcome::CutsFound);
        EXPECT_FALSE(std::filesystem::exists(output)) << "named before it was complete";
        EXPECT_EQ(ahead.FinishCopy(cuts), CopyOutcome::CopyDone);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), bytes.substr(static_cast<std::size_t>(cuts.StartCut),
                                                                  static_cast<std::size_t>(cuts.EndCut - cuts.StartCut))));
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
    std::filesystem::remove(output);

    // A file that appears at the name meanwhile, or was there before, is replaced whole, never
    // written: another trim's output, say.
    for (bool const appears : { true, false }) {
        SCOPED_TRACE(appears ? "appears meanwhile" : "there before");
        WriteWholeFile(output, "somebody else's");
        // The hard link gives the old file a second name. Writing into that file would change the
        // text under both names, whereas replacing the output's name leaves the second one as it
        // was, which is checked below.
        std::filesystem::create_hard_link(output, folder / "second name.mp3");
        TrimAhead ahead(output);
        CutPoints cuts;
        // The name is removed once ahead exists and put back before FinishCopy, so it is free
        // during the search but taken when the copy is to be named.
        if (appears)
            std::filesystem::remove(output);
        ASSERT_EQ(FindCutPoints(input, 10, 20000, cuts, &ahead), CutSearchOutcome::CutsFound);
        if (appears)
            std::filesystem::create_hard_link(folder / "second name.mp3", output);
        EXPECT_EQ(ahead.FinishCopy(cuts), CopyOutcome::CopyDone);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), bytes.substr(static_cast<std::size_t>(cuts.StartCut),
                                                                  static_cast<std::size_t>(cuts.EndCut - cuts.StartCut))));
        EXPECT_EQ(ReadWholeFile(folder / "second name.mp3"), "somebody else's");
        std::filesystem::remove(folder / "second name.mp3");
    }

    // Cuts other than the thread's own are never named.
    std::filesystem::remove(output);
    {
        TrimAhead ahead(output);
        CutPoints cuts;
        ASSERT_EQ(FindCutPoints(input, 10, 20000, cuts, &ahead), CutSearchOutcome::CutsFound);
        // One frame is enough for a mismatch: the copy made ahead is now 417 bytes longer than the
        // range asked for.
        cuts.EndCut -= FrameBytes;
        EXPECT_EQ(ahead.FinishCopy(cuts), std::nullopt);
    }
    // And a copy never named vanishes.
    EXPECT_EQ(Entries(folder), std::set<std::string>{ "long.mp3" });
}

// On an input this small the TrimAhead makes no copy, although it was given an output path. The
// search still finds both cuts, and nullopt from FinishCopy leaves the copying to the one-thread
// way.
TEST(TrimAhead, LeavesSmallInputsToOneThread)
{
    ScratchFolder folder;
    std::string const input = WriteInput(folder, MinimumInputSize, { 100, 1000, 250000, 260000 });
    TrimAhead ahead(folder / "out.mp3");
    CutPoints cuts;
    PrepareBlockBuffer();
    ASSERT_EQ(FindCutPoints(input, 1, 1, cuts, &ahead), CutSearchOutcome::CutsFound);
    EXPECT_EQ(ahead.FinishCopy(cuts), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder / "out.mp3"));
}

// TooFewMarkers is a firm answer about the file, while Unsure says only that the scan could not be
// finished. The two must stay apart, or a failed read would be reported as too many frames.
TEST(FindStartCutApart, IsUnsureWheneverItsScanCannotBeTrusted)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder);
    std::vector<unsigned char> block(BlockSize + GuardBytes, 0xFF);
    std::atomic<bool> stop{ false };
    std::int64_t startCut = -1;

    platform::BlockFile closed;
    EXPECT_EQ(FindStartCutApart(closed, block.data(), Size, 5, stop, startCut), StartCutApart::Unsure);

    platform::BlockFile file;
    platform::OpenForReading(file, input);
    ASSERT_EQ(platform::TakeIoError(), 0);
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, 5, stop, startCut), StartCutApart::CutFound);
    // The five markers at 0, 417, 834, 1251 and 1668 lie before the cut, which falls on the sixth
    // at 2085.
    EXPECT_EQ(startCut, 5 * FrameBytes);
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, HalfOfFrames + 400, stop, startCut),
              StartCutApart::TooFewMarkers);
    // A file shorter than the size the scan was given: the last read comes up short.
    EXPECT_EQ(FindStartCutApart(file, block.data(), 2 * Size, 2'000'000'000, stop, startCut), StartCutApart::Unsure);
    // The same call found its cut above, within the first 2,085 bytes. Once the flag is set, even
    // so near a cut is not reported.
    stop = true;
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, 5, stop, startCut), StartCutApart::Unsure);
    EXPECT_EQ(platform::TakeIoError(), 0);
}

// Help runs to its end on this thread before the owner starts, so the results do not depend on
// timing. The owner must come to the same cut whether it counts for itself or takes over the
// helper's counts.
TEST(SharedScan, TheOwnerTakesTheHelpersCountsAndReadsOnlyTheCutsBlock)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder);
    std::vector<unsigned char> block(BlockSize + GuardBytes, 0xFF);
    std::atomic<bool> const stop{ false };
    platform::BlockFile file;
    platform::OpenForReading(file, input);
    ASSERT_EQ(platform::TakeIoError(), 0);

    // Alone, and with a helper that counted all it could before the owner started: the same cuts.
    std::int32_t const counts[] = { 1, HalfOfFrames / 2, HalfOfFrames / 2 + 300, HalfOfFrames - 1, HalfOfFrames + 400 };
    for (std::int32_t count : counts) {
        SCOPED_TRACE(count);
        // Both results start at -1, so comparing them also works for the last count, where no cut
        // is found.
        std::int64_t alone = -1;
        StartCutApart const aloneOutcome = FindStartCutApart(file, block.data(), Size, count, stop, alone);
        SharedScan share;
        share.Help(file, block.data(), ScanDirection::Forward, Size);
        std::int64_t shared = -1;
        EXPECT_EQ(FindStartCutApart(file, block.data(), Size, count, stop, shared, &share), aloneOutcome);
        EXPECT_EQ(shared, alone);
    }

    // The counts are taken as they are: markers written into counted blocks afterwards are not seen.
    std::string const bytes = ReadWholeFile(input);
    std::string blank = bytes;
    std::int64_t const quarter = Size / 4;
    // Blanking from a quarter of the file, rounded down to a multiple of 65,536, leaves the helper
    // only about half of the markers that the count below needs.
    for (std::int64_t at = quarter - quarter % 65536; at < Size; ++at)
        blank[static_cast<std::size_t>(at)] = '\0';
    WriteWholeFile(input, blank);
    platform::OpenForReading(file, input);
    SharedScan share;
    share.Help(file, block.data(), ScanDirection::Forward, Size);
    WriteWholeFile(input, bytes);
    platform::OpenForReading(file, input);
    std::int64_t cut = -1;
    // The markers are back in the file by now, yet the owner reports too few, which shows that it
    // relied on the helper's counts. The next call has no share, reads the same file and finds the
    // cut.
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, HalfOfFrames - 10, stop, cut, &share), StartCutApart::TooFewMarkers);
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, HalfOfFrames - 10, stop, cut), StartCutApart::CutFound);

    // No counts from a helper that was ended first, or whose reads failed.
    SharedScan ended;
    // After End a helper must leave no counts behind. The answer has to be nullopt and not 0,
    // because 0 would pass for a real count of no markers.
    ended.End();
    ended.Help(file, block.data(), ScanDirection::Forward, Size);
    EXPECT_EQ(ended.CountedMarkers(0), std::nullopt);
    EXPECT_EQ(ended.CountedMarkers(100), std::nullopt);
    SharedScan unread;
    platform::BlockFile closed;
    unread.Help(closed, block.data(), ScanDirection::Forward, Size);
    // Without counts to take over, the owner reads the blocks itself and still finds the cut.
    EXPECT_EQ(FindStartCutApart(file, block.data(), Size, HalfOfFrames - 10, stop, cut, &unread), StartCutApart::CutFound);
    EXPECT_EQ(platform::TakeIoError(), 0);
}

TEST(TrimAhead, AFailedCopyAheadLeavesNothingUnderTheName)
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
        // A write past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored the write fails with EFBIG instead, the error the job is expected to
        // return.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, to 4,194,304 bytes. The hard limit stays unlimited, so
        // the process may raise the soft one again afterwards.
        rlimit const limit{ static_cast<rlim_t>(Limit), RLIM_INFINITY };
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        RecordingWindow window("10", "10");
        std::string trimmedName;
        int const failure = RunTrimJob(window, input, trimmedName);
        // The limit applies to the whole process, so it is lifted before the next round, whose
        // input is itself larger than the limit.
        rlimit const unlimited{ RLIM_INFINITY, RLIM_INFINITY };
        ::setrlimit(RLIMIT_FSIZE, &unlimited);

        EXPECT_EQ(window.Calls.back(), Idle);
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
