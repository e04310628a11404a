#include "engine/MpegFrames.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

namespace {

std::array<unsigned char, 4> Bytes(std::uint32_t header)
{
    return { static_cast<unsigned char>(header >> 24), static_cast<unsigned char>(header >> 16),
             static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header) };
}

} // namespace

TEST(ReadFrameHeader, ReadsEveryVersionAndLayer)
{
    struct Case { char const* What; std::uint32_t Header; int Layer; MpegVersion Version; bool Protected; bool Mono;
                  std::int32_t Bitrate; std::int32_t Rate; std::int32_t Length; std::int32_t Samples; };
    Case const cases[] = {
        { "MPEG-1 Layer III", 0xFFFB9064, 3, MpegVersion::Mpeg1, false, false, 128000, 44100, 417, 1152 },
        { "padded", 0xFFFB9264, 3, MpegVersion::Mpeg1, false, false, 128000, 44100, 418, 1152 },
        { "with CRC", 0xFFFA9064, 3, MpegVersion::Mpeg1, true, false, 128000, 44100, 417, 1152 },
        { "MPEG-2 Layer III mono", 0xFFF380C4, 3, MpegVersion::Mpeg2, false, true, 64000, 22050, 208, 576 },
        { "MPEG-2.5 Layer III", 0xFFE348C0, 3, MpegVersion::Mpeg25, false, true, 32000, 8000, 288, 576 },
        { "MPEG-1 Layer II", 0xFFFDA004, 2, MpegVersion::Mpeg1, false, false, 192000, 44100, 626, 1152 },
        { "MPEG-1 Layer I", 0xFFFF1000, 1, MpegVersion::Mpeg1, false, false, 32000, 44100, 32, 384 },
        { "Layer I padded by 4 bytes", 0xFFFF1200, 1, MpegVersion::Mpeg1, false, false, 32000, 44100, 36, 384 },
        { "MPEG-2 Layer I", 0xFFF7E400, 1, MpegVersion::Mpeg2, false, false, 256000, 24000, 512, 384 },
        { "the longest frame", 0xFFE5EA00, 2, MpegVersion::Mpeg25, false, false, 160000, 8000, 2881, 1152 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::optional<FrameHeader> const header = ReadFrameHeader(Bytes(c.Header).data());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->Layer, c.Layer);
        EXPECT_EQ(header->Version, c.Version);
        EXPECT_EQ(header->Protected, c.Protected);
        EXPECT_EQ(header->Mono, c.Mono);
        EXPECT_EQ(header->Bitrate, c.Bitrate);
        EXPECT_EQ(header->SampleRate, c.Rate);
        EXPECT_EQ(header->Length, c.Length);
        EXPECT_EQ(header->Samples, c.Samples);
    }
}

TEST(ReadFrameHeader, RefusesWhatNoStreamHolds)
{
    struct Case { char const* What; std::uint32_t Header; };
    Case const cases[] = {
        { "bitrate index 15", 0xFFFBF064 }, { "free format", 0xFFFB0064 }, { "sampling rate 3", 0xFFFB9C64 },
        { "reserved version", 0xFFEB9064 }, { "reserved layer", 0xFFF99064 }, { "reserved emphasis", 0xFFFB9066 },
        { "no 0xFF", 0xFEFB9064 }, { "sync cut short", 0xFF1B9064 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_FALSE(ReadFrameHeader(Bytes(c.Header).data()));
    }
}

TEST(ReadFrameHeader, GivesAFreeFormatFrameItsStreamsLength)
{
    // A free-format header states no bitrate: its frame is as long as the stream's, one padding
    // slot more when padded, a byte, in Layer I four.
    struct Case { char const* What; std::uint32_t Header; std::int32_t StreamLength; std::int32_t Length; };
    Case const cases[] = {
        { "Layer III", 0xFFFB0064, 417, 417 },
        { "Layer III padded", 0xFFFB0264, 417, 418 },
        { "Layer I padded", 0xFFFF0200, 100, 104 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::optional<FrameHeader> const header = ReadFrameHeader(Bytes(c.Header).data(), c.StreamLength);
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->FreeFormat);
        EXPECT_EQ(header->Bitrate, 0);
        EXPECT_EQ(header->Length, c.Length);
    }
    // A header that states its bitrate keeps the length it states.
    EXPECT_EQ(ReadFrameHeader(Bytes(0xFFFB9064).data(), 1000)->Length, 417);
    EXPECT_FALSE(ReadFrameHeader(Bytes(0xFFFB9064).data())->FreeFormat);
}
