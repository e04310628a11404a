// palquin-trim --exact on streams lame encoded, checked by mpg123 and ffprobe.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// The frames of a stream lame wrote, found by a walk simpler than the one under test, which
// lame's streams allow: Layer III only, frame after frame from the end of the ID3v2 tag to the
// ID3v1 tag, with no damage to pass over.
struct LameStream {
    std::vector<std::int64_t> Frames; // positions; the first is lame's info frame
    std::int64_t AudioEnd = 0;
    std::int64_t TagBytes = 0;        // of the leading ID3v2 tag
    int Samples = 0;
    int Rate = 0;
    int Channels = 0;
};

LameStream WalkLameStream(std::string const& stream)
{
    // MPEG-1, then MPEG-2 and 2.5; one table, as GCC 12's -fsanitize=undefined miscompiles a
    // subscript of (condition ? oneArray : another).
    static int const Kilobits[2][16] = { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
                                         { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } };
    static int const Rates[3][3] = { { 11025, 12000, 8000 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    auto const byte = [&](std::size_t at) { return static_cast<unsigned char>(stream[at]); };
    LameStream walked;
    if (stream.starts_with("ID3"))
        walked.TagBytes = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    walked.AudioEnd = static_cast<std::int64_t>(stream.size());
    if (stream.size() >= 128 && stream.compare(stream.size() - 128, 3, "TAG") == 0)
        walked.AudioEnd -= 128;
    std::size_t at = static_cast<std::size_t>(walked.TagBytes);
    while (static_cast<std::int64_t>(at) + 4 <= walked.AudioEnd && byte(at) == 0xFF && (byte(at + 1) & 0xE0) == 0xE0) {
        int const version = (byte(at + 1) >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
        bool const mpeg1 = version == 3;
        int const bitrate = Kilobits[mpeg1 ? 0 : 1][byte(at + 2) >> 4] * 1000;
        if (bitrate == 0 || version == 1 || ((byte(at + 2) >> 2) & 3) == 3)
            break; // no frame lame writes
        walked.Rate = Rates[version == 0 ? 0 : version - 1][(byte(at + 2) >> 2) & 3];
        walked.Samples = mpeg1 ? 1152 : 576;
        walked.Channels = (byte(at + 3) >> 6) == 3 ? 1 : 2;
        walked.Frames.push_back(static_cast<std::int64_t>(at));
        at += static_cast<std::size_t>((mpeg1 ? 144 : 72) * bitrate / walked.Rate + ((byte(at + 2) >> 1) & 1));
    }
    EXPECT_EQ(static_cast<std::int64_t>(at), walked.AudioEnd) << "the reference walk did not reach the end";
    return walked;
}

// A command: the program, the options given as words apart, then the rest.
std::vector<std::string> Command(std::string const& program, std::string const& options, std::vector<std::string> const& rest)
{
    std::vector<std::string> command{ program };
    std::istringstream words(options);
    for (std::string word; words >> word;)
        command.push_back(word);
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

// Makes seconds of a tone at rate with the channels, encoded by lame with its options.
std::string Encode(ScratchFolder const& folder, std::string const& name, int rate, int channels, int seconds,
                   std::string const& lameOptions)
{
    std::string const wave = folder / "tone.wav";
    std::string const stream = folder / name;
    EXPECT_EQ(RunProgram({ "sox", "-q", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), wave, "synth",
                           std::to_string(seconds), "sine", "300-3000" }, folder.Path()).Status, 0);
    EXPECT_EQ(RunProgram(Command("lame", "--quiet " + lameOptions, { wave, stream }), folder.Path()).Status, 0);
    std::filesystem::remove(wave);
    return stream;
}

std::string Trim(ScratchFolder const& folder, std::string const& options, std::string const& input)
{
    ProgramRun const run = RunProgram(Command(PALQUIN_TRIM_PATH, options, { input }), folder.Path());
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, input + ": done\n");
    EXPECT_EQ(run.Err, "");
    return input.substr(0, input.size() - 4) + " (trimmed).mp3";
}

// The samples per channel mpg123 decodes from the stream; it must decode it without a word.
std::int64_t DecodedSamples(ScratchFolder const& folder, std::string const& stream, int channels)
{
    ProgramRun const run = RunProgram({ "mpg123", "-q", "-s", stream }, folder.Path());
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    return static_cast<std::int64_t>(run.Out.size()) / (2 * channels);
}

// The duration ffprobe states, which it takes from the info frame as players do.
double StatedSeconds(ScratchFolder const& folder, std::string const& stream)
{
    ProgramRun const run =
        RunProgram({ "ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", stream }, folder.Path());
    EXPECT_EQ(run.Status, 0);
    return std::stod(run.Out);
}

std::string Bytes(std::string const& stream, std::int64_t begin, std::int64_t end)
{
    return stream.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace

TEST(PalquinTrimExact, CutsRealFramesThatDecodeToTheStatedDuration)
{
    struct Case { char const* What; int Rate; int Channels; std::string Lame; bool InfoFrame; };
    Case const cases[] = {
        { "CBR at 44.1 kHz", 44100, 2, "-b 128", true },
        { "VBR at 44.1 kHz", 44100, 2, "-V 4", true },
        { "VBR at 22.05 kHz, mono", 22050, 1, "-V 5", true },
        { "CBR at 11.025 kHz", 11025, 1, "-b 32", true },
        { "CBR with CRC", 44100, 2, "-p -b 128", true },
        { "VBR with CRC", 44100, 2, "-p -V 2", true },
        { "without an info frame", 44100, 2, "-t -b 128", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = Encode(folder, "tone.mp3", c.Rate, c.Channels, 20, c.Lame);
        std::string const before = ReadWholeFile(input);
        LameStream const in = WalkLameStream(before);
        std::string const output = Trim(folder, "--exact --start 10 --end 20", input);
        std::string const after = ReadWholeFile(output);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));

        // The output: the info frame, rewritten, then the input's audio frames 10 to 20 before the end.
        std::size_t const first = c.InfoFrame ? 1 : 0;
        std::int64_t const infoBytes = c.InfoFrame ? in.Frames[1] - in.Frames[0] : 0;
        std::int64_t const kept = static_cast<std::int64_t>(in.Frames.size() - first) - 30;
        std::int64_t const keptFrom = in.Frames[first + 10];
        std::int64_t const keptTo = in.Frames[in.Frames.size() - 20];
        EXPECT_TRUE(SameBytes(after.substr(static_cast<std::size_t>(infoBytes)), Bytes(before, keptFrom, keptTo)));
        LameStream const out = WalkLameStream(after);
        EXPECT_EQ(static_cast<std::int64_t>(out.Frames.size()), kept + (c.InfoFrame ? 1 : 0));

        std::int64_t const decoded = DecodedSamples(folder, output, in.Channels);
        double const frameSeconds = static_cast<double>(in.Samples) / in.Rate;
        EXPECT_NEAR(StatedSeconds(folder, output), static_cast<double>(decoded) / in.Rate, frameSeconds);
        // Neither the encoder delay nor the padding is left to skip: every kept frame sounds,
        // less what the decoder itself holds back.
        EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(kept * in.Samples), static_cast<double>(in.Samples));
    }
}

TEST(PalquinTrimExact, CutsTheFramesTimesName)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "tone.mp3", 44100, 2, 20, "-b 128");
    std::string const before = ReadWholeFile(input);
    LameStream const in = WalkLameStream(before);
    // Frames of 1152 samples at 44.1 kHz: 2.5 s is 95.7 frames, so 96 begin before it; 1.5 s is
    // 57.4, so the last 58 end within 1.5 s of the end.
    struct Case { char const* Options; std::int64_t Start; std::int64_t End; };
    Case const cases[] = {
        { "--start 2.5s --end 0:01.5", 96, 58 },
        { "--exact --start 0:00:02.5 --end 58", 96, 58 },
        { "--start 1 --end 0.001s", 1, 1 },
        // As many decimals as a text holds: 1.0000000000 s is 38.28 frames, so 39 begin before it.
        { "--start 1.0000000000s --end 1", 39, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Options);
        std::string const after = ReadWholeFile(Trim(folder, c.Options, input));
        std::int64_t const infoBytes = in.Frames[1] - in.Frames[0];
        EXPECT_TRUE(SameBytes(after.substr(static_cast<std::size_t>(infoBytes)),
                              Bytes(before, in.Frames[static_cast<std::size_t>(1 + c.Start)],
                                    in.Frames[in.Frames.size() - static_cast<std::size_t>(c.End)])));
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

TEST(PalquinTrimExact, KeepsTheLastFrameBeforeBytesThatAreNoTag)
{
    ScratchFolder folder;
    std::string const stream = ReadWholeFile(Encode(folder, "tone.mp3", 44100, 2, 5, "-b 128"));
    LameStream const in = WalkLameStream(stream);
    struct Case { char const* What; std::string Junk; };
    Case const cases[] = {
        { "plain junk", std::string(100, 'j') },
        { "an APEv2 footer that states more than the file holds",
          std::string("APETAGEX\xD0\x07\0\0\xFF\xFF\xFF\x7F", 16) + std::string(16, '\0') },
        { "a Lyrics3v2 end whose length does not fit", "LYRICSBEGININD0000200999999LYRICS200" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string const input = folder / "junk.mp3";
        WriteWholeFile(input, stream + c.Junk);
        std::string const after = ReadWholeFile(Trim(folder, "--exact --start 1 --end 0", input));
        // The rewritten info frame, then every audio frame from the second to the last, no junk.
        std::int64_t const infoBytes = in.Frames[1] - in.Frames[0];
        EXPECT_TRUE(SameBytes(after.substr(static_cast<std::size_t>(infoBytes)), Bytes(stream, in.Frames[2], in.AudioEnd)));
    }
}

TEST(PalquinTrimExact, CutsFreeFormatStreams)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "free.mp3", 44100, 2, 20, "--freeformat -b 128");
    std::string const before = ReadWholeFile(input);
    // lame's free-format frames at 128 kbit/s and 44.1 kHz, its info frame first: 417 bytes, 418
    // where the padding bit is set, one after another to the end. A walk simpler than the one under
    // test, which knows the length beforehand.
    std::vector<std::int64_t> frames;
    std::size_t at = 0;
    for (; at + 4 <= before.size(); at += 417 + ((static_cast<unsigned char>(before[at + 2]) >> 1) & 1)) {
        ASSERT_EQ(before.compare(at, 2, "\xFF\xFB"), 0) << at;
        ASSERT_EQ(static_cast<unsigned char>(before[at + 2]) >> 4, 0) << "no free-format header at " << at;
        frames.push_back(static_cast<std::int64_t>(at));
    }
    ASSERT_EQ(at, before.size());
    std::string const output = Trim(folder, "--exact --start 10 --end 20", input);
    std::string const after = ReadWholeFile(output);
    std::int64_t const infoBytes = frames[1] - frames[0];
    EXPECT_TRUE(SameBytes(after.substr(static_cast<std::size_t>(infoBytes)), Bytes(before, frames[11], frames[frames.size() - 20])));
    // mpg123 finds the frames by their distance too, and decodes all that are kept.
    std::int64_t const kept = static_cast<std::int64_t>(frames.size()) - 1 - 30;
    EXPECT_NEAR(static_cast<double>(DecodedSamples(folder, output, 2)), static_cast<double>(kept * 1152), 1152.0);
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

namespace {

// The samples per channel ffprobe decodes from the stream, in two-channel frames and in one-channel ones.
std::pair<std::int64_t, std::int64_t> DecodedByChannels(ScratchFolder const& folder, std::string const& stream)
{
    ProgramRun const run = RunProgram({ "ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                        "frame=nb_samples,channels", "-of", "csv=p=0", stream }, folder.Path());
    EXPECT_EQ(run.Status, 0);
    std::pair<std::int64_t, std::int64_t> samples{ 0, 0 };
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) {
        std::size_t const comma = line.find(',');
        std::int64_t const count = std::stoll(line.substr(0, comma));
        (line.substr(comma + 1) == "2" ? samples.first : samples.second) += count;
    }
    return samples;
}

// The bytes mpg123 decodes from the stream, its first `skip` frames skipped and at most `count` frames decoded.
std::int64_t DecodedBytes(ScratchFolder const& folder, std::string const& stream, int skip, int count)
{
    std::vector<std::string> command{ "mpg123", "-q", "-s", "-k", std::to_string(skip) };
    if (count > 0)
        command.insert(command.end(), { "-n", std::to_string(count) });
    command.push_back(stream);
    ProgramRun const run = RunProgram(command, folder.Path());
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    return static_cast<std::int64_t>(run.Out.size());
}

} // namespace

TEST(PalquinTrimExact, CutsJoinedStreamsByEachFramesOwnRate)
{
    // Two of lame's streams put one after the other. The first, 5 s at 44.1 kHz, stereo, VBR: its
    // info frame (delay 576, padding 1260: 193 * 1152 = 576 + 220500 + 1260 samples), then 193
    // frames of 1152 samples. The second, 5 s at 8 kHz, mono, 8 kbit/s: 72 frames of MPEG-2.5 of
    // 576 samples, 72 bytes each, too short for an info frame, so lame writes none.
    ScratchFolder folder;
    std::string const first = ReadWholeFile(Encode(folder, "first.mp3", 44100, 2, 5, "-V 2"));
    std::string const second = ReadWholeFile(Encode(folder, "second.mp3", 8000, 1, 5, "-b 8 --resample 8"));
    ASSERT_EQ(WalkLameStream(first).Frames.size(), 194u);
    ASSERT_EQ(first.compare(36, 4, "Xing"), 0);
    ASSERT_EQ(first.compare(156, 4, "LAME"), 0);
    ASSERT_EQ(first.substr(177, 3), std::string("\x24\x04\xEC", 3)); // 576 and 1260 in 12 bits each
    LameStream const alone = WalkLameStream(second);
    ASSERT_EQ(alone.Frames.size(), 72u);
    ASSERT_EQ(alone.Rate, 8000);
    ASSERT_EQ(second.size(), 72u * 72u);
    std::string const input = folder / "joined.mp3";
    WriteWholeFile(input, first + second);
    std::string const before = ReadWholeFile(input);
    LameStream const in = WalkLameStream(before);
    ASSERT_EQ(in.Frames.size(), 266u); // the info frame, 193 frames of the first stream, 72 of the second

    std::string const leftOut = "The kept frames change sampling rate, MPEG version or layer: the info frame is left out, and "
                                "with it the duration, delay and padding it states.";
    std::string const joined = "The stream changes sampling rate, MPEG version or layer: it is cut at whole frames, as when "
                               "counting frames.";
    struct Case {
        char const* What;
        std::string Options;
        std::size_t From; // the first and the past-the-last frame kept, indexes into in.Frames
        std::size_t To;
        bool InfoFrame;   // the first stream's, rewritten, in front
        std::string Kept; // the dry run's figures, in its JSON line
        std::vector<std::string> Warnings;
        std::int64_t Stereo; // the samples ffprobe and mpg123 decode of each stream
        std::int64_t Mono;
    };
    Case const cases[] = {
        // 183 * 1152 / 44100 + 62 * 576 / 8000 = 4.780408 + 4.464 s, every kept sample decoded: no
        // info frame tells decoders to skip any.
        { "both streams", "--exact --start 10 --end 10", 11, 256, false, "\"frames\":245,\"seconds\":9.244408}", { leftOut },
          183 * 1152, 62 * 576 },
        { "the second stream alone", "--exact --start 193 --end 10", 194, 256, false, "\"frames\":62,\"seconds\":4.464000}", {},
          0, 62 * 576 },
        // The first stream's last frame is kept, and with it its padding: (183 * 1152 - 1260) / 44100 s.
        { "the first stream alone, to its end", "--exact --start 10 --end 72", 11, 194, true,
          "\"frames\":183,\"seconds\":4.751837}", {}, 183 * 1152 - 1260, 0 },
        // Decoders skip their own delay of 529 samples after an info frame, and give it back
        // only out of the padding, here none.
        { "the first stream short of its end", "--exact --start 10 --end 100", 11, 166, true,
          "\"frames\":155,\"seconds\":4.048980}", {}, 155 * 1152 - 529, 0 },
        // Samples counted in frames of the first one's shape would miss the join wherever it lies:
        // inside the kept frames, before the start cut, past the end cut.
        { "both streams without --exact", "--gapless --start 10 --end 10", 11, 256, false,
          "\"frames\":245,\"seconds\":9.244408}", { joined, leftOut }, 183 * 1152, 62 * 576 },
        { "the join cut from the start without --exact", "--gapless --start 200 --end 10", 201, 256, false,
          "\"frames\":55,\"seconds\":3.960000}", { joined }, 0, 55 * 576 },
        { "the join cut from the end without --exact", "--gapless --start 10 --end 100", 11, 166, true,
          "\"frames\":155,\"seconds\":4.048980}", { joined }, 155 * 1152 - 529, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ProgramRun const dry = RunProgram(Command(PALQUIN_TRIM_PATH, "--dry-run --json " + c.Options, { input }), folder.Path());
        EXPECT_EQ(dry.Status, 0);
        EXPECT_NE(dry.Out.find(c.Kept), std::string::npos) << dry.Out;
        std::string warnings;
        for (std::string const& warning : c.Warnings)
            warnings += (warnings.empty() ? "\"" : ",\"") + warning + "\"";
        EXPECT_NE(dry.Out.find("\"warnings\":[" + warnings + "]"), std::string::npos) << dry.Out;

        ProgramRun const run = RunProgram(Command(PALQUIN_TRIM_PATH, c.Options, { input }), folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, input + ": done\n");
        std::string said;
        for (std::string const& warning : c.Warnings)
            said += input + ": warning: " + warning + "\n";
        EXPECT_EQ(run.Err, said);
        std::string const output = folder / "joined (trimmed).mp3";
        std::string const after = ReadWholeFile(output);
        std::size_t const infoBytes = c.InfoFrame ? static_cast<std::size_t>(in.Frames[1]) : 0;
        EXPECT_EQ(after.compare(0, infoBytes, first, 0, infoBytes) != 0, c.InfoFrame); // rewritten, not copied
        EXPECT_TRUE(SameBytes(after.substr(infoBytes), Bytes(before, in.Frames[c.From], in.Frames[c.To])));

        EXPECT_EQ(DecodedByChannels(folder, output), std::make_pair(c.Stereo, c.Mono));
        // mpg123 goes on across the change of stream, and decodes the first stream's frames to two
        // channels of 16 bits, the second's to one.
        int const firstFrames = c.From < 194 ? static_cast<int>(std::min<std::size_t>(c.To, 194) - c.From) : 0;
        EXPECT_EQ(firstFrames > 0 ? DecodedBytes(folder, output, 0, firstFrames) : 0, c.Stereo * 4);
        EXPECT_EQ(DecodedBytes(folder, output, firstFrames, 0), c.Mono * 2);
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

TEST(PalquinTrimExact, KeepsTheTagsByteForByteWhenAsked)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "tagged.mp3", 44100, 2, 10, "-V 4 --add-id3v2 --tt Title --ta Artist");
    std::string const before = ReadWholeFile(input);
    LameStream const in = WalkLameStream(before);
    ASSERT_GT(in.TagBytes, 0);
    ASSERT_EQ(in.AudioEnd + 128, static_cast<std::int64_t>(before.size()));
    std::string const id3v2 = Bytes(before, 0, in.TagBytes);
    std::string const id3v1 = Bytes(before, in.AudioEnd, static_cast<std::int64_t>(before.size()));

    std::string const kept = ReadWholeFile(Trim(folder, "--exact --keep-tags --start 5 --end 5", input));
    EXPECT_TRUE(kept.starts_with(id3v2));
    EXPECT_TRUE(kept.ends_with(id3v1));
    EXPECT_EQ(WalkLameStream(kept).Frames.size(), in.Frames.size() - 10);
    EXPECT_NE(DecodedSamples(folder, folder / "tagged (trimmed).mp3", 2), 0);

    std::string const dropped = ReadWholeFile(Trim(folder, "--exact --start 5 --end 5", input));
    EXPECT_TRUE(SameBytes(dropped, kept.substr(id3v2.size(), kept.size() - id3v2.size() - 128)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

TEST(PalquinTrimExact, RefusesBadTimesBeforeWritingAnything)
{
    ScratchFolder folder;
    std::string const input = Encode(folder, "tone.mp3", 44100, 2, 2, "-b 128");
    std::string const before = ReadWholeFile(input);
    for (std::string const option : { "--start", "--end" }) {
        for (std::string const time : { "1:xx", "-3s", "1:75", "s" }) {
            SCOPED_TRACE(option + " " + time);
            ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, option, time, input }, folder.Path());
            EXPECT_EQ(run.Status, 2);
            EXPECT_EQ(run.Out, "");
            EXPECT_EQ(run.Err,
                      "palquin-trim: " + option + " " + time + " is not a time (90s, 2.5s, 1:30, 1:02:03.5)\n"
                      "usage: palquin-trim [--start TEXT] [--end TEXT] FILE...\n");
            auto const entries = std::filesystem::directory_iterator(folder.Path());
            EXPECT_EQ(std::distance(begin(entries), end(entries)), 1); // the input alone
        }
    }
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

namespace {

// The markers a scan reading whole blocks from the start sees: FF FB and a byte but FF, at a
// block offset of 65533 or less. A test at every offset, simpler than the scan's search.
std::int64_t ForwardScanMarkers(std::string const& stream)
{
    std::int64_t markers = 0;
    for (std::size_t at = 0; at + 2 < stream.size(); ++at) {
        if (stream[at] == '\xFF' && stream[at + 1] == '\xFB' && stream[at + 2] != '\xFF' && at % 65536 <= 65533)
            ++markers;
    }
    return markers;
}

// The text after "NAME: label: " on the line that has it.
std::string Fact(std::string const& out, std::string const& name, std::string const& label)
{
    std::string const start = name + ": " + label + ": ";
    std::size_t const at = out.find(start);
    if (at == std::string::npos)
        return "(no " + label + ")";
    std::size_t const from = at + start.size();
    return out.substr(from, out.find('\n', from) - from);
}

} // namespace

TEST(PalquinTrimInfo, TellsTheFactsOfEncodedStreamsAsDecodersFindThem)
{
    struct Case { char const* What; int Rate; int Channels; std::string Lame; std::string Stream; std::string InfoFrame; };
    Case const cases[] = {
        { "CBR with tags", 44100, 2, "-b 128 --add-id3v2 --tt Title", "MPEG-1 Layer III, 44.1 kHz, joint stereo, 128 kbit/s",
          "Info by LAME3.100: " },
        { "VBR at 22.05 kHz, mono", 22050, 1, "-V 5", "MPEG-2 Layer III, 22.05 kHz, mono, VBR, ", "Xing by LAME3.100: " },
        { "CBR with CRC", 44100, 2, "-p -b 160", "MPEG-1 Layer III, 44.1 kHz, joint stereo, 160 kbit/s", "Info by LAME3.100: " },
        { "without an info frame", 32000, 2, "-t -b 96", "MPEG-1 Layer III, 32 kHz, joint stereo, 96 kbit/s", "none" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = Encode(folder, "tone.mp3", c.Rate, c.Channels, 20, c.Lame);
        std::string const stream = ReadWholeFile(input);
        LameStream const in = WalkLameStream(stream);
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--info", input }, folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Err, "");
        EXPECT_TRUE(run.Out.ends_with(input + ": done\n"));
        EXPECT_TRUE(Fact(run.Out, input, "stream").starts_with(c.Stream)) << Fact(run.Out, input, "stream");
        std::size_t const audioFrames = in.Frames.size() - (c.InfoFrame == "none" ? 0 : 1);
        EXPECT_TRUE(Fact(run.Out, input, "frames").starts_with(std::to_string(audioFrames) + " (")) << Fact(run.Out, input, "frames");
        // mpg123 plays what players play: without the LAME tag's delay and padding.
        std::string const samples = " as players show it (" + std::to_string(DecodedSamples(folder, input, in.Channels)) + " samples)";
        EXPECT_TRUE(Fact(run.Out, input, "duration").ends_with(samples)) << Fact(run.Out, input, "duration");
        EXPECT_TRUE(Fact(run.Out, input, "info frame").starts_with(c.InfoFrame)) << Fact(run.Out, input, "info frame");
        std::string const tags = in.TagBytes > 0 ? "ID3v2." + std::to_string(stream[3]) + " (" + std::to_string(in.TagBytes) +
                                                       " bytes), ID3v1 (128 bytes)"
                                                 : "none";
        EXPECT_EQ(Fact(run.Out, input, "tags"), tags);
        EXPECT_EQ(Fact(run.Out, input, "markers"),
                  std::to_string(ForwardScanMarkers(stream)) + ", against " + std::to_string(audioFrames) + " frames");
    }
}
