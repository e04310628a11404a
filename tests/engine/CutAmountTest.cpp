#include "engine/CutAmount.h"

#include <gtest/gtest.h>

TEST(ParseTimeText, ReadsTimes)
{
    struct Case { std::string_view Text; std::optional<std::int64_t> Nanoseconds; };
    Case const cases[] = {
        { "90s", 90'000'000'000 }, { "2.5s", 2'500'000'000 }, { "1:30", 90'000'000'000 },
        { "1:02:03.5", 3'723'500'000'000 }, { "0s", 0 }, { "0:00", 0 }, { " 1 : 3 0 ", 90'000'000'000 },
        { "0.000000001s", 1 }, { "1:5", 65'000'000'000 }, { "100:00", 6'000'000'000'000 },
        // Past nine decimals, the nanoseconds at or below the time; ParseCutAmount keeps the rest.
        { "1.0000000000s", 1'000'000'000 }, { "0.0000000001s", 0 }, { "1:00.1234567899", 60'123'456'789 },
        { "999999999s", 999'999'999'000'000'000 },
        { "1:xx", {} }, { "-3s", {} }, { "1:75", {} }, { "s", {} }, { "", {} }, { "1:", {} }, { ":30", {} },
        { "1:2:3:4", {} }, { "1.5", {} }, { "90", {} }, { "1:30s", {} }, { "1.s", {} }, { ".5s", {} },
        { "1.5.5s", {} }, { "1.0x5s", {} }, { "1:030", {} }, { "1.5:30", {} }, { "1000000000s", {} }, { "+3s", {} },
        { "1:60", {} }, { "1:60:00", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.Text << '"');
        EXPECT_EQ(ParseTimeText(c.Text), c.Nanoseconds);
    }
}

TEST(ParseCutAmount, TellsTimesFromCounts)
{
    EXPECT_TRUE(IsTimeText("1:xx"));
    EXPECT_TRUE(IsTimeText("s"));
    EXPECT_FALSE(IsTimeText("1.5"));
    EXPECT_FALSE(IsTimeText("$1F"));
    EXPECT_EQ(ParseCutAmount("$1F")->Frames, 31);
    EXPECT_FALSE(ParseCutAmount("$1F")->Nanoseconds);
    EXPECT_EQ(ParseCutAmount("2.5s")->Nanoseconds, 2'500'000'000);
    EXPECT_TRUE(ParseCutAmount("0s")->IsZero());
    EXPECT_FALSE(ParseCutAmount("1:xx"));
    EXPECT_FALSE(ParseCutAmount("1.5"));
    // Decimals past the ninth are kept, without their trailing zeros.
    EXPECT_EQ(ParseCutAmount("1.0000000000s")->FinerDecimals, "");
    EXPECT_EQ(ParseCutAmount("0.0000000001230s")->FinerDecimals, "123");
    EXPECT_FALSE(ParseCutAmount("0.0000000001s")->IsZero());
    EXPECT_TRUE(ParseCutAmount("0.0000000000000s")->IsZero());
}

TEST(FramesBeforeTime, CountsTheFramesThatBeginBeforeTheTime)
{
    // Frames of 576 samples at 8 kHz last exactly 0.072 s; of 1152 at 44.1 kHz, 0.0261224... s.
    struct Case { std::int64_t Nanoseconds; std::string_view Finer; std::int32_t Samples; std::int32_t Rate; std::int32_t Frames; };
    Case const cases[] = {
        { 0, "", 576, 8000, 0 },
        { 1, "", 576, 8000, 1 },
        { 0, "1", 576, 8000, 1 }, // a tenth of a nanosecond: the first frame begins before it
        { 72'000'000, "", 576, 8000, 1 }, // the second frame begins at 0.072 s, not before
        { 72'000'001, "", 576, 8000, 2 },
        { 72'000'000, "0001", 576, 8000, 2 }, // 0.0720000000001 s
        { 2'500'000'000, "", 1152, 44100, 96 }, // 95.7 frames
        { 90'000'000'000, "", 1152, 44100, 3446 }, // 3445.3
        // The second frame at 44.1 kHz begins at 1152 / 44100 = 0.02612244897959183673... s: the
        // nanosecond below it holds times on both sides.
        { 26'122'448, "9795918", 1152, 44100, 1 },
        { 26'122'448, "9795919", 1152, 44100, 2 },
        { 999'999'999'999'999'999, "9", 384, 8000, 2147483647 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Nanoseconds << " ns and " << c.Finer);
        EXPECT_EQ(FramesBeforeTime(c.Nanoseconds, c.Samples, c.Rate, c.Finer), c.Frames);
    }
}

TEST(SampleAtTime, RoundsTheExactTimeToTheNearestSample)
{
    // A sample at 8 kHz lasts 0.000125 s; half a sample at 44.1 kHz is 1 / 88200 s,
    // 0.0000113378684807256... s, which no nanosecond reaches: only the finer decimals tell.
    struct Case { std::int64_t Nanoseconds; std::string_view Finer; std::int32_t Rate; std::int64_t Sample; };
    Case const cases[] = {
        { 0, "", 44100, 0 },
        { 62'499, "", 8000, 0 },
        { 62'500, "", 8000, 1 }, // half a sample rounds up
        { 11'337, "868480725", 44100, 0 },
        { 11'337, "868480726", 44100, 1 },
        { 2'500'000'000, "", 44100, 110250 },
        { 999'999'999'999'999'999, "9", 48000, 48'000'000'000'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Nanoseconds << " ns and " << c.Finer << " at " << c.Rate << " Hz");
        EXPECT_EQ(SampleAtTime(c.Nanoseconds, c.Rate, c.Finer), c.Sample);
    }
}
