#include "engine/StreamFacts.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064;     // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo: 417 bytes
constexpr std::uint32_t Layer3At160 = 0xFFFBA064; // the same at 160 kbit/s: 522 bytes
constexpr std::uint32_t Mpeg2Mono = 0xFFF380C4;  // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz, mono: 208 bytes

// Gives 2 * pairs frames that differ in bitrate but not in sample rate. Fifty pairs make 100
// frames and 50 * 417 + 50 * 522 = 46950 bytes.
std::string Alternating(int pairs)
{
    std::string frames;
    for (int i = 0; i < pairs; ++i)
        frames += Frame(Layer3, 417) + Frame(Layer3At160, 522);
    return frames;
}

} // namespace

TEST(ReadStreamFacts, ReadsWhatPlayersAndBothCountsSee)
{
    std::string const id3v2 = Id3v2Tag(300, false);
    std::string const trailing = ApeTag(true) + Lyrics3Tag() + Id3v1Tag();
    struct Case {
        char const* What;
        std::string Content;
        std::optional<MpegVersion> Version; // no audio frames without one
        std::int32_t SampleRate;
        ChannelMode Channels;
        std::int64_t Frames;
        std::int64_t FrameBytes;
        std::int64_t OtherBytes;
        bool VariableBitrate;
        std::int64_t AverageBitrate;
        std::int64_t PlayedSamples;
        std::string InfoTag;
        std::int64_t Markers;
    };
    // The average bitrate comes from the bytes the frames really take: 417 * 8 * 44100 / 1152
    // gives 127706 and not 128000, as each length has lost its fraction. For the alternating
    // stream, 46950 * 8 * 44100 / 115200 gives 143784. The info frame counts as a marker, 101
    // against 100, but neither as an audio frame nor in FrameBytes. Tags are not in OtherBytes
    // either: the damaged stream has 1000 there, its zeros alone.
    Case const cases[] = {
        // The info frame states 1000 frames, as a stream cut by a careless tool would: players go by
        // it, less the LAME tag's delay of 576 and padding of 1000. Every header is a marker.
        { "an encoder's stream between tags", id3v2 + XingFrame("Info") + Frames(Layer3, 417, 100) + Id3v1Tag(),
          MpegVersion::Mpeg1, 44100, ChannelMode::JointStereo, 100, 41700, 0, false, 127706, 1000 * 1152 - 576 - 1000, "Info", 101 },
        { "a variable bitrate", Alternating(50), MpegVersion::Mpeg1, 44100, ChannelMode::JointStereo, 100, 50 * 417 + 50 * 522, 0,
          true, 143784, 100 * 1152, "", 100 },
        // The 50th frame is followed by no header, but goes on from the 49th: by the walk's rule,
        // as --exact keeps it, it is a frame. Its headers, FF F3, are no markers.
        { "damage in a stream of another version", Frames(Mpeg2Mono, 208, 50) + std::string(1000, '\0') + Frames(Mpeg2Mono, 208, 50)
          + trailing, MpegVersion::Mpeg2, 22050, ChannelMode::Mono, 100, 100 * 208, 1000, false, 63700, 100 * 576, "", 0 },
        { "no frames at all", "Not a stream\n", std::nullopt, 0, ChannelMode::Stereo, 0, 0, 13, false, 0, 0, "", 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Content);
        StreamFacts facts;
        int failure = -1;
        ASSERT_EQ(ReadStreamFacts(folder / "clip.mp3", facts, failure), FactsOutcome::FactsRead);
        EXPECT_EQ(facts.Size, static_cast<std::int64_t>(c.Content.size()));
        // Both sides must agree on whether there is a first frame before it is dereferenced below.
        ASSERT_EQ(facts.First.has_value(), c.Version.has_value());
        if (c.Version) {
            EXPECT_EQ(facts.First->Version, *c.Version);
            EXPECT_EQ(facts.First->SampleRate, c.SampleRate);
        }
        EXPECT_EQ(facts.Channels, c.Channels);
        EXPECT_EQ(facts.Frames, c.Frames);
        EXPECT_EQ(facts.FrameBytes, c.FrameBytes);
        EXPECT_EQ(facts.OtherBytes, c.OtherBytes);
        EXPECT_EQ(facts.VariableBitrate, c.VariableBitrate);
        EXPECT_EQ(facts.AverageBitrate(), c.AverageBitrate);
        EXPECT_EQ(facts.PlayedSamples, c.PlayedSamples);
        EXPECT_EQ(facts.InfoTagName, c.InfoTag);
        // The encoder's name is read from the info frame, so a stream without one has an empty
        // name.
        EXPECT_EQ(facts.Encoder, c.InfoTag.empty() ? "" : "LAME3.100");
        EXPECT_EQ(facts.Markers, c.Markers);
    }
}

TEST(ReadStreamFacts, TellsWhereStreamsWereJoined)
{
    // 100 frames of MPEG-1 Layer III at 44.1 kHz behind an info frame that states 1000, then 100
    // of MPEG-2.5 Layer III at 8 kHz (FF E3 48 C0: 32 kbit/s, mono, 288 bytes), as two files put
    // one after the other: 100 * 1152 / 44100 + 100 * 576 / 8000 = 9.8122449 s, which no count of
    // frames of one shape states. 564000 bits in that time are 57479 bit/s.
    struct Case { char const* What; std::string Content; std::optional<std::int32_t> JoinedRate; std::int64_t JoinedAfter;
                  std::int64_t PlayedSamples; double Seconds; std::int64_t AverageBitrate; };
    Case const cases[] = {
        { "another sampling rate and version", XingFrame() + Frames(Layer3, 417, 100) + Frames(0xFFE348C0, 288, 100), 8000, 100,
          -1, 9.8122449, 57479 },
        // Mono frames of the same stream have its shape: the info frame's count goes on describing them.
        { "only another channel mode", XingFrame() + Frames(Layer3, 417, 100) + Frames(0xFFFB90C4, 417, 100), std::nullopt, 0,
          1000 * 1152 - 576 - 1000, 1150424.0 / 44100, 127706 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "joined.mp3", c.Content);
        StreamFacts facts;
        int failure = -1;
        ASSERT_EQ(ReadStreamFacts(folder / "joined.mp3", facts, failure), FactsOutcome::FactsRead);
        ASSERT_TRUE(facts.First.has_value());
        EXPECT_EQ(facts.First->SampleRate, 44100);
        EXPECT_EQ(facts.Frames, 200);
        ASSERT_EQ(facts.Joined.has_value(), c.JoinedRate.has_value());
        if (c.JoinedRate) {
            EXPECT_EQ(facts.Joined->SampleRate, *c.JoinedRate);
            EXPECT_EQ(facts.Joined->Version, MpegVersion::Mpeg25);
            EXPECT_EQ(facts.JoinedAfter, c.JoinedAfter);
        }
        EXPECT_EQ(facts.PlayedSamples, c.PlayedSamples);
        EXPECT_NEAR(facts.Seconds(), c.Seconds, 1e-7);
        EXPECT_EQ(facts.AverageBitrate(), c.AverageBitrate);
    }
}

// Two ID3v2 tags in a row and three different tags at the end have to be found, each starting
// where the one before it ends.
TEST(ReadStreamFacts, ListsTheTagsInFileOrder)
{
    std::string const frames = Frames(Layer3, 417, 10);
    std::string const ape = ApeTag(true);
    std::string const lyrics = Lyrics3Tag();
    std::string const content = Id3v2Tag(300, false) + Id3v2Tag(50, true) + frames + ape + lyrics + Id3v1Tag();
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", content);
    StreamFacts facts;
    int failure = 0;
    ASSERT_EQ(ReadStreamFacts(folder / "clip.mp3", facts, failure), FactsOutcome::FactsRead);
    auto const size = static_cast<std::int64_t>(content.size());
    // The leading tags take 300 + 50 bytes and the ten frames 4170, so the APE tag starts at 4520.
    // The later positions build on this one.
    auto const apeAt = 350 + static_cast<std::int64_t>(frames.size());
    auto const lyricsAt = apeAt + static_cast<std::int64_t>(ape.size());
    struct Expected { TagKind Kind; std::int64_t Position; std::int64_t Length; std::int32_t Version; };
    Expected const expected[] = {
        { TagKind::Id3v2, 0, 300, 4 },
        { TagKind::Id3v2, 300, 50, 4 },
        { TagKind::Ape, apeAt, static_cast<std::int64_t>(ape.size()), 2000 },
        { TagKind::Lyrics3v2, lyricsAt, static_cast<std::int64_t>(lyrics.size()), 0 },
        { TagKind::Id3v1, size - 128, 128, 0 },
    };
    ASSERT_EQ(facts.Tags.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(testing::Message() << "tag " << i);
        EXPECT_EQ(facts.Tags[i].Kind, expected[i].Kind);
        EXPECT_EQ(facts.Tags[i].Position, expected[i].Position);
        EXPECT_EQ(facts.Tags[i].Length, expected[i].Length);
        EXPECT_EQ(facts.Tags[i].Version, expected[i].Version);
    }
    // The audio is what lies between the two groups of tags: it begins after the second ID3v2 tag
    // and ends where the APE tag starts.
    EXPECT_EQ(facts.Audio.AudioBegin, 350);
    EXPECT_EQ(facts.Audio.AudioEnd, apeAt);
    EXPECT_EQ(facts.Frames, 10);
}

TEST(ReadStreamFacts, CountsTheMarkersTheForwardScanSees)
{
    // Markers FF FB 00 at each position; the one at 65534 straddles the end of the first block,
    // and a scan reading whole blocks never sees it.
    struct Case { char const* What; std::int64_t Size; std::initializer_list<std::int64_t> Markers; std::int64_t Seen; };
    // A marker takes three bytes. At 65533 it ends on 65535, the last byte of the first block, and
    // is seen; at 131070 it ends on 131072, the first byte of the third block, and is not. At
    // 69997 it takes the last three bytes of a file whose second block holds only 4464.
    Case const cases[] = {
        { "one in each block", 200000, { 100, 65536, 131072 }, 3 },
        { "at the last offset a block shows, and across the end of the next", 200000, { 65533, 131070 }, 1 },
        { "in the last bytes of a file of part of a block", 70000, { 69997 }, 1 },
        { "a file shorter than a block", 1000, { 0, 500 }, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteInput(folder, c.Size, c.Markers);
        StreamFacts facts;
        int failure = 0;
        ASSERT_EQ(ReadStreamFacts(input, facts, failure), FactsOutcome::FactsRead);
        EXPECT_EQ(facts.Markers, c.Seen);
    }
    // FF FB as the very last two bytes: no third byte, no marker.
    ScratchFolder folder;
    WriteWholeFile(folder / "ends.mp3", std::string(1000, '\0') + "\xFF\xFB");
    StreamFacts facts;
    int failure = 0;
    ASSERT_EQ(ReadStreamFacts(folder / "ends.mp3", facts, failure), FactsOutcome::FactsRead);
    EXPECT_EQ(facts.Markers, 0);
}

TEST(ReadStreamFacts, TellsWhyAFileCannotBeRead)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "folder.mp3");
    WriteWholeFile(folder / "clip.mp3", Frames(Layer3, 417, 100));
    std::stop_source stopped;
    stopped.request_stop();
    struct Case { char const* What; std::string Name; std::stop_token Stop; int Error; };
    // A folder can be opened for reading on Linux, and it is the read that fails with EISDIR. The
    // stop case uses a readable stream, so ECANCELED can come only from the token, which was
    // stopped before the call. The empty tokens never ask for a stop.
    Case const cases[] = {
        { "a missing file", folder / "missing.mp3", {}, ENOENT },
        { "a folder", folder / "folder.mp3", {}, EISDIR },
        { "a stop", folder / "clip.mp3", stopped.get_token(), ECANCELED },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        StreamFacts facts;
        int failure = 0;
        EXPECT_EQ(ReadStreamFacts(c.Name, facts, failure, c.Stop), FactsOutcome::InputUnreadable);
        EXPECT_EQ(failure, c.Error);
        // The error is handed over through failure, and none may be left behind for the next
        // caller of TakeIoError.
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}

TEST(FindCutsInside, TellsWhichCutSplitsAFrameOrATag)
{
    // A 300-byte ID3v2 tag, the info frame at 300, ten frames of 417 bytes from 717 to 4887, and an
    // ID3v1 tag from 4887 to 5015.
    std::string const content = Id3v2Tag(300, false) + XingFrame("Info") + Frames(Layer3, 417, 10) + Id3v1Tag();
    // Ten MPEG-2 frames of 208 bytes, 100 bytes that are no frame, ten more: 2080 to 2180 is between.
    std::string const damaged = Frames(Mpeg2Mono, 208, 10) + std::string(100, '\0') + Frames(Mpeg2Mono, 208, 10);
    struct Case {
        char const* What;
        // Content refers to the two strings above, which therefore have to outlive the table.
        std::string const& Content;
        std::int64_t StartCut, EndCut;
        bool Start, End;
    };
    // A cut on a boundary splits nothing, and the end of the file at 5015 counts as one. One byte
    // further is inside: 718 is just past the start of the first frame, and 4886 is the last byte
    // of the last one. In the damaged stream 2100 lies among the zeros and splits nothing, while
    // 2180 + 208 * 9 + 1 is one byte into the last frame. Crossed cuts are judged one by one: 4000
    // and 1000 each fall inside a frame.
    Case const cases[] = {
        { "the whole file", content, 0, 5015, false, false },
        { "the audio's edges", content, 300, 4887, false, false },
        { "frame starts", content, 717 + 417, 717 + 417 * 9, false, false },
        { "inside the first and the last frame", content, 718, 4886, true, true },
        { "inside the info frame", content, 301, 4887, true, false },
        { "inside both tags", content, 150, 4900, true, true },
        { "crossed, each inside a frame", content, 4000, 1000, true, true },
        { "in bytes between frames", damaged, 2100, 2180 + 208 * 9 + 1, false, true },
        { "inside an MPEG-2 frame", damaged, 208 * 3 + 5, 2180, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Content);
        // Both start as true, so that an expected false shows that the call wrote it.
        CutsInside inside{ true, true };
        int failure = -1;
        ASSERT_EQ(FindCutsInside(folder / "clip.mp3", c.StartCut, c.EndCut, inside, failure), FactsOutcome::FactsRead);
        EXPECT_EQ(inside.Start, c.Start);
        EXPECT_EQ(inside.End, c.End);
    }
}

TEST(FindCutsInside, TellsWhyAFileCannotBeWalked)
{
    ScratchFolder folder;
    CutsInside inside;
    int failure = 0;
    EXPECT_EQ(FindCutsInside(folder / "gone.mp3", 0, 1, inside, failure), FactsOutcome::InputUnreadable);
    EXPECT_EQ(failure, ENOENT);
    WriteWholeFile(folder / "clip.mp3", Frames(Layer3, 417, 10));
    std::stop_source stop;
    stop.request_stop();
    // The same file can be walked without the stop, so the failure comes from the token. ECANCELED
    // also has to replace the ENOENT still held from the call before.
    EXPECT_EQ(FindCutsInside(folder / "clip.mp3", 0, 1000, inside, failure, stop.get_token()), FactsOutcome::InputUnreadable);
    EXPECT_EQ(failure, ECANCELED);
}
