// palquin-trim --trim-silence on streams sox makes and lame and ffmpeg encode: where it finds the
// sound, and that what ffmpeg's and mpg123's decoders play of the output is what they play of the
// input from the first sound less the margin to the last sound plus the margin.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A stream of what `sox SOX` writes to w.wav, encoded by `lame OPTIONS w.wav NAME` or
// `ffmpeg -i w.wav OPTIONS NAME` as encoder says, as name in folder.
std::string Encode(ScratchFolder const& folder, std::string const& name, std::string const& sox, std::string const& encoder)
{
    std::string const command = "cd " + Quoted(folder.Path()) + " && sox -q " + sox + " && " + encoder;
    EXPECT_EQ(Shell(command + (encoder.starts_with("lame") ? " w.wav " : " ") + name + " && rm w.wav"), 0) << command;
    return folder / name;
}

template <typename Sample>
std::vector<Sample> Samples(std::vector<std::string> const& command, std::string const& folder)
{
    ProgramRun const run = RunProgram(command, folder);
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::vector<Sample> samples(run.Out.size() / sizeof(Sample));
    std::memcpy(samples.data(), run.Out.data(), samples.size() * sizeof(Sample));
    return samples;
}

// ffmpeg's decode as 32-bit floats, its decoder's own form, and mpg123's as 16-bit integers, its
// default; both honour the LAME tag's delay and padding.
std::vector<float> Ffmpeg(ScratchFolder const& folder, std::string const& stream)
{
    return Samples<float>({ "ffmpeg", "-v", "error", "-i", stream, "-f", "f32le", "-" }, folder.Path());
}
std::vector<std::int16_t> Mpg123(ScratchFolder const& folder, std::string const& stream)
{
    return Samples<std::int16_t>({ "mpg123", "-q", "-s", stream }, folder.Path());
}

// Whether output holds exactly input's samples from start on, all but end at the end (both per
// channel), each at most tolerance apart; the first difference otherwise.
template <typename Sample>
testing::AssertionResult SameRange(std::vector<Sample> const& output, std::vector<Sample> const& input, std::size_t channels,
                                   std::int64_t start, std::int64_t end, int tolerance = 0)
{
    std::size_t const from = static_cast<std::size_t>(start) * channels;
    std::size_t const count = input.size() - from - static_cast<std::size_t>(end) * channels;
    if (output.size() != count)
        return testing::AssertionFailure() << output.size() / channels << " samples where " << count / channels << " were asked";
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(static_cast<double>(output[i]) - static_cast<double>(input[from + i])) > tolerance)
            return testing::AssertionFailure() << "sample " << i / channels << " differs: " << output[i] << " against "
                                               << input[from + i];
    }
    return testing::AssertionSuccess();
}

// The first sample per channel of ffmpeg's decode at -50 dBFS or above in any channel, from
// `from` on: a plain reading, the reference for where the sound begins.
std::int64_t FirstLoud(std::vector<float> const& samples, std::size_t channels, std::int64_t from = 0)
{
    std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(from, 0)) * channels;
    while (at < samples.size() && std::fabs(samples[at]) < 0.0031623f)
        ++at;
    return static_cast<std::int64_t>(at / channels);
}

// The samples after the last at -50 dBFS or above.
std::int64_t AfterLastLoud(std::vector<float> const& samples, std::size_t channels)
{
    std::size_t at = samples.size();
    while (at > 0 && std::fabs(samples[at - 1]) < 0.0031623f)
        --at;
    return static_cast<std::int64_t>((samples.size() - at) / channels);
}

// A number of the JSON line: the value after "key": , -1 for null or none.
std::int64_t JsonNumber(std::string const& line, std::string const& key)
{
    std::size_t const at = line.find("\"" + key + "\":");
    if (at == std::string::npos || line.compare(at + key.size() + 3, 4, "null") == 0)
        return -1;
    return std::stoll(line.substr(at + key.size() + 3));
}

std::string TrimmedName(std::string const& input)
{
    std::size_t const dot = input.rfind('.');
    return input.substr(0, dot) + " (trimmed)" + input.substr(dot);
}

} // namespace

TEST(PalquinTrimSilence, KeepsTheSoundAndTheMarginSampleForSample)
{
    // Samples per channel of what the input plays, worked out from the pad lengths: 1.5 s at
    // 44.1 kHz is 66150, 1 s of tone 44100, 2.25 s 99225; a sine is 0 at its first sample and
    // loud from its second. The cuts keep the margin of 100 ms, 4410 samples (2205 at 22.05 kHz).
    // -1 where the encoder's own delay moves the sound and only ffmpeg's reading tells it.
    struct Case {
        char const* What;
        char const* Sox;
        char const* Encoder;
        int Rate;
        std::size_t Channels;
        double SoundAfter; // seconds before which loud samples are no sound (a click)
        std::int64_t Begin;
        std::int64_t End;
        std::int64_t StartCut;
        std::int64_t EndCut;
        bool WholeFrames;
    };
    Case const cases[] = {
        { "CBR, digital silence", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "lame --quiet -b 128", 44100, 2, 0,
          66151, 110250, 61741, 94815, false },
        { "VBR, a -60 dBFS noise floor",
          "-m -v 1 \"|sox -n -r 44100 -c 2 -p synth 1 sine 440 pad 1.5 2.25\" -v 1 \"|sox -n -r 44100 -c 2 -p synth 4.75 whitenoise vol 0.001\" w.wav",
          "lame --quiet -V 2", 44100, 2, 0, 66151, 110250, 61741, 94815, false },
        { "a 1 ms click at 0.5 s",
          "-m -v 1 \"|sox -n -r 44100 -c 2 -p synth 1 sine 440 pad 1.5 2.25\" -v 1 \"|sox -n -r 44100 -c 2 -p synth 0.001 sine 3000 vol 0.5 pad 0.5 4.249\" w.wav",
          "lame --quiet -b 128", 44100, 2, 1, 66151, 110250, 61741, 94815, false },
        // 0.05 s of silence is shorter than the shortest silence, and left: 1 s after the tone, 0.9 s cut.
        { "sound at once, ID3v2 tag", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 0.05 1",
          "lame --quiet -b 160 --add-id3v2 --tt Title", 44100, 2, 0, 2206, 46305, 0, 39690, false },
        // 48 kHz: 0.3 s is 14400 samples, the margin 4800; 5 s after the tone is 240000.
        { "48 kHz, 0.3 s and 5 s of silence", "-n -r 48000 -c 2 w.wav synth 1 sine 440 pad 0.3 5", "lame --quiet -b 192",
          48000, 2, 0, 14401, 62400, 9601, 235200, false },
        // 22.05 kHz: 33075 and 22050 samples, the end at 55125, 2.25 s is 49612.5.
        { "MPEG-2 22.05 kHz mono, VBR", "-n -r 22050 -c 1 w.wav synth 1 sine 440 pad 1.5 2.25", "lame --quiet -V 4", 22050, 1, 0,
          33076, 55125, 30871, 47408, false },
        // lame writes no info frame at 8 kHz and 16 kbit/s: its delay stays, and smears the tone's
        // edges over granules of 72 ms. Only ffmpeg's reading tells where the sound is.
        { "MPEG-2.5 8 kHz, no info frame", "-n -r 8000 -c 1 w.wav synth 1 sine 440 pad 1 2", "lame --quiet -b 16", 8000, 1, 0,
          -1, -1, -1, -1, false },
        // Whole frames of 1152 samples, rounded outward: of 61740 or so, the 53 frames of 61056.
        { "Layer II", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "ffmpeg -v error -i w.wav -c:a mp2 -b:a 192k", 44100,
          2, 0, -1, -1, 61056, -1, true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = Encode(folder, c.WholeFrames ? "in.mp2" : "in.mp3", c.Sox, c.Encoder);
        std::string const before = ReadWholeFile(input);
        std::string const warning = c.WholeFrames
            ? input + ": warning: Layer I and II frames decode on their own: the stream is cut at whole frames, as when counting frames.\n"
            : "";

        ProgramRun const dry = RunProgram({ PALQUIN_TRIM_PATH, "--json", "--dry-run", "--trim-silence", input }, folder.Path());
        EXPECT_EQ(dry.Status, 0);
        EXPECT_EQ(dry.Err, warning);
        std::int64_t const startCut = JsonNumber(dry.Out, "start_cut_samples");
        std::int64_t const endCut = JsonNumber(dry.Out, "end_cut_samples");
        std::vector<float> const in = Ffmpeg(folder, input);
        std::size_t const channels = c.Channels;
        std::int64_t const rate = c.Rate;
        EXPECT_EQ(JsonNumber(dry.Out, "sample_rate"), rate);
        std::int64_t const ms = rate / 1000;
        std::int64_t const played = static_cast<std::int64_t>(in.size() / channels);
        // Where ffmpeg's decode is loud, within 1 ms, as decoders round differently at the edges.
        std::int64_t const begin = FirstLoud(in, channels, static_cast<std::int64_t>(c.SoundAfter * static_cast<double>(rate)));
        EXPECT_NEAR(JsonNumber(dry.Out, "begin_samples"), begin, ms);
        if (!c.WholeFrames) {
            EXPECT_NEAR(JsonNumber(dry.Out, "end_samples"), played - AfterLastLoud(in, channels), ms);
        }
        if (c.Begin >= 0) {
            EXPECT_NEAR(JsonNumber(dry.Out, "begin_samples"), c.Begin, ms);
            EXPECT_NEAR(JsonNumber(dry.Out, "end_samples"), c.End, ms);
        }
        if (c.StartCut >= 0) {
            EXPECT_NEAR(startCut, c.StartCut, c.WholeFrames ? 0 : ms);
        }
        if (c.EndCut >= 0) {
            EXPECT_NEAR(endCut, c.EndCut, ms);
        }
        if (c.WholeFrames) {
            EXPECT_EQ(endCut % 1152, 0);
        }
        EXPECT_FALSE(std::filesystem::exists(TrimmedName(input)));

        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--trim-silence", input }, folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, input + ": done\n");
        EXPECT_EQ(run.Err, warning);
        EXPECT_EQ(ReadWholeFile(input), before);
        std::string const output = TrimmedName(input);
        std::vector<float> const out = Ffmpeg(folder, output);
        EXPECT_TRUE(SameRange(out, in, channels, startCut, endCut));
        // mpg123 rounds one-channel MPEG-2 and 2.5 by the phase of its synthesis filter, which a
        // gapless start there cannot always keep: a step of the last bit in a few samples.
        int const mpg123Tolerance = channels == 1 ? 1 : 0;
        EXPECT_TRUE(SameRange(Mpg123(folder, output), Mpg123(folder, input), channels, startCut, endCut, mpg123Tolerance));
        // Searched again, the output has the margin at each end (and short of the shortest
        // silence, nothing more to cut): its first frames, whose audio data the cut left out,
        // lie before what it plays.
        ProgramRun const again = RunProgram({ PALQUIN_TRIM_PATH, "--json", "--info", output }, folder.Path());
        if (startCut > 0 && !c.WholeFrames) {
            EXPECT_NEAR(JsonNumber(again.Out, "leading_samples"), rate / 10, ms) << again.Out;
        }
        if (endCut > 0 && !c.WholeFrames) {
            EXPECT_NEAR(JsonNumber(again.Out, "trailing_samples"), rate / 10, ms) << again.Out;
        }
        // The output starts the margin before the sound, or where the input does.
        std::int64_t const margin = startCut > 0 ? begin - startCut : begin;
        EXPECT_NEAR(FirstLoud(out, channels, static_cast<std::int64_t>(c.SoundAfter * static_cast<double>(rate)) - startCut), margin, 0);
        if (startCut > 0 && !c.WholeFrames) {
            EXPECT_NEAR(margin, rate / 10, ms);
        }
    }
}

TEST(PalquinTrimSilence, CutsTheOtherEndAsAsked)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "in.mp3", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "lame --quiet -b 128");
    // --start 0.5s: 22050 samples, and the end by its silence, 94815; the other way round,
    // --end 1s cuts 44100, and the start its 61741.
    struct Case {
        char const* Option;
        char const* Time;
        std::int64_t StartCut;
        std::int64_t EndCut;
        char const* Sound;
    };
    Case const cases[] = {
        { "--start", "0.5s", 22050, 94815, "\"begin_samples\":null,\"begin_seconds\":null,\"end_samples\":110250," },
        { "--end", "1s", 61741, 44100, "\"begin_samples\":66151,\"begin_seconds\":1.500023,\"end_samples\":null," },
    };
    std::vector<float> const in = Ffmpeg(folder, input);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.Option);
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--json", "--trim-silence", c.Option, c.Time, input }, folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_NE(run.Out.find(c.Sound), std::string::npos) << run.Out;
        std::int64_t const startCut = JsonNumber(run.Out, "start_cut_samples");
        std::int64_t const endCut = JsonNumber(run.Out, "end_cut_samples");
        EXPECT_EQ(startCut < 0 ? 22050 : startCut, c.StartCut);
        EXPECT_EQ(endCut < 0 ? 44100 : endCut, c.EndCut);
        EXPECT_TRUE(SameRange(Ffmpeg(folder, TrimmedName(input)), in, 2, c.StartCut, c.EndCut));
    }
}

TEST(PalquinTrimSilence, WritesNothingWithoutSound)
{
    ScratchFolder folder;
    // A tone at -60 dBFS, below the threshold all through.
    std::string const input = Encode(folder, "in.mp3", "-n -r 44100 -c 2 w.wav synth 3 sine 440 vol 0.001", "lame --quiet -b 128");
    std::string const before = ReadWholeFile(input);
    for (char const* option : { "--trim-silence", "--dry-run" }) {
        SCOPED_TRACE(option);
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--trim-silence", option, input }, folder.Path());
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, input + ": no sound above the threshold\n");
        EXPECT_EQ(run.Err, "");
        EXPECT_FALSE(std::filesystem::exists(TrimmedName(input)));
        EXPECT_EQ(ReadWholeFile(input), before);
    }
    // Above a threshold below it, the tone is sound at once, and kept whole.
    ProgramRun const low = RunProgram({ PALQUIN_TRIM_PATH, "--json", "-n", "--trim-silence", "--silence-threshold", "-70", input },
                                      folder.Path());
    EXPECT_EQ(low.Status, 0);
    EXPECT_EQ(JsonNumber(low.Out, "start_cut_samples"), 0);
    EXPECT_EQ(JsonNumber(low.Out, "end_cut_samples"), 0);

    // --info tells the silence at each end, or that there is no sound.
    std::string const tone = Encode(folder, "tone.mp3", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "lame --quiet -b 128");
    ProgramRun const info = RunProgram({ PALQUIN_TRIM_PATH, "--info", input, tone }, folder.Path());
    EXPECT_EQ(info.Status, 0);
    EXPECT_NE(info.Out.find(input + ": silence: no sound above the threshold\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find(tone + ": silence: 1.500 s (66151 samples) at the start, 2.250 s (99225 samples) at the end\n"),
              std::string::npos) << info.Out;
}
