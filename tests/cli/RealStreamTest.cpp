// palquin-trim as a user runs it, on a stream encoded by lame and checked by mpg123.
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The positions of the frames of an MPEG-1 Layer III stream, walking header to header.
std::vector<std::int64_t> FramePositions(std::string const& stream)
{
    static int const KilobitsPerSecond[16] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static int const SampleRates[4] = { 44100, 48000, 32000, 0 };
    std::vector<std::int64_t> positions;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[at + i]); };
        if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA)
            break;
        int const bitrate = KilobitsPerSecond[byte(2) >> 4] * 1000;
        int const rate = SampleRates[(byte(2) >> 2) & 3];
        if (bitrate == 0 || rate == 0)
            break;
        positions.push_back(static_cast<std::int64_t>(at));
        at += static_cast<std::size_t>(144 * bitrate / rate + ((byte(2) >> 1) & 1));
    }
    return positions;
}

// Every FF FB pair followed by a byte other than FF, frame header or not.
std::vector<std::int64_t> MarkerPositions(std::string const& stream)
{
    std::vector<std::int64_t> positions;
    for (std::size_t at = 0; at + 2 < stream.size(); ++at) {
        if (stream[at] == '\xFF' && stream[at + 1] == '\xFB' && stream[at + 2] != '\xFF')
            positions.push_back(static_cast<std::int64_t>(at));
    }
    return positions;
}

std::int32_t MarkersBefore(std::vector<std::int64_t> const& markers, std::int64_t position)
{
    return static_cast<std::int32_t>(std::lower_bound(markers.begin(), markers.end(), position) - markers.begin());
}

} // namespace

TEST(PalquinTrim, TrimsAnEncodedStreamIntoWholeDecodableFrames)
{
    ScratchFolder folder;
    std::string const wave = folder / "tone.wav";
    std::string const input = folder / "tone.mp3";
    ASSERT_EQ(Shell("sox -q -n -r 44100 -c 2 " + Quoted(wave) + " synth 20 sine 440"), 0);
    ASSERT_EQ(Shell("lame --quiet -b 128 " + Quoted(wave) + " " + Quoted(input)), 0);
    std::string const before = ReadWholeFile(input);
    std::vector<std::int64_t> const frames = FramePositions(before);
    ASSERT_GT(frames.size(), 700u);

    // Audio data holds FF FB pairs too, and the trim counts every one of them. To cut at real
    // frames, count the markers ahead of frame 25 and those from the 31st-last frame on, less one.
    std::vector<std::int64_t> const markers = MarkerPositions(before);
    std::int64_t const startCut = frames[25];
    std::int64_t const endCut = frames[frames.size() - 31];
    std::int32_t const startCount = MarkersBefore(markers, startCut);
    std::int32_t const endCount = static_cast<std::int32_t>(markers.size()) - MarkersBefore(markers, endCut) - 1;
    // Neither scan may reach a marker it cannot see at a block's edge, or the counts would drift.
    for (std::int64_t marker : markers) {
        std::int64_t const forward = marker % 65536;
        std::int64_t const backward = (static_cast<std::int64_t>(before.size()) - marker) % 65536;
        if (marker <= startCut) {
            ASSERT_LT(forward, 65534) << "marker at " << marker;
        }
        if (marker >= endCut) {
            ASSERT_TRUE(backward != 0 && backward != 1 && backward != 2) << "marker at " << marker;
        }
    }

    std::string const counts = " --start " + std::to_string(startCount) + " --end " + std::to_string(endCount) + " ";
    ASSERT_EQ(Shell(std::string(PALQUIN_TRIM_PATH) + counts + Quoted(input) + " > " + Quoted(folder / "stdout")), 0);
    EXPECT_EQ(ReadWholeFile(folder / "stdout"), input + ": done\n");
    std::string const output = folder / "tone (trimmed).mp3";
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(static_cast<std::size_t>(startCut),
                                                               static_cast<std::size_t>(endCut - startCut))));
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));

    // Every frame decodes: 1152 samples of two 16-bit channels each.
    ASSERT_EQ(Shell("mpg123 -q --no-gapless -s " + Quoted(output) + " > " + Quoted(folder / "pcm") + " 2> " +
                    Quoted(folder / "mpg123 errors")), 0);
    EXPECT_EQ(ReadWholeFile(folder / "pcm").size(), (frames.size() - 25 - 31) * 1152 * 4);
    EXPECT_EQ(ReadWholeFile(folder / "mpg123 errors"), "");
}

TEST(PalquinTrim, TrimsTheSampleOfTheDemo)
{
    ScratchFolder folder;
    std::string const input = folder / "sample.mp3";
    ASSERT_EQ(Shell(std::string(MAKE_SAMPLE_STREAM_PATH) + " " + Quoted(input) + " 1000 > /dev/null"), 0);
    std::string const before = ReadWholeFile(input);
    ASSERT_EQ(Shell(std::string(PALQUIN_TRIM_PATH) + " --start 10 --end 20 " + Quoted(input) + " > /dev/null"), 0);
    std::string const output = folder / "sample (trimmed).mp3";
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(10 * 417, (1000 - 10 - 21) * 417)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
    ASSERT_EQ(Shell("mpg123 -q -s " + Quoted(output) + " > " + Quoted(folder / "pcm") + " 2> /dev/null"), 0);
    EXPECT_EQ(ReadWholeFile(folder / "pcm").size(), (1000u - 10 - 21) * 1152 * 4);
}
