#include "engine/InfoFrame.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

// MPEG-1 Layer III stereo at 128 kbit/s: the tag after 4 header bytes and 32 of side information.
constexpr std::uint32_t Layer3 = 0xFFFB9064;

// Overwrites the frame's bytes from at on; the frame keeps its length.
void Put(std::string& frame, std::size_t at, std::string const& bytes)
{
    ASSERT_LE(at + bytes.size(), frame.size());
    std::copy(bytes.begin(), bytes.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
}

std::span<unsigned char const> View(std::string const& bytes)
{
    return { reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size() };
}

std::span<unsigned char> View(std::string& bytes)
{
    return { reinterpret_cast<unsigned char*>(bytes.data()), bytes.size() };
}

FrameHeader HeaderOf(std::string const& frame)
{
    return *ReadFrameHeader(View(frame).data());
}

} // namespace

TEST(LameTagCrc, IsTheCrc16OfTheArcFamily)
{
    EXPECT_EQ(LameTagCrc(View(std::string("123456789"))), 0xBB3D); // its published check value
    EXPECT_EQ(LameTagCrc(View(std::string())), 0);
}

TEST(ReadInfoFrame, ReadsXingInfoAndLameTags)
{
    for (char const* name : { "Xing", "Info" }) {
        SCOPED_TRACE(name);
        std::string const frame = XingFrame(name);
        std::optional<InfoFrame> const info = ReadInfoFrame(View(frame), HeaderOf(frame));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Kind, InfoTag::Xing);
        EXPECT_EQ(info->TagOffset, 36u);
        EXPECT_EQ(info->Frames, 1000u);
        EXPECT_EQ(info->Bytes, 417001u);
        EXPECT_EQ(info->LameOffset, 156u);
        EXPECT_EQ(info->EncoderDelay, 576);
        EXPECT_EQ(info->EndPadding, 1000);
    }
    // An audio frame, a Layer II frame with the same bytes, and a tag whose fields overrun the frame.
    std::string const audio = Frame(Layer3, 417);
    std::string layer2 = XingFrame();
    Put(layer2, 1, "\xFD");
    std::string overrun = XingFrame().substr(0, 100);
    EXPECT_FALSE(ReadInfoFrame(View(audio), HeaderOf(audio)));
    EXPECT_FALSE(ReadInfoFrame(View(layer2), HeaderOf(layer2)));
    EXPECT_FALSE(ReadInfoFrame(View(overrun), HeaderOf(XingFrame())));
}

TEST(RewriteInfoFrame, StatesWhatIsKept)
{
    std::string frame = XingFrame();
    InfoFrame const info = *ReadInfoFrame(View(frame), HeaderOf(frame));
    // 500 frames and 208917 bytes kept (0x1F4 and 0x33015), the first frame cut, the last kept;
    // the i-th seek frame lies i * 2000 bytes into the output.
    std::vector<std::int64_t> offsets;
    for (std::int64_t i = 0; i < 100; ++i)
        offsets.push_back(i * 2000);
    EXPECT_EQ(SeekFrameIndexes(info, 500)[50], 250);
    RewriteInfoFrame(View(frame), info, KeptFrames{ 500, 208917, false, true, {}, {} }, offsets);

    std::string expected = XingFrame();
    Put(expected, 44, std::string("\0\0\x01\xF4" "\0\x03\x30\x15", 8));
    // 256 * 2000 i / 208917, rounded down: 0 (always), 2, 4, 7 ... 122 at 50 ... 242 at 99.
    for (int i = 0; i < 100; ++i)
        expected[static_cast<std::size_t>(52 + i)] = static_cast<char>(i * 2000 * 256 / 208917);
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(expected[52 + 50])), 122);
    Put(expected, 177, std::string("\0\x03\xE8", 3)); // no delay left, the padding stays
    Put(expected, 184, std::string("\0\x03\x30\x15", 4));
    std::uint16_t const crc = LameTagCrc(View(expected).first(190));
    expected[190] = static_cast<char>(crc >> 8);
    expected[191] = static_cast<char>(crc & 0xFF);
    EXPECT_EQ(frame, expected);
}

TEST(RewriteInfoFrame, LeavesOutWhatTheTagLacks)
{
    // Only a frame count, no LAME tag: that count is all that changes.
    std::string frame = Frame(Layer3, 417);
    Put(frame, 36, std::string("Info\0\0\0\x01\0\0\x03\xE8", 12));
    InfoFrame const info = *ReadInfoFrame(View(frame), HeaderOf(frame));
    EXPECT_FALSE(info.LameOffset);
    EXPECT_TRUE(SeekFrameIndexes(info, 10).empty());
    std::string expected = frame;
    RewriteInfoFrame(View(frame), info, KeptFrames{ 10, 4587, false, false, {}, {} }, {});
    Put(expected, 44, std::string("\0\0\0\x0A", 4));
    EXPECT_EQ(frame, expected);
}

TEST(RewriteInfoFrame, ReturnsTheTagAsItNowReads)
{
    // The Xing and LAME frame states 1000 frames, 417001 bytes, a delay of 576 and a padding of 1000.
    std::string const lame = XingFrame();
    // Only a count of 1000 frames, no LAME tag.
    std::string countOnly = Frame(Layer3, 417);
    Put(countOnly, 36, std::string("Info\0\0\0\x01\0\0\x03\xE8", 12));
    // VBRI: 100000 bytes, 300 frames, 4 entries of 2 bytes, scale 1, 10 frames each.
    std::string vbri = Frame(Layer3, 417);
    Put(vbri, 36, std::string("VBRI\0\x01\0\0\0\x50" "\0\x01\x86\xA0" "\0\0\x01\x2C" "\0\x04\0\x01\0\x02\0\x0A", 26));
    struct Case { char const* What; std::string Frame; KeptFrames Kept; std::uint32_t Frames; std::uint32_t Bytes;
                  std::int32_t Delay; std::int32_t Padding; };
    Case const cases[] = {
        { "the first frame cut: no delay", lame, { 500, 208917, false, true, {}, {} }, 500, 208917, 0, 1000 },
        { "the last frame cut: no padding", lame, { 500, 208917, true, false, {}, {} }, 500, 208917, 576, 0 },
        { "a delay and padding of its own", lame, { 20, 8341, false, false, 1105, 1529 }, 20, 8341, 1105, 1529 },
        { "more than the tag holds", lame, { 20, 8341, false, false, 5000, 4096 }, 20, 8341, 4095, 4095 },
        { "no byte count stated", countOnly, { 10, 4587, false, false, {}, {} }, 10, 0, 0, 0 },
        { "VBRI", vbri, { 25, 10842, true, true, {}, {} }, 25, 10842, 0, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string frame = c.Frame;
        InfoFrame const info = *ReadInfoFrame(View(frame), HeaderOf(frame));
        std::int64_t const offsets[101] = {};
        InfoFrame const stated = RewriteInfoFrame(View(frame), info, c.Kept, offsets);
        EXPECT_EQ(stated.Frames, c.Frames);
        EXPECT_EQ(stated.Bytes, c.Bytes);
        EXPECT_EQ(stated.EncoderDelay, c.Delay);
        EXPECT_EQ(stated.EndPadding, c.Padding);
        std::optional<InfoFrame> const again = ReadInfoFrame(View(frame), HeaderOf(frame));
        ASSERT_TRUE(again);
        EXPECT_TRUE(stated == *again);
    }
}

TEST(RewriteInfoFrame, RebuildsTheVbriSeekTable)
{
    // VBRI at 36: version 1, delay, quality, 100000 bytes, 300 frames, a seek table of 4 entries
    // of 2 bytes, scale 1, 10 frames each.
    std::string frame = Frame(Layer3, 417);
    Put(frame, 36, std::string("VBRI\0\x01\0\0\0\x50" "\0\x01\x86\xA0" "\0\0\x01\x2C" "\0\x04\0\x01\0\x02\0\x0A", 26));
    std::optional<InfoFrame> const info = ReadInfoFrame(View(frame), HeaderOf(frame));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Kind, InfoTag::Vbri);
    EXPECT_EQ(info->Frames, 300u);
    // 25 frames kept: the runs start at frames 0, 10 and 20, and the last ends the output.
    EXPECT_EQ(SeekFrameIndexes(*info, 25), (std::vector<std::int64_t>{ 0, 10, 20, 25, 25 }));
    std::int64_t const offsets[] = { 417, 4587, 8757, 10842, 10842 };
    RewriteInfoFrame(View(frame), *info, KeptFrames{ 25, 10842, true, true, {}, {} }, offsets);
    EXPECT_EQ(frame.substr(46, 8), std::string("\0\0\x2A\x5A" "\0\0\0\x19", 8));
    EXPECT_EQ(frame.substr(62, 8), std::string("\x10\x4A\x10\x4A\x08\x25\0\0", 8)); // 4170, 4170, 2085, 0
}

TEST(PlayedSamples, TakesTheStatedFramesLessDelayAndPadding)
{
    InfoFrame xing;
    xing.XingFlags = 1; // a frame count follows the tag
    xing.Frames = 50;
    InfoFrame lame = xing;
    lame.LameOffset = 156;
    lame.EncoderDelay = 576;
    lame.EndPadding = 1000;
    InfoFrame unstated = lame;
    unstated.XingFlags = 0;
    InfoFrame vbri;
    vbri.Kind = InfoTag::Vbri;
    vbri.Frames = 70;
    struct Case { char const* What; std::optional<InfoFrame> Info; std::int64_t Samples; };
    Case const cases[] = {
        { "no info frame: the frames counted", std::nullopt, 100 * 1152 },
        { "a Xing frame count", xing, 50 * 1152 },
        { "with the LAME tag's delay and padding", lame, 50 * 1152 - 1576 },
        { "no count stated: the frames counted", unstated, 100 * 1152 - 1576 },
        { "a VBRI frame count", vbri, 70 * 1152 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(PlayedSamples(100, 1152, c.Info), c.Samples);
    }
    lame.Frames = 1;
    EXPECT_EQ(PlayedSamples(1, 1152, lame), 0); // never below nothing
}
