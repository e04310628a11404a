// The preview of a cut, on streams sox makes and lame encodes: what it plays is what ffmpeg plays
// of the output GO writes, and of the input around the cuts.
#include "engine/CutPreview.h"
#include "engine/TrimJob.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace {

// Some seconds of a sweep at rate (two channels), encoded by lame with these options, as name in
// folder; with a cover, a picture and a title go into its ID3v2 tag. A marker trim needs a
// quarter of a megabyte and more.
std::string Encode(ScratchFolder const& folder, std::string const& name, int seconds, int rate,
                   std::vector<std::string> lame, bool cover = false)
{
    std::string const wave = folder / "sweep.wav";
    EXPECT_EQ(RunProgram({ "sox", "-q", "-n", "-r", std::to_string(rate), "-c", "2", wave, "synth", std::to_string(seconds), "sine",
                           "300-3000", "vol", "0.7" }, folder.Path()).Status, 0);
    lame.insert(lame.begin(), { "lame", "--quiet" });
    if (cover) {
        // A noisy picture, whose bytes hold chance markers as audio does.
        EXPECT_EQ(RunProgram({ "convert", "-size", "160x160", "plasma:", folder / "cover.jpg" }, folder.Path()).Status, 0);
        lame.insert(lame.end(), { "--ti", folder / "cover.jpg", "--tt", "Sweep", "--ta", "Palquin" });
    }
    lame.insert(lame.end(), { wave, folder / name });
    EXPECT_EQ(RunProgram(lame, folder.Path()).Status, 0);
    std::filesystem::remove(wave);
    return folder / name;
}

enum class Player { Ffmpeg, Mpg123 };

// What a player plays of a stream, as 16-bit samples: both honour the LAME tag.
std::vector<std::int16_t> PlayerSamples(ScratchFolder const& folder, std::string const& stream, Player player = Player::Ffmpeg)
{
    ProgramRun const run = RunProgram(player == Player::Ffmpeg
                                          ? std::vector<std::string>{ "ffmpeg", "-v", "error", "-i", stream, "-f", "s16le", "-" }
                                          : std::vector<std::string>{ "mpg123", "-q", "-s", stream },
                                      folder.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::vector<std::int16_t> samples(run.Out.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), run.Out.data(), samples.size() * sizeof(std::int16_t));
    return samples;
}

// Whether actual holds expected's samples [from, from + count) (per channel, two channels), each
// at most tolerance apart; the first difference otherwise.
testing::AssertionResult SameSamples(std::vector<std::int16_t> const& actual, std::size_t actualFrom,
                                     std::vector<std::int16_t> const& expected, std::int64_t from, std::int64_t count,
                                     int tolerance)
{
    if (from < 0 || static_cast<std::size_t>((from + count) * 2) > expected.size())
        return testing::AssertionFailure() << "expected holds " << expected.size() / 2 << " samples, not up to " << from + count;
    if ((actualFrom + static_cast<std::size_t>(count)) * 2 > actual.size())
        return testing::AssertionFailure() << "actual holds " << actual.size() / 2 << " samples, not up to "
                                           << actualFrom + static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count * 2); ++i) {
        int const a = actual[actualFrom * 2 + i];
        int const e = expected[static_cast<std::size_t>(from * 2) + i];
        if (std::abs(a - e) > tolerance)
            return testing::AssertionFailure() << "sample " << i / 2 << " channel " << i % 2 << ": " << a << " against " << e;
    }
    return testing::AssertionSuccess();
}

// libmpg123 and ffmpeg's float decoder compute the same samples in a different order: once
// rounded to 16 bits, they differ by at most one step.
constexpr int DecodersApart = 1;

struct PreviewCase {
    char const* Name;
    int Stream; // index into the fixture's streams
    Counting Count;
    char const* Start;
    char const* End;
    TagKeeping Tags;
    // A marker cut leaves frames whose bit reservoir it cut off, and a last frame cut short:
    // ffmpeg decodes them as far as their bytes go, libmpg123 (mpg123, and the preview) plays
    // silence for the one and leaves out the other.
    Player Reference = Player::Ffmpeg;
};

class CutPreviewTest : public testing::TestWithParam<PreviewCase> {
protected:
    static void SetUpTestSuite()
    {
        Folder = new ScratchFolder;
        Streams = new std::vector<std::string>{
            Encode(*Folder, "cbr44.mp3", 20, 44100, { "-b", "128" }),
            Encode(*Folder, "vbr22.mp3", 100, 22050, { "-V", "4" }),
            Encode(*Folder, "cover.mp3", 50, 44100, { "-V", "2" }, true),
        };
    }
    static void TearDownTestSuite()
    {
        delete Streams;
        delete Folder;
    }

    static ScratchFolder* Folder;
    static std::vector<std::string>* Streams;
};

ScratchFolder* CutPreviewTest::Folder = nullptr;
std::vector<std::string>* CutPreviewTest::Streams = nullptr;

// The output GO writes, decoded by ffmpeg, and the preview's start and end, and the input
// around the cuts: the same samples, however the trim counts.
TEST_P(CutPreviewTest, PlaysWhatTheOutputPlays)
{
    PreviewCase const& c = GetParam();
    std::string const input = (*Streams)[static_cast<std::size_t>(c.Stream)];
    std::string const before = ReadWholeFile(input);
    auto const modified = std::filesystem::last_write_time(input);

    ScratchFolder out;
    RecordingWindow window(c.Start, c.End);
    std::string trimmed;
    TrimOptions options;
    options.Count = c.Count;
    options.Tags = c.Tags;
    options.OutputFolder = out.Path().string();
    ASSERT_EQ(RunTrimJob(window, input, trimmed, options).Status, status_text::Done);
    std::vector<std::int16_t> const played = PlayerSamples(out, trimmed, c.Reference);

    PreviewSound sound;
    int failure = -1;
    ASSERT_EQ(MakeCutPreview(input, c.Count, c.Start, c.End, c.Tags, PreviewPart::StartThenEnd, 1.0, sound, failure),
              PreviewOutcome::PreviewMade);
    EXPECT_EQ(failure, 0);
    ASSERT_EQ(sound.Channels, 2);
    std::int64_t const rate = sound.SampleRate;
    ASSERT_EQ(sound.Joins.size(), 1U);
    ASSERT_EQ(sound.Joins[0], rate); // a second of the start
    ASSERT_EQ(sound.Samples.size(), static_cast<std::size_t>(4 * rate)); // and a second of the end
    std::int64_t const total = static_cast<std::int64_t>(played.size()) / 2;
    EXPECT_TRUE(SameSamples(sound.Samples, 0, played, 0, rate, DecodersApart));
    EXPECT_TRUE(SameSamples(sound.Samples, static_cast<std::size_t>(rate), played, total - rate, rate, DecodersApart));

    EXPECT_EQ(ReadWholeFile(input), before);
    EXPECT_EQ(std::filesystem::last_write_time(input), modified);
}

// Streams: 0 CBR 44.1 kHz, 1 VBR 22.05 kHz (MPEG-2), 2 VBR 44.1 kHz with a cover picture.
INSTANTIATE_TEST_SUITE_P(Streams, CutPreviewTest, testing::Values(
    PreviewCase{ "HeardCbr", 0, Counting::Heard, "1.5s", "0.75s", TagKeeping::DropTags },
    PreviewCase{ "HeardVbr22", 1, Counting::Heard, "100", "37", TagKeeping::DropTags },
    PreviewCase{ "HeardCover", 2, Counting::Heard, "0.3s", "1.2s", TagKeeping::KeepTags },
    PreviewCase{ "FramesCbr", 0, Counting::Frames, "40", "25", TagKeeping::DropTags },
    PreviewCase{ "FramesVbr22", 1, Counting::Frames, "0", "60", TagKeeping::DropTags },
    PreviewCase{ "FramesCover", 2, Counting::Frames, "12", "0", TagKeeping::KeepTags },
    PreviewCase{ "MarkersCbr", 0, Counting::Markers, "40", "25", TagKeeping::DropTags },
    PreviewCase{ "MarkersFromTheStart", 0, Counting::Markers, "0", "25", TagKeeping::DropTags },
    PreviewCase{ "MarkersVbr22", 1, Counting::Markers, "30", "60", TagKeeping::DropTags, Player::Mpg123 },
    PreviewCase{ "MarkersCover", 2, Counting::Markers, "12", "9", TagKeeping::KeepTags, Player::Mpg123 }),
    [](testing::TestParamInfo<PreviewCase> const& info) { return std::string(info.param.Name); });

// Around each cut of a gapless trim: the input's last second before the start, then the
// output's first; the output's last second, then the input's first after the end.
TEST_F(CutPreviewTest, PlaysTheInputAroundTheCuts)
{
    std::string const input = (*Streams)[0];
    std::vector<std::int16_t> const whole = PlayerSamples(*Folder, input);
    ScratchFolder out;
    RecordingWindow window("2s", "1.5s");
    std::string trimmed;
    TrimOptions options;
    options.Count = Counting::Heard;
    options.OutputFolder = out.Path().string();
    ASSERT_EQ(RunTrimJob(window, input, trimmed, options).Status, status_text::Done);
    std::vector<std::int16_t> const played = PlayerSamples(out, trimmed);
    std::int64_t const total = static_cast<std::int64_t>(whole.size()) / 2;
    ASSERT_EQ(total, 882000); // twenty seconds
    ASSERT_EQ(static_cast<std::int64_t>(played.size()) / 2, 882000 - 88200 - 66150);

    PreviewSound start;
    int failure = -1;
    ASSERT_EQ(MakeCutPreview(input, Counting::Heard, "2s", "1.5s", TagKeeping::DropTags, PreviewPart::AroundStart, 1.0,
                             start, failure), PreviewOutcome::PreviewMade);
    ASSERT_EQ(start.Joins, std::vector<std::int64_t>{ 44100 });
    ASSERT_EQ(start.Samples.size(), 2U * 88200);
    EXPECT_TRUE(SameSamples(start.Samples, 0, whole, 88200 - 44100, 44100, DecodersApart));
    EXPECT_TRUE(SameSamples(start.Samples, 44100, played, 0, 44100, DecodersApart));

    PreviewSound end;
    ASSERT_EQ(MakeCutPreview(input, Counting::Heard, "2s", "1.5s", TagKeeping::DropTags, PreviewPart::AroundEnd, 1.0,
                             end, failure), PreviewOutcome::PreviewMade);
    ASSERT_EQ(end.Joins, std::vector<std::int64_t>{ 44100 });
    ASSERT_EQ(end.Samples.size(), 2U * 88200);
    EXPECT_TRUE(SameSamples(end.Samples, 0, played, 882000 - 88200 - 66150 - 44100, 44100, DecodersApart));
    EXPECT_TRUE(SameSamples(end.Samples, 44100, whole, 882000 - 66150, 44100, DecodersApart));

    // Near the input's ends there is less of it to play: only what it holds.
    PreviewSound edge;
    ASSERT_EQ(MakeCutPreview(input, Counting::Heard, "0.5s", "0.25s", TagKeeping::DropTags, PreviewPart::AroundStart, 1.0,
                             edge, failure), PreviewOutcome::PreviewMade);
    ASSERT_EQ(edge.Joins, std::vector<std::int64_t>{ 22050 });
    EXPECT_TRUE(SameSamples(edge.Samples, 0, whole, 0, 22050, DecodersApart));
    ASSERT_EQ(MakeCutPreview(input, Counting::Heard, "0.5s", "0.25s", TagKeeping::DropTags, PreviewPart::AroundEnd, 1.0,
                             edge, failure), PreviewOutcome::PreviewMade);
    ASSERT_EQ(edge.Joins, std::vector<std::int64_t>{ 44100 });
    ASSERT_EQ(edge.Samples.size(), 2U * (44100 + 11025));
    EXPECT_TRUE(SameSamples(edge.Samples, 44100, whole, 882000 - 11025, 11025, DecodersApart));
}

// Around an exact trim's start at frame 40: the output's info frame declares no delay, so the
// output plays from its first frame's sample 529 on, the input's 40 * 1152 + 529, which the
// input plays as its sample 40 * 1152 + 529 - (576 + 529) = 46080 - 576 = 45504.
TEST_F(CutPreviewTest, PlaysTheInputBeforeAnExactStart)
{
    std::string const input = (*Streams)[0];
    std::vector<std::int16_t> const whole = PlayerSamples(*Folder, input);
    PreviewSound start;
    int failure = -1;
    ASSERT_EQ(MakeCutPreview(input, Counting::Frames, "40", "25", TagKeeping::DropTags, PreviewPart::AroundStart, 1.0,
                             start, failure), PreviewOutcome::PreviewMade);
    ASSERT_EQ(start.Joins, std::vector<std::int64_t>{ 44100 });
    EXPECT_TRUE(SameSamples(start.Samples, 0, whole, 45504 - 44100, 44100, DecodersApart));
}

// A stream without an info frame: players play every sample of its frames, nothing skipped.
TEST_F(CutPreviewTest, PlaysAStreamWithoutInfoFrameWhole)
{
    std::string const input = Encode(*Folder, "bare.mp3", 6, 44100, { "-t", "-b", "128" });
    std::vector<std::int16_t> const whole = PlayerSamples(*Folder, input);
    ASSERT_EQ(whole.size(), 2U * 231 * 1152); // every frame's samples: 6 s and lame's delay and padding
    PreviewSound sound;
    int failure = -1;
    ASSERT_EQ(MakeCutPreview(input, Counting::Frames, "0", "0", TagKeeping::DropTags, PreviewPart::StartThenEnd, 0.5,
                             sound, failure), PreviewOutcome::PreviewMade);
    EXPECT_TRUE(SameSamples(sound.Samples, 0, whole, 0, 22050, DecodersApart));
    EXPECT_TRUE(SameSamples(sound.Samples, 22050, whole, 231 * 1152 - 22050, 22050, DecodersApart));
}

// Counts refused, too few frames, no frames, no file and a stop: no sound, the outcome says why.
TEST_F(CutPreviewTest, TellsWhyThereIsNoPreview)
{
    std::string const input = (*Streams)[1];
    std::string const zeros = *Folder / "zeros.mp3";
    WriteWholeFile(zeros, std::string(20000, '\0'));
    std::stop_source stopped;
    stopped.request_stop();
    struct Refused {
        std::string File;
        Counting Count;
        char const* Start;
        char const* End;
        std::stop_token Stop;
        PreviewOutcome Outcome;
        int Failure;
    };
    for (Refused const& r : std::vector<Refused>{
             { input, Counting::Heard, "x", "1", {}, PreviewOutcome::InvalidStartCount, 0 },
             { input, Counting::Heard, "1", "1:75", {}, PreviewOutcome::InvalidEndCount, 0 },
             { input, Counting::Markers, "2s", "1", {}, PreviewOutcome::InvalidStartCount, 0 },
             { input, Counting::Frames, "3000", "3000", {}, PreviewOutcome::TooFewFrames, 0 },
             { input, Counting::Markers, "3000", "3000", {}, PreviewOutcome::TooFewFrames, 0 },
             { zeros, Counting::Heard, "1", "1", {}, PreviewOutcome::NoFrames, 0 },
             { *Folder / "none.mp3", Counting::Heard, "1", "1", {}, PreviewOutcome::InputUnreadable, ENOENT },
             { input, Counting::Heard, "1", "1", stopped.get_token(), PreviewOutcome::InputUnreadable, ECANCELED },
             { input, Counting::Markers, "1", "1", stopped.get_token(), PreviewOutcome::InputUnreadable, ECANCELED },
         }) {
        PreviewSound sound;
        sound.Samples = { 1, 2 };
        int failure = -1;
        EXPECT_EQ(MakeCutPreview(r.File, r.Count, r.Start, r.End, TagKeeping::DropTags, PreviewPart::StartThenEnd, 1.0,
                                 sound, failure, r.Stop), r.Outcome) << r.Start << " " << r.End;
        EXPECT_EQ(failure, r.Failure) << r.Start << " " << r.End;
        EXPECT_TRUE(sound.Samples.empty());
    }
}

} // namespace
