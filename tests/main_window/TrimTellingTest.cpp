/*
 * Checks the functions that put times, trim results and status texts into words, comparing the
 * returned strings with literals. The facts and reports they take are built in place, so no window
 * or sound file is needed. The TimeText format recurs inside the longer texts, so a change to its
 * rounding can break the later tests too.
 */
#include "engine/TrimJob.h"
#include "main_window/CountUnit.h"

#include <gtest/gtest.h>

#include <utility>

// The words themselves, worked out by hand.
TEST(TimeText, SaysSecondsBelowAMinuteAndMinutesFromOne)
{
    // Whole milliseconds keep their digits, as in 1.125, while 0.5486 is rounded to a tenth. 59.96
    // would round to 60.0, so it turns into 1:00; 3723.5 is 3600 + 2 x 60 + 3.5.
    std::pair<double, char const*> const cases[] = {
        { 0, "0.0 s" },      { 2, "2.0 s" },        { 0.25, "0.25 s" },    { 1.125, "1.125 s" },
        { 0.5486, "0.5 s" }, { 59.94, "59.94 s" }, { 59.9412, "59.9 s" },   { 59.96, "1:00" },     { 90.5, "1:30.5" },
        { 221, "3:41" },     { 3723.5, "1:02:03.5" }, { -0.01, "0.0 s" },
    };
    for (auto const& [seconds, text] : cases)
        EXPECT_EQ(TimeText(seconds), text) << seconds;
}

TEST(DoneDetails, KeepToTheUnitAndSayWhatIsNotKnownNot)
{
    StreamFacts input;
    input.First = FrameHeader{};
    input.First->SampleRate = 44100;
    input.First->Samples = 1152;
    input.PlayedSamples = 290 * 44100; // 4:50
    StreamFacts output = input;
    output.PlayedSamples = static_cast<std::int64_t>(268.2 * 44100);
    StreamFacts silent; // no audio frames
    TrimReport heard;
    // One more than the 2,268 worked out from the seconds, so the expected text shows which number
    // was used.
    heard.Frames = 2269;
    heard.Seconds = 59.2517;
    TrimReport markers;
    markers.OutputBytes = 1234567;
    EXPECT_EQ(DoneDetails(CountUnit::MinutesSeconds, "2s", "1.5s", heard, nullptr, nullptr), "cut 2.0 s + 1.5 s, kept 59.3 s");
    EXPECT_EQ(DoneDetails(CountUnit::MinutesSeconds, "1:30", "0:00.5", TrimReport{}, nullptr, nullptr), "cut 1:30 + 0.5 s");
    EXPECT_EQ(DoneDetails(CountUnit::Frames, "10", " 2 0", heard, nullptr, nullptr), "cut 10 + 20 frames, kept 2,269 frames, 59.3 s");
    // The frames heard: 59.2517 s x 44100 / 1152 = 2268.2.
    EXPECT_EQ(DoneDetails(CountUnit::Frames, "10", "20", heard, &input, nullptr), "cut 10 + 20 frames, kept 2,268 frames, 59.3 s");
    // Both times come from the samples played, not from 10 + 20: 290 - 268.2 = 21.8 s cut, and
    // 268.2 s = 4:28.2 kept.
    EXPECT_EQ(DoneDetails(CountUnit::PFrames, "10", "20", markers, &input, &output), "cut 10 + 20 pframes = 21.8 s, kept 4:28.2");
    // An output without audio frames gives no length to subtract, so the cut has no time and the
    // kept part is told in bytes.
    EXPECT_EQ(DoneDetails(CountUnit::PFrames, "1000", "0", markers, &input, &silent), "cut 1,000 + 0 pframes, kept 1,234,567 bytes");
    EXPECT_EQ(DoneDetails(CountUnit::PFrames, "1", "2", TrimReport{}, nullptr, nullptr), "cut 1 + 2 pframes");
}

TEST(StatusTextIn, SpeaksOfTimeInMinutesAndSecondsOnly)
{
    StreamFacts input;
    input.First = FrameHeader{};
    input.First->SampleRate = 44100;
    input.PlayedSamples = 60 * 44100;
    StreamFacts silent;
    for (CountUnit unit : { CountUnit::PFrames, CountUnit::Frames }) {
        for (char const* status : { status_text::InvalidStartCount, status_text::InvalidEndCount, status_text::TooManyFrames,
                                    status_text::Done, status_text::BothZero })
            EXPECT_EQ(StatusTextIn(unit, status, &input), status);
    }
    CountUnit const ms = CountUnit::MinutesSeconds;
    EXPECT_EQ(StatusTextIn(ms, status_text::InvalidStartCount, nullptr), "invalid time (start)");
    EXPECT_EQ(StatusTextIn(ms, status_text::InvalidEndCount, nullptr), "invalid time (end)");
    EXPECT_EQ(StatusTextIn(ms, status_text::TooManyFrames, &input), "cut too long: file 1:00");
    EXPECT_EQ(StatusTextIn(ms, status_text::TooManyFrames, &silent), "cut too long: no audio");
    // Null facts leave the reason out, whereas empty facts say that there is no audio.
    EXPECT_EQ(StatusTextIn(ms, status_text::TooManyFrames, nullptr), "cut too long");
    EXPECT_EQ(StatusTextIn(ms, status_text::BothZero, &input), "both numbers are zero");
    // The 1:00 is the input's 2,646,000 samples at 44,100 a second; the 2299 is dropped from the
    // text.
    EXPECT_EQ(WarningTextIn(ms, warning_text::FramesInStream(2299), &input), "The stream plays only 1:00.");
    EXPECT_EQ(WarningTextIn(CountUnit::Frames, warning_text::FramesInStream(2299), &input), "The stream holds only 2299 frames.");
    EXPECT_EQ(WarningTextIn(ms, warning_text::NoFramesFound, &silent), warning_text::NoFramesFound);
}
