#include "engine/FramePlan.h"
#include "engine/GaplessPlan.h"
#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <vector>

namespace {

FramePlanOutcome Plan(std::string const& fileName, std::int32_t start, std::int32_t end, FramePlan& plan,
                      TrimTuning const& tuning = {})
{
    platform::BlockFile input;
    platform::OpenForReading(input, fileName);
    std::int64_t const size = platform::FileLength(input);
    platform::TakeIoError();
    return PlanExactTrim(input, size, CutAmount{ start, {} }, CutAmount{ end, {} }, plan, tuning);
}

// A plan of stream, written as a file, cuts at startCut and endCut.
void ExpectCuts(std::string const& stream, std::int32_t start, std::int32_t end, std::int64_t startCut,
                std::int64_t endCut)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", stream);
    FramePlan plan;
    ASSERT_EQ(Plan(folder / "clip.mp3", start, end, plan), FramePlanOutcome::PlanMade);
    EXPECT_EQ(plan.StartCut, startCut);
    EXPECT_EQ(plan.EndCut, endCut);
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes unpadded.
constexpr std::uint32_t Layer3 = 0xFFFB9064;

} // namespace

TEST(PlanExactTrim, CutsTheNamedFramesOfEachVersionAndLayer)
{
    // 2000 frames of one header; 3 cut from the start and 5 from the end.
    struct Case { char const* What; std::uint32_t Header; std::size_t Length; std::int64_t StartCut; std::int64_t EndCut; };
    Case const cases[] = {
        { "MPEG-1 Layer I", 0xFFFF1000, 32, 96, 63840 },
        { "MPEG-1 Layer II", 0xFFFDA004, 626, 1878, 1248870 },
        { "MPEG-1 Layer III with CRC", 0xFFFA9064, 417, 1251, 831915 },
        { "MPEG-2 Layer I", 0xFFF7E400, 512, 1536, 1021440 },
        { "MPEG-2 Layer III mono", 0xFFF380C4, 208, 624, 414960 },
        { "MPEG-2.5 Layer III", 0xFFE348C0, 288, 864, 574560 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", Frames(c.Header, c.Length, 2000));
        FramePlan plan;
        ASSERT_EQ(Plan(folder / "clip.mp3", 3, 5, plan), FramePlanOutcome::PlanMade);
        EXPECT_EQ(plan.StartCut, c.StartCut);
        EXPECT_EQ(plan.EndCut, c.EndCut);
        EXPECT_EQ(plan.InfoFrame, "");
    }
}

TEST(PlanExactTrim, FindsFramesPastWhatIsNoFrame)
{
    // 2000 frames of 417 bytes, each holding the bytes of a header at offset 200 of its audio data:
    // a chain of chance headers beside the real one, which ends 200 bytes past the audio.
    std::string chance = Frame(Layer3, 417);
    chance.replace(200, 4, "\xFF\xFB\x90\x64");
    std::string withChance;
    for (int i = 0; i < 2000; ++i)
        withChance += chance;
    // 1000 frames, then 50 bytes of damage, then 1000 more. The 1000th frame begins where the one
    // before it ends and is whole: it counts, whatever follows it.
    std::string const damaged = Frames(Layer3, 417, 1000) + std::string(50, 'x') + Frames(Layer3, 417, 1000);
    // 100 frames and the first 200 bytes of a frame cut short.
    std::string const truncated = Frames(Layer3, 417, 100) + Frame(Layer3, 417).substr(0, 200);
    // 100 frames, then bytes that are no tag: plain junk, an APEv2 footer that states more than
    // the file holds, a Lyrics3v2 end whose length does not fit, or a whole frame of another
    // sampling rate (48 kHz), which does not go on from the stream before it.
    std::string const junk = Frames(Layer3, 417, 100) + std::string(100, 'j');
    std::string const brokenApe = Frames(Layer3, 417, 100) + std::string("APETAGEX\xD0\x07\0\0\xFF\xFF\xFF\x7F", 16) + std::string(16, '\0');
    std::string const brokenLyrics = Frames(Layer3, 417, 100) + "LYRICSBEGININD0000200999999LYRICS200";
    std::string const otherRate = Frames(Layer3, 417, 100) + Frame(0xFFFB9464, 384) + std::string(10, 'j');
    struct Case { char const* What; std::string const& Stream; std::int32_t Start; std::int32_t End;
                  std::int64_t StartCut; std::int64_t EndCut; };
    Case const cases[] = {
        { "chance headers from the start", withChance, 10, 10, 4170, 829830 },
        { "chance headers, most from the end", withChance, 1, 1900, 417, 41700 },
        { "damage before the start cut", damaged, 1500, 1, 625550, 833633 },
        { "damage past the end cut", damaged, 1, 1500, 417, 208500 },
        { "damage inside the kept frames", damaged, 10, 10, 4170, 829880 },
        { "a last frame cut short is no frame", truncated, 1, 0, 417, 41700 },
        { "and is not counted from the end", truncated, 0, 1, 0, 41283 },
        { "a last frame before junk is one", junk, 1, 0, 417, 41700 },
        { "and is counted from the end", junk, 0, 1, 0, 41283 },
        { "before a broken APEv2 tag", brokenApe, 1, 0, 417, 41700 },
        { "before a broken Lyrics3v2 tag", brokenLyrics, 1, 0, 417, 41700 },
        { "before a frame of another stream", otherRate, 0, 1, 0, 41283 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ExpectCuts(c.Stream, c.Start, c.End, c.StartCut, c.EndCut);
    }
}

TEST(PlanExactTrim, ReachesFurtherBackWhenTheLastFramesAreLonger)
{
    // 100 frames of 32 kbit/s (104 bytes) and 10000 of 320 kbit/s (1044 bytes): the first guess,
    // made from the short first frame, falls far short of 900 frames from the end.
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", Frames(0xFFFB1064, 104, 100) + Frames(0xFFFBE064, 1044, 10000));
    FramePlan plan;
    ASSERT_EQ(Plan(folder / "clip.mp3", 100, 900, plan), FramePlanOutcome::PlanMade);
    EXPECT_EQ(plan.StartCut, 10400);
    EXPECT_EQ(plan.EndCut, 9510800);
}

TEST(PlanExactTrim, CountsTheFramesWhenTooFewAreLeft)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", Frames(Layer3, 417, 100));
    WriteWholeFile(folder / "text.mp3", std::string(100000, 't'));
    WriteWholeFile(folder / "empty.mp3", "");
    struct Case { char const* What; std::string Name; std::int32_t Start; std::int32_t End;
                  FramePlanOutcome Outcome; std::int64_t Frames; };
    Case const cases[] = {
        { "one frame left", "clip.mp3", 59, 40, FramePlanOutcome::PlanMade, -1 },
        { "none left", "clip.mp3", 60, 40, FramePlanOutcome::TooFewFrames, 100 },
        { "more from the end than there are", "clip.mp3", 0, 101, FramePlanOutcome::TooFewFrames, 100 },
        { "more from the start than there are", "clip.mp3", 2147483647, 0, FramePlanOutcome::TooFewFrames, 100 },
        { "a text", "text.mp3", 1, 0, FramePlanOutcome::NoFrames, -1 },
        { "an empty file", "empty.mp3", 1, 0, FramePlanOutcome::NoFrames, -1 },
        { "a missing file", "missing.mp3", 1, 0, FramePlanOutcome::InputUnreadable, -1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        FramePlan plan;
        ASSERT_EQ(Plan(folder / c.Name, c.Start, c.End, plan), c.Outcome);
        EXPECT_EQ(plan.Frames, c.Frames);
    }
}

TEST(PlanExactTrim, CountsFreeFormatFramesByTheDistanceBetweenTheirHeaders)
{
    // Free format states no bitrate: the frames are as long as from one header to the next, one
    // slot more where padded. Layer III at 44.1 kHz as lame writes it at 128 kbit/s, 417 bytes
    // and 418 padded, in threes of 1253 bytes; Layer I of 100 bytes and 104 padded, in pairs of 204.
    std::string const layer3 = Frame(0xFFFB0064, 417) + Frame(0xFFFB0264, 418) + Frame(0xFFFB0264, 418);
    std::string const layer1 = Frame(0xFFFF0000, 100) + Frame(0xFFFF0200, 104);
    std::string stream3;
    std::string stream1;
    for (int i = 0; i < 100; ++i)
        stream3 += layer3;
    for (int i = 0; i < 150; ++i)
        stream1 += layer1;
    struct Case { char const* What; std::string Stream; std::int32_t Start; std::int32_t End;
                  std::int64_t StartCut; std::int64_t EndCut; };
    Case const cases[] = {
        // Frame 4 begins a triple in, after 417; frame 295 is the second of the 99th triple.
        { "Layer III", stream3, 4, 5, 1670, 123211 },
        { "Layer III before junk", stream3 + std::string(100, 'j'), 4, 0, 1670, 125300 },
        { "Layer III behind bytes that are no frame", std::string(50, 'x') + stream3, 0, 5, 50, 123261 },
        // Frame 4 begins two pairs in; frame 295 is the second of the 148th pair.
        { "Layer I", stream1, 4, 5, 408, 30088 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ExpectCuts(c.Stream, c.Start, c.End, c.StartCut, c.EndCut);
    }
    // Too few frames are counted as in any stream.
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", stream3);
    FramePlan plan;
    ASSERT_EQ(Plan(folder / "clip.mp3", 200, 100, plan), FramePlanOutcome::TooFewFrames);
    EXPECT_EQ(plan.Frames, 300);
}

TEST(PlanExactTrim, CutsTheSameWhenThreadsShareTheWalk)
{
    // The reference is the walk on one thread: it never joins walks, so it cannot join them
    // wrongly. With no threshold every walk from an anchor is shared, short ones included, by two
    // threads, by four, or by as many as a stream of a few frames has anchors for.
    std::string chance = Frame(Layer3, 417);
    chance.replace(200, 4, "\xFF\xFB\x90\x64");
    std::string withChance;
    for (int i = 0; i < 600; ++i)
        withChance += chance;
    std::string const streams[] = {
        Frames(Layer3, 417, 3000),
        Frames(0xFFFB1064, 104, 100) + Frames(0xFFFBE064, 1044, 3000),
        withChance,
        Frames(Layer3, 417, 1000) + std::string(50, 'x') + Frames(Layer3, 417, 1000),
        Frames(Layer3, 417, 1000) + std::string(50, 'x') + Frames(Layer3, 417, 300) + std::string(9, 'x')
            + Frames(Layer3, 417, 700),
    };
    std::int32_t const counts[] = { 0, 1, 7, 300, 599, 1999 };
    TrimTuning alone;
    alone.SplitWalkMinimum = TrimTuning::Off;
    struct Sharing { unsigned Cores; unsigned Threads; };
    Sharing const sharings[] = { { 2, 4 }, { 4, 4 }, { 15, 4 }, { 15, 64 } };
    for (auto const& sharing : sharings) {
        TrimTuning shared;
        shared.SplitWalkMinimum = 0;
        shared.Cores = sharing.Cores;
        shared.SplitWalkThreads = sharing.Threads;
        for (std::size_t i = 0; i < std::size(streams); ++i) {
            ScratchFolder folder;
            WriteWholeFile(folder / "clip.mp3", streams[i]);
            for (std::int32_t const end : counts) {
                SCOPED_TRACE(testing::Message() << sharing.Cores << " cores, " << sharing.Threads << " threads, stream " << i
                                                << ", end count " << end);
                FramePlan one;
                FramePlan two;
                FramePlanOutcome const outcome = Plan(folder / "clip.mp3", 1, end, one, alone);
                EXPECT_EQ(Plan(folder / "clip.mp3", 1, end, two, shared), outcome);
                EXPECT_EQ(two.StartCut, one.StartCut);
                EXPECT_EQ(two.EndCut, one.EndCut);
                EXPECT_EQ(two.Frames, one.Frames);
            }
        }
    }
}

TEST(PlanExactTrim, CountsEveryFrameForTheInfoFrame)
{
    // The streams of FindsFramesPastWhatIsNoFrame behind an info frame of 417 bytes: the cuts move
    // by its length, and the count stated is that of a walk of every frame from the first.
    std::array<unsigned char, 4> const shape{ 0xFF, 0xFB, 0x90, 0x64 };
    std::string const info = MakeInfoFrame(shape, true);
    ASSERT_EQ(info.size(), 417u);
    std::string chance = Frame(Layer3, 417);
    chance.replace(200, 4, "\xFF\xFB\x90\x64");
    std::string withChance;
    for (int i = 0; i < 2000; ++i)
        withChance += chance;
    std::string const damaged = Frames(Layer3, 417, 1000) + std::string(50, 'x') + Frames(Layer3, 417, 1000);
    std::string const truncated = Frames(Layer3, 417, 100) + Frame(Layer3, 417).substr(0, 200);
    struct Case { char const* What; std::string const& Stream; std::int32_t Start; std::int32_t End;
                  std::int64_t StartCut; std::int64_t EndCut; std::int64_t Frames; std::uint32_t Kept; };
    Case const cases[] = {
        { "chance headers from the start", withChance, 10, 10, 4587, 830247, 2000, 1980 },
        { "chance headers, most from the end", withChance, 1, 1900, 834, 42117, 2000, 99 },
        // The 1000th frame, whole and going on from the one before it, counts before the damage.
        { "damage before the start cut", damaged, 1500, 1, 625967, 834050, 2000, 499 },
        { "damage past the end cut", damaged, 1, 1500, 834, 208917, 2000, 499 },
        { "damage inside the kept frames", damaged, 10, 10, 4587, 830297, 2000, 1980 },
        { "a last frame cut short", truncated, 1, 0, 834, 42117, 100, 99 },
        { "and not counted from the end", truncated, 0, 1, 417, 41700, 100, 99 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", info + c.Stream);
        FramePlan plan;
        ASSERT_EQ(Plan(folder / "clip.mp3", c.Start, c.End, plan), FramePlanOutcome::PlanMade);
        EXPECT_EQ(plan.StartCut, c.StartCut);
        EXPECT_EQ(plan.EndCut, c.EndCut);
        EXPECT_EQ(plan.Frames, c.Frames);
        ASSERT_EQ(plan.InfoFrame.size(), 417u);
        auto const* const bytes = reinterpret_cast<unsigned char const*>(plan.InfoFrame.data());
        std::optional<InfoFrame> const read = ReadInfoFrame(std::span(bytes, 417), *ReadFrameHeader(bytes));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Frames, c.Kept);
        EXPECT_EQ(read->Bytes, 417 + c.EndCut - c.StartCut);
    }
}

TEST(PlanExactTrim, TellsTheLayoutBeforeItCountsTheKeptFrames)
{
    std::array<unsigned char, 4> const shape{ 0xFF, 0xFB, 0x90, 0x64 };
    std::string const info = MakeInfoFrame(shape, true);
    ScratchFolder folder;
    WriteWholeFile(folder / "info.mp3", info + Frames(Layer3, 417, 1000));
    WriteWholeFile(folder / "plain.mp3", Frames(Layer3, 417, 1000));
    struct Case { char const* What; std::string Name; std::int32_t Start; std::int32_t End; int Layouts; };
    Case const cases[] = {
        { "behind an info frame", "info.mp3", 3, 5, 1 },
        { "no info frame: nothing to count", "plain.mp3", 3, 5, 0 },
        { "too few frames: the whole walk counts them", "info.mp3", 500, 500, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        platform::BlockFile input;
        platform::OpenForReading(input, folder / c.Name);
        std::int64_t const size = platform::FileLength(input);
        FramePlan plan;
        std::vector<FramePlan> layouts;
        PlanExactTrim(input, size, CutAmount{ c.Start, {} }, CutAmount{ c.End, {} }, plan, {},
                      [&](FramePlan const& layout, PassingWalk&) { layouts.push_back(layout); });
        ASSERT_EQ(static_cast<int>(layouts.size()), c.Layouts);
        if (layouts.empty())
            continue;
        // The input's info frame as it stands, at the length of the one the plan writes.
        EXPECT_EQ(layouts[0].InfoFrame, info);
        EXPECT_EQ(layouts[0].StartCut, plan.StartCut);
        EXPECT_EQ(layouts[0].EndCut, plan.EndCut);
        EXPECT_EQ(plan.StartCut, 417 + 3 * 417);
        EXPECT_EQ(plan.EndCut, 417 + 995 * 417);
        EXPECT_NE(plan.InfoFrame, info);
    }
}

TEST(PlanExactTrim, KeepsTheInfoFrameOnlyBeforeFramesOfItsStream)
{
    // An info frame whose LAME tag states a delay of 576 and a padding of 1000, and 100 frames of
    // MPEG-1 Layer III at 44.1 kHz, then 100 of MPEG-2.5 Layer III at 8 kHz (32 kbit/s, mono, 288
    // bytes), as two files put one after the other: the info frame describes the first 100 only.
    // A frame plays 1152 samples at 44.1 kHz, 368640 ticks of 1/14112000 s, or 576 at 8 kHz, 1016064.
    // The frames of the second stream begin at 42117; the last ends at 70917.
    std::string const joined = XingFrame() + Frames(Layer3, 417, 100) + Frames(0xFFE348C0, 288, 100);
    // The same with 50 bytes of damage before the last 5 frames: the walk from the end breaks
    // there, and the walk of every frame decides.
    std::string const damaged = joined.substr(0, 69477) + std::string(50, 'x') + joined.substr(69477);
    // Mono frames of the first stream's shape: its info frame's count goes on describing them.
    std::string const mono = XingFrame() + Frames(Layer3, 417, 100) + Frames(0xFFFB90C4, 417, 100);
    // A frame of the info frame's stream that the walk does not take (what follows is of another
    // stream), the second stream from 834, and the first again from 29634 to 71334: the first
    // audio frame is not of the info frame's stream, the frames kept are.
    std::string const after = XingFrame() + Frame(Layer3, 417) + Frames(0xFFE348C0, 288, 100) + Frames(Layer3, 417, 100);
    // Played: the samples the info frame kept says the output plays, at 44.1 kHz: its frames' 1152
    // each less its delay and padding; -1 without it.
    struct Case { char const* What; std::string const& Stream; std::int32_t Start; std::int32_t End; std::int64_t StartCut;
                  std::int64_t EndCut; std::int64_t Ticks; bool OneStream; bool InfoKept; bool LeftOut;
                  std::int32_t Delay; std::int32_t Padding; std::int64_t Played; };
    Case const cases[] = {
        { "both streams", joined, 10, 10, 4587, 68037, 90 * 368640 + 90 * 1016064, false, false, true, 0, 0, -1 },
        { "a frame of each", joined, 99, 99, 41700, 42405, 368640 + 1016064, false, false, true, 0, 0, -1 },
        { "the second stream alone", joined, 100, 10, 42117, 68037, 90 * 1016064, true, false, false, 0, 0, -1 },
        // The first stream's end padding is its last frame's, however many frames follow.
        { "the first up to its end", joined, 10, 100, 4587, 42117, 90 * 368640, true, true, false, 0, 1000, 102680 },
        { "the first short of its end", joined, 10, 101, 4587, 41700, 89 * 368640, true, true, false, 0, 0, 102528 },
        { "the first whole", joined, 0, 100, 417, 42117, 100 * 368640, true, true, false, 576, 1000, 113624 },
        { "damaged: both streams", damaged, 10, 10, 4587, 68037, 90 * 368640 + 90 * 1016064, false, false, true, 0, 0, -1 },
        { "damaged: the second alone", damaged, 100, 10, 42117, 68037, 90 * 1016064, true, false, false, 0, 0, -1 },
        { "damaged: the first up to its end", damaged, 10, 100, 4587, 42117, 90 * 368640, true, true, false, 0, 1000, 102680 },
        { "another channel mode", mono, 10, 100, 4587, 42117, 90 * 368640, true, true, false, 0, 0, 103680 },
        { "another channel mode to the end", mono, 10, 0, 4587, 83817, 190 * 368640, true, true, false, 0, 1000, 217880 },
        { "the info frame's stream after another", after, 100, 0, 29634, 71334, 100 * 368640, true, true, false, 0, 1000, 114200 },
    };
    for (auto const& c : cases) {
        ScratchFolder folder;
        WriteWholeFile(folder / "joined.mp3", c.Stream);
        // The kept frames walked by the plan alone, and passed to it in one piece as a copy would.
        for (bool const passed : { false, true }) {
            SCOPED_TRACE(testing::Message() << c.What << (passed ? ", passed by the copy" : ""));
            platform::BlockFile input;
            platform::OpenForReading(input, folder / "joined.mp3");
            std::int64_t const size = platform::FileLength(input);
            FramePlan plan;
            LayoutFound const pass = [&](FramePlan const& layout, PassingWalk& kept) {
                kept.Take(layout.StartCut, std::span(reinterpret_cast<unsigned char const*>(c.Stream.data()) + layout.StartCut,
                                                     static_cast<std::size_t>(layout.EndCut - layout.StartCut)));
            };
            ASSERT_EQ(PlanExactTrim(input, size, CutAmount{ c.Start, {} }, CutAmount{ c.End, {} }, plan, {},
                                    passed ? pass : LayoutFound{}),
                      FramePlanOutcome::PlanMade);
            platform::CloseBlockFile(input);
            platform::TakeIoError();
            EXPECT_EQ(plan.StartCut, c.StartCut);
            EXPECT_EQ(plan.EndCut, c.EndCut);
            EXPECT_EQ(plan.KeptFrames, 200 - c.Start - c.End);
            EXPECT_EQ(plan.KeptTicks, c.Ticks);
            EXPECT_EQ(plan.KeptOneStream, c.OneStream);
            EXPECT_EQ(plan.InfoLeftOut, c.LeftOut);
            ASSERT_EQ(plan.InfoFrame.size(), c.InfoKept ? 417u : 0u);
            EXPECT_EQ(plan.PlayedSamples, c.Played);
            if (!c.InfoKept)
                continue;
            EXPECT_EQ(plan.PlayedRate, 44100);
            auto const* const bytes = reinterpret_cast<unsigned char const*>(plan.InfoFrame.data());
            std::optional<InfoFrame> const read = ReadInfoFrame(std::span(bytes, 417), *ReadFrameHeader(bytes));
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->Frames, static_cast<std::uint32_t>(200 - c.Start - c.End));
            EXPECT_EQ(read->EncoderDelay, c.Delay);
            EXPECT_EQ(read->EndPadding, c.Padding);
        }
    }
}

TEST(PlanGaplessTrim, CutsJoinedStreamsAsTheExactPlanCutsThem)
{
    // Frames of MPEG-1 Layer III at 44.1 kHz (417 bytes) and of MPEG-2.5 Layer III at 8 kHz (288
    // bytes), joined, with no info frame. Samples counted in frames of the first one's 1152 miss a
    // join wherever it lies: each walk the plan makes anyway must tell of it.
    std::string const first = Frames(Layer3, 417, 2000);
    std::string const second = Frames(0xFFE348C0, 288, 100);
    struct Case { char const* What; std::string Stream; std::int32_t Start; std::int32_t End; bool Joined; };
    Case const cases[] = {
        { "the join past the end cut: the walk from the end", first + second, 10, 150, true },
        { "the join before the start cut: the walk from the start", Frames(Layer3, 417, 100) + second + first, 300, 10, true },
        { "the join between the cuts: the walk of the kept frames", first + second + first, 10, 10, true },
        { "no join", first + first, 10, 10, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "joined.mp3", c.Stream);
        platform::BlockFile input;
        platform::OpenForReading(input, folder / "joined.mp3");
        std::int64_t const size = platform::FileLength(input);
        FramePlan gapless;
        ASSERT_EQ(PlanGaplessTrim(input, size, CutAmount{ c.Start, {} }, CutAmount{ c.End, {} }, gapless),
                  FramePlanOutcome::PlanMade);
        platform::CloseBlockFile(input);
        platform::TakeIoError();
        EXPECT_EQ(gapless.JoinedStreams, c.Joined);
        if (!c.Joined)
            continue;
        FramePlan exact;
        ASSERT_EQ(Plan(folder / "joined.mp3", c.Start, c.End, exact), FramePlanOutcome::PlanMade);
        EXPECT_EQ(gapless.StartCut, exact.StartCut);
        EXPECT_EQ(gapless.EndCut, exact.EndCut);
        EXPECT_EQ(gapless.KeptTicks, exact.KeptTicks);
        EXPECT_EQ(gapless.LeadFrames, "");
    }
}
