// palquin-trim --gapless on streams lame, ffmpeg and shine encoded: what ffmpeg's and mpg123's
// decoders play of the output is what they play of the input over the asked range.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> Words(std::string const& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// Four seconds of a sweep at rate with the channels, encoded by `encoder` ("lame OPTIONS" or
// "ffmpeg OPTIONS"), as name in folder.
std::string Encode(ScratchFolder const& folder, std::string const& name, int rate, int channels, std::string const& encoder)
{
    std::string const wave = folder / "sweep.wav";
    std::string const stream = folder / name;
    EXPECT_EQ(RunProgram({ "sox", "-q", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), wave, "synth",
                           "4", "sine", "300-3000" }, folder.Path()).Status, 0);
    std::vector<std::string> command = Words(encoder);
    if (command.front() == "lame") {
        command.insert(command.begin() + 1, "--quiet");
        command.insert(command.end(), { wave, stream });
    } else {
        command.insert(command.begin() + 1, { "-v", "error", "-i", wave });
        command.push_back(stream);
    }
    EXPECT_EQ(RunProgram(command, folder.Path()).Status, 0);
    std::filesystem::remove(wave);
    return stream;
}

// The samples a decoder plays: ffmpeg's as 32-bit floats, its decoder's own form, and mpg123's
// as 16-bit integers, its default; both honour the LAME tag's delay and padding.
struct Decoded {
    std::vector<float> Ffmpeg;
    std::vector<std::int16_t> Mpg123;
};

template <typename Sample>
std::vector<Sample> Samples(std::vector<std::string> const& command, std::string const& folder)
{
    ProgramRun const run = RunProgram(command, folder);
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::vector<Sample> samples(run.Out.size() / sizeof(Sample));
    std::memcpy(samples.data(), run.Out.data(), samples.size() * sizeof(Sample));
    return samples;
}

Decoded Decode(ScratchFolder const& folder, std::string const& stream)
{
    return { Samples<float>({ "ffmpeg", "-v", "error", "-i", stream, "-f", "f32le", "-" }, folder.Path()),
             Samples<std::int16_t>({ "mpg123", "-q", "-s", stream }, folder.Path()) };
}

// Whether output holds exactly input's samples from `start` on, all but `end` at the end (both
// per channel), each at most tolerance apart; the first difference otherwise.
template <typename Sample>
testing::AssertionResult SameRange(std::vector<Sample> const& output, std::vector<Sample> const& input, int channels,
                                   std::int64_t start, std::int64_t end, double tolerance = 0)
{
    std::size_t const from = static_cast<std::size_t>(start * channels);
    std::size_t const count = input.size() - from - static_cast<std::size_t>(end * channels);
    if (output.size() != count)
        return testing::AssertionFailure() << output.size() / channels << " samples where " << count / channels << " were asked";
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(static_cast<double>(output[i]) - static_cast<double>(input[from + i])) > tolerance)
            return testing::AssertionFailure() << "sample " << i / channels << " differs: " << output[i] << " against "
                                               << input[from + i];
    }
    return testing::AssertionSuccess();
}

// The frames of a stream from its first header: positions, by the length each header states.
std::vector<std::size_t> FramePositions(std::string const& stream, std::size_t from)
{
    static int const Kilobits[2][16] = { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
                                         { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } };
    static int const Rates[3][3] = { { 11025, 12000, 8000 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    auto const byte = [&](std::size_t at) { return static_cast<unsigned char>(stream[at]); };
    std::vector<std::size_t> frames;
    std::size_t at = from;
    while (at + 4 <= stream.size() && byte(at) == 0xFF && (byte(at + 1) & 0xE0) == 0xE0) {
        int const version = (byte(at + 1) >> 3) & 3;
        int const bitrate = Kilobits[version == 3 ? 0 : 1][byte(at + 2) >> 4] * 1000;
        int const rate = Rates[version == 0 ? 0 : version - 1][(byte(at + 2) >> 2) & 3];
        if (bitrate == 0 || version == 1)
            break;
        frames.push_back(at);
        at += static_cast<std::size_t>((version == 3 ? 144 : 72) * bitrate / rate + ((byte(at + 2) >> 1) & 1));
    }
    return frames;
}

// How many frames the output begins with that are made, not the input's: the first frame from
// which on the output is a stretch of the input's bytes.
std::size_t MadeFrames(std::string const& output, std::string const& input)
{
    std::vector<std::size_t> const frames = FramePositions(output, 0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (input.find(output.substr(frames[i])) != std::string::npos)
            return i;
    }
    return frames.size();
}

std::string Trim(ScratchFolder const& folder, std::string const& options, std::string const& input,
                 std::string const& warning = "")
{
    std::vector<std::string> command = Words(options);
    command.insert(command.begin(), PALQUIN_TRIM_PATH);
    command.push_back(input);
    ProgramRun const run = RunProgram(command, folder.Path());
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, input + ": done\n");
    EXPECT_EQ(run.Err, warning.empty() ? "" : input + ": warning: " + warning + "\n");
    std::size_t const dot = input.rfind('.');
    return input.substr(0, dot) + " (trimmed)" + input.substr(dot);
}

} // namespace

TEST(PalquinTrimGapless, DecodersPlayExactlyTheAskedSamples)
{
    // Start and end in samples per channel of what the input plays, worked out from the options:
    // frames of 1152 samples in MPEG-1, 576 in MPEG-2 and 2.5; a time at the nearest sample.
    struct Case {
        char const* What;
        int Rate;
        int Channels;
        std::string Encoder;
        std::string Options;
        std::int64_t Start;
        std::int64_t End;
        // mpg123 rounds one channel of MPEG-2 differently by the phase of its synthesis filter,
        // which a start there cannot always keep (see the gapless plan): off by one at most.
        int Mpg123Tolerance = 0;
    };
    Case const cases[] = {
        { "CBR 128 kbit/s, 44.1 kHz", 44100, 2, "lame -b 128", "--start 10 --end 20", 11520, 23040 },
        // 1.2345 s: 54441.45 samples; 0.5 s: 22050.
        { "VBR, times", 44100, 2, "lame -V 2", "--start 1.2345s --end 0.5s", 54441, 22050 },
        // 2.001 s: 88244.1 samples.
        { "CBR with CRC", 44100, 2, "lame -p -b 128", "--start 0:02.001 --end 1", 88244, 1152 },
        // The reservoir reaches five frames back: one silent frame carries it.
        { "CBR 32 kbit/s, 32 kHz", 32000, 2, "lame -b 32 --resample 32", "--start 10 --end 20", 11520, 23040 },
        { "MPEG-2 stereo, 24 kHz", 24000, 2, "lame -b 160", "--start 7 --end 2", 4032, 1152 },
        { "MPEG-2 VBR mono, 22.05 kHz", 22050, 1, "lame -V 5 --resample 22.05", "--start 10 --end 20", 5760, 11520 },
        // 1.2345 s: 27220.725 samples; 0.5 s: 11025.
        { "MPEG-2 mono, a time", 22050, 1, "lame -V 5 --resample 22.05", "--start 1.2345s --end 0.5s", 27221, 11025, 1 },
        { "MPEG-2.5, 8 kbit/s at 8 kHz", 8000, 1, "lame -b 8 --resample 8", "--start 40 --end 2", 23040, 1152 },
        // The lowest bitrate in stereo: frames of 36, 26 or 27, and 24 bytes hold 15, 5 or 6, and 3
        // bytes of audio data, and a frame's reaches up to 255 bytes back, over as many as 85
        // frames; at 8 kHz, 72 bytes hold 51. One or two silent frames carry it.
        { "MPEG-2 stereo, 8 kbit/s at 16 kHz", 16000, 2, "lame -b 8 -m s --resample 16", "--start 80 --end 2", 46080, 1152 },
        { "MPEG-2 stereo, 8 kbit/s at 22.05 kHz", 22050, 2, "lame -b 8 -m s --resample 22.05", "--start 100 --end 2", 57600,
          1152 },
        // 2.5 s: 60000 samples. From most starts here mpg123 rounds the same few samples one off in
        // the last bit; a reservoir cut short is off by thousands.
        { "MPEG-2 stereo, 8 kbit/s at 24 kHz, a time", 24000, 2, "lame -b 8 -m s --resample 24", "--start 2.5s --end 2", 60000,
          1152, 1 },
        { "MPEG-2.5 stereo, 8 kbit/s at 8 kHz", 8000, 2, "lame -b 8 -m s --resample 8", "--start 40 --end 2", 23040, 1152 },
        // No tag: the input plays every sample from the first frame's first; 0.001 s: 44.1 samples.
        { "without an info frame", 44100, 2, "lame -t -b 128", "--start 0 --end 0.001s", 0, 44 },
        { "ffmpeg's libmp3lame, VBR", 44100, 2, "ffmpeg -c:a libmp3lame -q:a 4", "--start 3 --end 3", 3456, 3456 },
        { "shine", 44100, 2, "ffmpeg -c:a libshine -b:a 128k", "--start 5 --end 5", 5760, 5760 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = Encode(folder, "sweep.mp3", c.Rate, c.Channels, c.Encoder);
        std::string const before = ReadWholeFile(input);
        std::string const output = Trim(folder, "--gapless " + c.Options, input);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));

        Decoded const in = Decode(folder, input);
        Decoded const out = Decode(folder, output);
        EXPECT_TRUE(SameRange(out.Ffmpeg, in.Ffmpeg, c.Channels, c.Start, c.End));
        EXPECT_TRUE(SameRange(out.Mpg123, in.Mpg123, c.Channels, c.Start, c.End, c.Mpg123Tolerance));
        // The info frame and at most two silent frames are made; the rest is the input's bytes.
        EXPECT_LE(MadeFrames(ReadWholeFile(output), before), 3u);
    }
}

TEST(PalquinTrimGapless, LeavesBytesThatAreNoFrameAroundTheInfoFrameOut)
{
    // A lame stream with bytes before its info frame, or a frame header damaged, cut 1 s from each
    // end. Where the walk counts the frames from the same one, decoders play the undamaged
    // stream's samples from 44100 on, all but 44100 at the end: 88200 in all.
    ScratchFolder folder;
    std::string const clean = Encode(folder, "clean.mp3", 44100, 2, "lame -V 2");
    std::string const stream = ReadWholeFile(clean);
    std::vector<std::size_t> const frames = FramePositions(stream, 0);
    ASSERT_GT(frames.size(), 3u);
    std::string damaged = stream;
    // FF FB becomes FF FF, a Layer I header: the frame before it is followed by no frame of the
    // stream, and the info frame takes no frame after it, so the walk counts from the fourth frame
    // on, two frames (2304 samples) later in the music.
    damaged[frames[2] + 1] = '\xFF';
    std::string const shortTag = std::string("ID3\x03\0\0\0\0\0\x64", 10) + std::string(150, '\0');
    struct Case { char const* What; std::string Stream; std::int64_t Start; };
    Case const cases[] = {
        { "100 zero bytes before the info frame", std::string(100, '\0') + stream, 44100 },
        { "an ID3v2 tag whose size ends 50 bytes short of the stream", shortTag + stream, 44100 },
        { "the third frame's header damaged", damaged, 44100 + 2304 },
    };
    Decoded const in = Decode(folder, clean);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string const input = folder / "damaged.mp3";
        WriteWholeFile(input, c.Stream);
        std::string const output = Trim(folder, "--gapless --start 1s --end 1s", input);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), c.Stream));
        Decoded const out = Decode(folder, output);
        EXPECT_TRUE(SameRange(out.Ffmpeg, in.Ffmpeg, 2, c.Start, 44100));
        EXPECT_TRUE(SameRange(out.Mpg123, in.Mpg123, 2, c.Start, 44100));
        std::filesystem::remove(output);
    }
}

TEST(PalquinTrimGapless, KeepsTheTagsWhenAsked)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "tagged.mp3", 44100, 2, "lame -V 4 --add-id3v2 --tt Title --ta Artist");
    std::string const before = ReadWholeFile(input);
    std::size_t const tagBytes = 10 + (static_cast<std::size_t>(before[6]) << 21 | static_cast<std::size_t>(before[7]) << 14
                                       | static_cast<std::size_t>(before[8]) << 7 | static_cast<std::size_t>(before[9]));
    std::string const output = ReadWholeFile(Trim(folder, "--gapless --keep-tags --start 4 --end 0.25s", input));
    EXPECT_EQ(output.substr(0, tagBytes), before.substr(0, tagBytes));
    EXPECT_EQ(output.substr(output.size() - 128), before.substr(before.size() - 128));
    Decoded const in = Decode(folder, input);
    Decoded const out = Decode(folder, folder / "tagged (trimmed).mp3");
    // 4 frames of 1152; 0.25 s of 44.1 kHz: 11025.
    EXPECT_TRUE(SameRange(out.Ffmpeg, in.Ffmpeg, 2, 4608, 11025));
    EXPECT_TRUE(SameRange(out.Mpg123, in.Mpg123, 2, 4608, 11025));
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

TEST(PalquinTrimGapless, CutsWhatItCannotMakeFramesForAsFramesAreCountedAndSaysSo)
{
    // Layer II has no reservoir; a free-format stream's frames state no bitrate, so no frame made
    // here could be as long as the stream's. The reference is --exact on the same input.
    struct Case { char const* What; char const* Name; char const* Encoder; char const* Warning; };
    Case const cases[] = {
        { "Layer II", "sweep.mp2", "ffmpeg -c:a mp2 -b:a 192k",
          "Layer I and II frames decode on their own: the stream is cut at whole frames, as when counting frames." },
        { "free format", "free.mp3", "lame --freeformat -b 128",
          "A free-format stream has no frame of its own length to make: the stream is cut at whole frames, as when "
          "counting frames." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = Encode(folder, c.Name, 44100, 2, c.Encoder);
        std::string const exact = ReadWholeFile(Trim(folder, "--exact --start 3 --end 3", input));
        std::string const gapless = ReadWholeFile(Trim(folder, "--gapless --start 3 --end 3", input, c.Warning));
        EXPECT_TRUE(SameBytes(gapless, exact));
        EXPECT_GT(exact.size(), 0u);
    }
}
