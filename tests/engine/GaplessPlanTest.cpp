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

// MPEG-1 frames of 1152 samples, each with 400 bytes of audio data and a reservoir of none, but
// for the frames given: frames[i] begins its data reaching[i] bytes back.
std::vector<ReservoirFrame> Frames(std::size_t count, std::vector<std::pair<std::size_t, std::int32_t>> const& reaching)
{
    std::vector<ReservoirFrame> frames(count, ReservoirFrame{ 0, 0, 400 });
    for (std::size_t i = 0; i < count; ++i)
        frames[i].Position = static_cast<std::int64_t>(i) * 418;
    for (auto const& [index, back] : reaching)
        frames[index].MainDataBegin = back;
    return frames;
}

FramePlanOutcome PlanGapless(std::string const& fileName, std::int32_t start, std::int32_t end, FramePlan& plan)
{
    platform::BlockFile input;
    platform::OpenForReading(input, fileName);
    std::int64_t const size = platform::FileLength(input);
    platform::TakeIoError();
    return PlanGaplessTrim(input, size, CutAmount{ start, {} }, CutAmount{ end, {} }, plan);
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes unpadded.
constexpr std::uint32_t Layer3 = 0xFFFB9064;

} // namespace

TEST(ReservoirWindowOf, HoldsTheReachInTheShortestFramesOfTheStream)
{
    // The shortest frame at 8 (MPEG-2 and 2.5) or 32 kbit/s (MPEG-1), unpadded, less the header,
    // the CRC and two channels' side information; the reach over that, rounded up; before, that
    // and the three frames of the start, or the frames the delay reaches back ((4095 + 529) / 576
    // rounded up, 9); after, that and three.
    struct Case { char const* What; std::array<unsigned char, 4> Header; std::int64_t Before; std::int64_t After; };
    Case const cases[] = {
        // 144 * 32000 / 44100 = 104 bytes, 66 of audio data: 511 / 66 -> 8.
        { "MPEG-1, 44.1 kHz", { 0xFF, 0xFB, 0x90, 0x64 }, 11, 11 },
        // 96 bytes, 58: 511 / 58 -> 9.
        { "MPEG-1, 48 kHz", { 0xFF, 0xFB, 0x94, 0x64 }, 12, 12 },
        // 72 * 8000 / 24000 = 24 bytes, 1: 255 frames.
        { "MPEG-2, 24 kHz", { 0xFF, 0xF3, 0x14, 0x04 }, 258, 258 },
        // 26 bytes, 3: 255 / 3 = 85.
        { "MPEG-2, 22.05 kHz", { 0xFF, 0xF3, 0x10, 0x04 }, 88, 88 },
        // 72 bytes, 49: 255 / 49 -> 6, and the delay's 9 frames before.
        { "MPEG-2.5, 8 kHz", { 0xFF, 0xE3, 0x18, 0x04 }, 9, 9 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::optional<FrameHeader> const header = ReadFrameHeader(c.Header.data());
        ASSERT_TRUE(header);
        ReservoirWindow const window = ReservoirWindowOf(*header);
        EXPECT_EQ(window.Before, c.Before);
        EXPECT_EQ(window.After, c.After);
    }
}

TEST(PlanGaplessStart, CarriesAReservoirThatReachesOverManyShortFrames)
{
    // MPEG-2 at 8 kbit/s and 24 kHz in stereo: 3 bytes of audio data a frame. Sample 345600 lies
    // in frame 600 (no tag: the input plays from sample 0); frame 598 reads 255 bytes back, into
    // frame 513 (data 1539 to 1542 of the 1794 before frame 598), and 512 would go first: far more
    // than the delay holds. One silent frame cannot keep mpg123's phase (3 frames before the
    // asked one, 600 in the input), two carry the 255 bytes: 345600 - 596 * 576 - 529.
    GaplessShape const mpeg2{ 576, 1, 0 };
    std::vector<ReservoirFrame> frames(1000, ReservoirFrame{ 0, 0, 3 });
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].Position = static_cast<std::int64_t>(i) * 24;
    frames[598].MainDataBegin = 255;
    // Only the window a plan reads: 258 frames on each side of frame 600.
    std::span<ReservoirFrame const> const window = std::span<ReservoirFrame const>(frames).subspan(342, 517);
    GaplessStart const start = PlanGaplessStart(window, 342, 345600, mpeg2, 459);
    EXPECT_EQ(start.FirstFrame, 598);
    EXPECT_EQ(start.SilentFrames, 2);
    EXPECT_EQ(start.CarriedBytes, 255);
    EXPECT_EQ(start.Delay, 1775);
    EXPECT_EQ(start.UncleanSamples, 0);
}

TEST(PlanGaplessTrim, TakesTheInfoFrameAtItsOwnLengthWhereverItBegins)
{
    // 200 frames of silence behind the encoder's info frame (417 bytes, a delay of 576), with
    // bytes that are no frame around it. Sample 576 + 529 + 10 * 1152 lies in frame 10; frame 8
    // goes first: 12625 - 8 * 1152 - 529 = 2880.
    std::string damagedHeader = Frame(Layer3, 417);
    damagedHeader[1] = '\xFF'; // FF FF 90 64: Layer I, no continuation
    struct Case { char const* What; std::string Before; std::string After; std::int64_t StartCut; };
    Case const cases[] = {
        { "100 zero bytes before it", std::string(100, '\0'), "", 100 + 417 + 8 * 417 },
        { "an ID3v2 tag 50 bytes short of it", Id3v2Tag(110, false) + std::string(50, '\0'), "", 160 + 417 + 8 * 417 },
        // The frame after the info frame is followed by no frame: the walk counts neither.
        { "a damaged header after the frame after it", "", Frame(Layer3, 417) + damagedHeader, 417 + 834 + 8 * 417 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Before + XingFrame() + c.After + Frames(Layer3, 417, 200));
        FramePlan plan;
        ASSERT_EQ(PlanGapless(folder / "clip.mp3", 10, 0, plan), FramePlanOutcome::PlanMade);
        EXPECT_EQ(plan.StartCut, c.StartCut);
        EXPECT_EQ(plan.LeadFrames, "");
        EXPECT_EQ(plan.KeptFrames, 192);
        ASSERT_EQ(plan.InfoFrame.size(), 417u);
        EXPECT_EQ(plan.InfoFrame.substr(0, 4), "\xFF\xFB\x90\x64");
        auto const* const bytes = reinterpret_cast<unsigned char const*>(plan.InfoFrame.data());
        std::optional<InfoFrame> const read = ReadInfoFrame(std::span(bytes, 417), *ReadFrameHeader(bytes));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->Frames, 192u);
        EXPECT_EQ(read->EncoderDelay, 2880);
    }
}

TEST(PlanGaplessStart, KeepsTheFramesTheFirstSampleNeedsOrCarriesTheirReservoir)
{
    GaplessShape const mpeg1{ 1152, 2, 1105 };
    // Sample 6865 (lame's delay of 576 and the decoder's 529, then 5 frames) lies in frame 5.
    // Frame 4 is the frame before, whose output overlaps it.
    struct Case {
        char const* What;
        std::vector<std::pair<std::size_t, std::int32_t>> Reaching;
        std::int64_t FirstSample;
        std::int32_t MaximumCarried;
        GaplessStart Expected;
    };
    Case const cases[] = {
        // Frame 5 reaches 300 bytes into frame 4; frame 4 starts its own, and 3 goes first for mpg123.
        // Delay: 6865 - 3 * 1152 - 529.
        { "a shallow reservoir", { { 5, 300 } }, 6865, 1000, { 3, 0, 0, 2880, 0 } },
        // Frame 4 reaches 500 bytes back, into frame 2 (data 800 to 1200): frame 1 would go first, and
        // 6865 - 1152 - 529 = 5184 is more than the tag holds. One silent frame carries the 500
        // bytes instead: 6865 - 3 * 1152 - 529.
        { "a reservoir too deep for the delay", { { 4, 500 } }, 6865, 1000, { 4, 1, 500, 2880, 0 } },
        // No silent frame holds 500 bytes: the cut starts where the delay reaches, frame 2
        // (ceil((6865 - 529 - 4095) / 1152)), whose data mpg123 skips; frames 4 and 5 read it, so
        // frame 6 (from sample 6912) is the first clean one: 47 samples may not be.
        { "a reservoir no frame carries", { { 4, 500 } }, 6865, 100, { 2, 0, 0, 4032, 47 } },
        // The stream's first sample, with no tag: nothing before frame 0, whose output starts at
        // 0 < 529, so one silent frame goes first: 1152 - 529.
        { "the stream's first sample", {}, 0, 1000, { 0, 1, 0, 623, 0 } },
        // Sample 1200 lies in frame 1; frame 0 is the stream's first: 1200 - 529.
        { "near the stream's start", {}, 1200, 1000, { 0, 0, 0, 671, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<ReservoirFrame> const frames = Frames(30, c.Reaching);
        GaplessStart const start = PlanGaplessStart(frames, 0, c.FirstSample, mpeg1, c.MaximumCarried);
        EXPECT_EQ(start.FirstFrame, c.Expected.FirstFrame);
        EXPECT_EQ(start.SilentFrames, c.Expected.SilentFrames);
        EXPECT_EQ(start.CarriedBytes, c.Expected.CarriedBytes);
        EXPECT_EQ(start.Delay, c.Expected.Delay);
        EXPECT_EQ(start.UncleanSamples, c.Expected.UncleanSamples);
    }
}

TEST(PlanGaplessStart, KeepsMpg123sPhaseInMpeg2)
{
    // MPEG-2 frames of 576 samples, two before the asked one matter. Sample 5137 lies in frame 8
    // (lame's 576 + 529 + 7 frames); frame 6 needs frame 5's data, so 4 goes first: 4 frames
    // before the asked one, as in the input, where 8 went before it: in phase.
    GaplessShape const mpeg2{ 576, 1, 1105 };
    std::vector<ReservoirFrame> frames = Frames(30, { { 6, 200 } });
    GaplessStart start = PlanGaplessStart(frames, 0, 5137, mpeg2, 1000);
    EXPECT_EQ(start.FirstFrame, 4);
    EXPECT_EQ(start.SilentFrames, 0);
    EXPECT_EQ(start.Delay, 5137 - 4 * 576 - 529);
    // Sample 5713 lies in frame 9; from frame 4, 5 frames would go before it, of which mpg123
    // decodes 4, against 9 in the input: out of phase. A silent frame in front does not change
    // that (still 4), so one silent frame carries frame 7's reservoir for frames 7 on:
    // 3 frames before the asked one, 9 in the input. Delay: 5713 - 6 * 576 - 529.
    frames = Frames(30, { { 7, 200 } });
    start = PlanGaplessStart(frames, 0, 5713, mpeg2, 1000);
    EXPECT_EQ(start.FirstFrame, 7);
    EXPECT_EQ(start.SilentFrames, 1);
    EXPECT_EQ(start.CarriedBytes, 200);
    EXPECT_EQ(start.Delay, 1728);
}

TEST(MakeSilentFrame, CarriesTheReservoirAtItsEndAndUsesNone)
{
    // MPEG-1 Layer III, 44.1 kHz, 128 kbit/s, CRC, joint stereo: the made frame has no CRC, the
    // lowest bitrate that holds 4 + 32 + 100 bytes (48 kbit/s: 144 * 48000 / 44100 = 156 bytes)
    // and the same mode.
    std::array<unsigned char, 4> const shape{ 0xFF, 0xFA, 0x92, 0x64 };
    std::vector<unsigned char> reservoir(100);
    for (std::size_t i = 0; i < reservoir.size(); ++i)
        reservoir[i] = static_cast<unsigned char>(i + 1);
    std::string const frame = MakeSilentFrame(shape, reservoir);
    ASSERT_EQ(frame.size(), 156u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\xFF\xFB\x30\x64", 4));
    EXPECT_EQ(frame.substr(4, 52), std::string(52, '\0'));
    EXPECT_EQ(frame.substr(56), std::string(reservoir.begin(), reservoir.end()));
    std::optional<FrameHeader> const header = ReadFrameHeader(reinterpret_cast<unsigned char const*>(frame.data()));
    ASSERT_TRUE(header);
    EXPECT_EQ(MainDataBegin(reinterpret_cast<unsigned char const*>(frame.data()), *header), 0);
    // MPEG-2.5 at 8 kHz holds at most 1440 - 4 - 17 bytes.
    std::array<unsigned char, 4> const low{ 0xFF, 0xE3, 0x88, 0x00 };
    EXPECT_EQ(MakeSilentFrame(low, std::vector<unsigned char>(1419)).size(), 1440u);
    EXPECT_EQ(MakeSilentFrame(low, std::vector<unsigned char>(1420)), "");
}

TEST(MakeInfoFrame, MakesATagDecodersHonourAtTheStreamsOwnBitrateWhereItFits)
{
    // 128 kbit/s at 44.1 kHz (417 bytes) holds the tags: "Info" at 36, all four fields, LAME at 156.
    std::array<unsigned char, 4> const cbr{ 0xFF, 0xFB, 0x90, 0x64 };
    std::string frame = MakeInfoFrame(cbr, true);
    ASSERT_EQ(frame.size(), 417u);
    EXPECT_EQ(frame.substr(36, 8), std::string("Info\0\0\0\x0F", 8));
    EXPECT_EQ(frame.substr(156, 4), "LAME");
    // 32 kbit/s (104 bytes) does not: 64 kbit/s (208 bytes) is the lowest that holds 192.
    std::array<unsigned char, 4> const low{ 0xFF, 0xFB, 0x10, 0x64 };
    frame = MakeInfoFrame(low, false);
    ASSERT_EQ(frame.size(), 208u);
    EXPECT_EQ(static_cast<unsigned char>(frame[2]), 0x50);
    EXPECT_EQ(frame.substr(36, 4), "Xing");
    // The rewrite fills it: 10 frames of 5000 bytes, delay 1000, padding 600 (3E 82 58).
    auto* const bytes = reinterpret_cast<unsigned char*>(frame.data());
    std::optional<InfoFrame> const info = ReadInfoFrame(std::span<unsigned char const>(bytes, frame.size()), *ReadFrameHeader(bytes));
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->LameOffset);
    KeptFrames kept;
    kept.Frames = 10;
    kept.Bytes = 5000;
    kept.Delay = 1000;
    kept.Padding = 600;
    std::vector<std::int64_t> const offsets(100, 0);
    RewriteInfoFrame(std::span<unsigned char>(bytes, frame.size()), *info, kept, offsets);
    EXPECT_EQ(frame.substr(44, 8), std::string("\0\0\0\x0A\0\0\x13\x88", 8));
    EXPECT_EQ(frame.substr(156 + 21, 3), "\x3E\x82\x58");
    std::uint16_t const crc = LameTagCrc(std::span<unsigned char const>(bytes, 156 + 34));
    EXPECT_EQ(static_cast<unsigned char>(frame[156 + 34]), crc >> 8);
    EXPECT_EQ(static_cast<unsigned char>(frame[156 + 35]), crc & 0xFF);
}
