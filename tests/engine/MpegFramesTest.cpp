/*
 * Checks the reading of single MPEG frame headers and the walk over a whole stream of frames. The
 * header tests hand four bytes to ReadFrameHeader and compare the fields it returns. The walk
 * tests build a stream in memory, write it to a scratch file and hold two ways of walking against
 * each other: WalkRecord::Run is the reference for PassingWalk, which is shown the bytes in
 * pieces, and FrameWalker::NextFrame, called frame by frame, is the reference for WalkRecord::Run.
 * A walker keeps the free-format knowledge it has gained, so the order of calls matters where one
 * walker serves two walks.
 */
#include "engine/MpegFrames.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

// Splits a header most significant byte first, so that a literal in the tables reads as the bytes
// lie in a file: 0xFFFB9064 gives FF FB 90 64.
std::array<unsigned char, 4> Bytes(std::uint32_t header)
{
    // The casts keep the low eight bits of each shift: 0xFFFB9064 >> 16 is 0xFFFB, stored as FB.
    // Without them the braces would refuse the narrowing.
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
        // The array is a temporary that is gone after this statement, so the checks below may use
        // the returned fields but not the bytes.
        std::optional<FrameHeader> const header = ReadFrameHeader(Bytes(c.Header).data());
        // Ends the test on a refused header, since the lines below dereference the optional.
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
    // Each entry is the good header 0xFFFB9064 with one field spoiled, so a refusal can be put
    // down to that field. The free-format entry is refused because no stream length is passed; the
    // next test passes one and the same header is read.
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
        // Zero is what a free-format header gives as its bitrate, so code that divides by the
        // bitrate has to look at FreeFormat first.
        EXPECT_EQ(header->Bitrate, 0);
        EXPECT_EQ(header->Length, c.Length);
    }
    // A header that states its bitrate keeps the length it states.
    EXPECT_EQ(ReadFrameHeader(Bytes(0xFFFB9064).data(), 1000)->Length, 417);
    EXPECT_FALSE(ReadFrameHeader(Bytes(0xFFFB9064).data())->FreeFormat);
}

// The reference walks a stream once, then a fresh PassingWalk does so for each piece size. Where
// Passes is false the reference still succeeds: the passing walk has to decline through Finish
// instead of handing over a record that differs.
TEST(PassingWalk, WalksAsTheWalkOfTheFileWhereFramesFollowOneAnother)
{
    // The reference is WalkRecord::Run over the file, which reads for itself and can search past
    // what is no frame. The passing walk sees the same bytes in pieces that cut headers anywhere,
    // and reads free-format headers as the reference walker learned them.
    constexpr std::uint32_t Layer3 = 0xFFFB9064;
    // One frame in three is padded, so a position cannot be had by multiplying an index by one
    // length: frame 3 starts at 418 + 417 + 417 = 1252.
    std::string padded;
    for (int i = 0; i < 3000; ++i)
        padded += Frame(i % 3 == 0 ? 0xFFFB9264 : Layer3, i % 3 == 0 ? 418 : 417);
    // The false header at offset 200 states 417 bytes and so leads to offset 617, which is the
    // false header of the next frame. The false ones form a chain as regular as the real one, and
    // a walk that slipped onto it would not notice from the headers alone.
    std::string chance = Frame(Layer3, 417);
    chance.replace(200, 4, "\xFF\xFB\x90\x64");
    std::string withChance;
    for (int i = 0; i < 3000; ++i)
        withChance += chance;
    // Both halves are MPEG-1 Layer III at 44.1 kHz, at 32 and 320 kbit/s. A change of bitrate
    // alone must not end the walk, though the frame length jumps from 104 to 1044.
    std::string const mixed = Frames(0xFFFB1064, 104, 3000) + Frames(0xFFFBE064, 1044, 3000);
    std::string const damaged = Frames(Layer3, 417, 1500) + std::string(50, 'x') + Frames(Layer3, 417, 1500);
    std::string const otherStream = Frames(Layer3, 417, 1500) + Frames(0xFFF380C4, 208, 1500); // MPEG-2 after MPEG-1
    std::string freeFormat;
    for (int i = 0; i < 3000; ++i)
        freeFormat += Frame(i % 3 == 0 ? 0xFFFB0264 : 0xFFFB0064, i % 3 == 0 ? 418 : 417);
    // Stream is a reference, so the strings above have to outlive the table; it spares copying
    // streams of a megabyte and more.
    struct Case { char const* What; std::string const& Stream; std::int64_t From; std::int64_t StopAt; bool Passes; };
    // From is a frame start in every entry. StopAt is one too, except in the last entry, which
    // stops 100 bytes into frame 30, after 10 padded and 20 plain frames. In the damaged stream
    // the stop lies 1400 frames past the 50 bytes of junk.
    Case const cases[] = {
        { "padded frames, to the end of the audio", padded, 0, static_cast<std::int64_t>(padded.size()), true },
        { "padded frames, up to a frame inside", padded, 418 + 417, 418 * 1000 + 417 * 2000, true },
        { "chance headers inside the audio data", withChance, 417, 417 * 2999, true },
        { "two bitrates", mixed, 104 * 5, 104 * 3000 + 1044 * 2000, true },
        { "damage among the frames: the plain walk must decide", damaged, 417, 417 * 2900 + 50, false },
        { "another stream's frames", otherStream, 0, 417 * 1500 + 208 * 100, false },
        // The rule takes the last frame for the one before it, whatever header follows.
        { "up to the last frame before another stream's", otherStream, 417 * 10, 417 * 1500, true },
        { "free-format frames", freeFormat, 418 + 417, 418 * 1000 + 417 * 2000, true },
        { "a stop inside a frame", padded, 0, 418 * 10 + 417 * 20 + 100, false },
    };
    // Pieces of 1, 2 and 3 bytes are shorter than a header, so each header arrives in parts; 5
    // moves the cut along from header to header, and the large sizes put many frames into one
    // piece.
    std::size_t const pieces[] = { 1, 2, 3, 5, 4096, 65536 };
    for (auto const& c : cases) {
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Stream);
        platform::BlockFile input;
        platform::OpenForReading(input, folder / "clip.mp3");
        StreamBytes bytes(input, static_cast<std::int64_t>(c.Stream.size()));
        FrameWalker walker(bytes, static_cast<std::int64_t>(c.Stream.size()));
        WalkRecord reference;
        // This has to come before the passing walk is built, because FreeFormatKnown is asked of
        // the same walker and is to give what this run learned.
        ASSERT_TRUE(reference.Run(walker, c.From, c.StopAt, WalkRecord::Start::AtFrame));
        for (std::size_t const piece : pieces) {
            SCOPED_TRACE(testing::Message() << c.What << ", pieces of " << piece);
            PassingWalk passing(c.From, c.StopAt, static_cast<std::int64_t>(c.Stream.size()), walker.FreeFormatKnown());
            for (std::int64_t at = c.From; at < c.StopAt; at += static_cast<std::int64_t>(piece)) {
                // The last piece is cut at StopAt, so the passing walk is shown exactly the bytes
                // from From to StopAt.
                std::size_t const length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece), c.StopAt - at));
                passing.Take(at, std::span(reinterpret_cast<unsigned char const*>(c.Stream.data()) + at, length));
            }
            WalkRecord walked;
            ASSERT_EQ(passing.Finish(walker, walked), c.Passes);
            if (!c.Passes)
                continue;
            EXPECT_EQ(walked.Count(), reference.Count());
            EXPECT_EQ(walked.LastFrameEnd(), reference.LastFrameEnd());
            EXPECT_TRUE(walked.Unbroken());
            // The first two, the middle and the last frame are compared. With the counts equal, a
            // slip along the way would shift the later ones.
            for (std::int64_t const index : { std::int64_t{ 0 }, std::int64_t{ 1 }, reference.Count() / 2, reference.Count() - 1 })
                EXPECT_EQ(walked.PositionOf(walker, index), reference.PositionOf(walker, index)) << "frame " << index;
        }
    }
}

// The stream is 100 frames of 417 bytes, 41700 in all, shown as [0, FirstEnd) and [SecondFrom,
// 41700). Finish must return false and leave the record empty.
TEST(PassingWalk, GivesUpWhereAPieceIsMissing)
{
    std::string const stream = Frames(0xFFFB9064, 417, 100);
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", stream);
    platform::BlockFile input;
    platform::OpenForReading(input, folder / "clip.mp3");
    StreamBytes bytes(input, static_cast<std::int64_t>(stream.size()));
    FrameWalker walker(bytes, static_cast<std::int64_t>(stream.size()));
    auto const* const data = reinterpret_cast<unsigned char const*>(stream.data());
    struct Case { char const* What; std::int64_t FirstEnd; std::int64_t SecondFrom; };
    // Byte 20000 lies inside frame 47, which runs from 19599 to 20016, so no header is touched by
    // the gap or the overlap. The refusal has to come from the positions passed to Take. A
    // SecondFrom of 41700 means there is no second call.
    Case const cases[] = {
        { "a byte left out", 20000, 20001 },
        { "a byte shown twice", 20000, 19999 },
        { "the last piece never shown", 20000, 41700 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        PassingWalk passing(0, 41700, 41700);
        passing.Take(0, std::span(data, static_cast<std::size_t>(c.FirstEnd)));
        if (c.SecondFrom < 41700)
            passing.Take(c.SecondFrom, std::span(data + c.SecondFrom, static_cast<std::size_t>(41700 - c.SecondFrom)));
        WalkRecord walked;
        EXPECT_FALSE(passing.Finish(walker, walked));
        EXPECT_EQ(walked.Count(), 0);
    }
}

TEST(WalkRecord, TakesExactlyTheFramesTheRuleTakesOneByOne)
{
    // The reference is FrameWalker::NextFrame called for each frame after the one before it, with
    // no table and no loop over a block: the rule itself. The walk under test takes runs of frames
    // lean, across block ends, and must stop wherever the rule does something else.
    constexpr std::uint32_t Layer3 = 0xFFFB9064;
    std::string freeFormat;
    for (int i = 0; i < 600; ++i)
        freeFormat += Frame(i % 3 == 0 ? 0xFFFB0264 : 0xFFFB0064, i % 3 == 0 ? 418 : 417);
    struct Case { char const* What; std::string Stream; };
    // The odd frame 0xFFFB9464 states 48 kHz where the run has 44.1 kHz, hence its length of 144 *
    // 128000 / 48000 = 384. With ten bytes of junk after it, no header follows where it ends.
    Case const cases[] = {
        { "frames across block ends", Frames(Layer3, 417, 600) },
        { "the last frame before junk", Frames(Layer3, 417, 300) + std::string(50, 'x') + Frames(Layer3, 417, 300) },
        { "a frame of another stream after a run", Frames(Layer3, 417, 300) + Frame(0xFFFB9464, 384) + std::string(10, 'j')
                                                       + Frames(Layer3, 417, 300) },
        { "another stream's frames after a run", Frames(Layer3, 417, 300) + Frames(0xFFF380C4, 208, 300) },
        { "free-format frames", freeFormat },
        { "free-format frames after a run", Frames(Layer3, 417, 300) + freeFormat },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Stream);
        auto const size = static_cast<std::int64_t>(c.Stream.size());
        platform::BlockFile input;
        platform::OpenForReading(input, folder / "clip.mp3");
        StreamBytes oneByOneBytes(input, size);
        FrameWalker oneByOne(oneByOneBytes, size);
        std::vector<std::int64_t> expected;
        std::int64_t position = 0;
        // The pointer into header stays good during the call, since the new value is assigned only
        // after NextFrame has returned.
        for (std::optional<FrameHeader> header = oneByOne.NextFrame(position); header;
             header = oneByOne.NextFrame(position, &*header)) {
            expected.push_back(position);
            position += header->Length;
        }
        // The walk under test gets its own bytes and walker, so that nothing the reference walker
        // learned, such as a free-format length, can help it.
        StreamBytes bytes(input, size);
        FrameWalker walker(bytes, size);
        WalkRecord walk;
        ASSERT_TRUE(walk.Run(walker, 0));
        // The counts have to agree first: the loop below asks for a position for each expected
        // index.
        ASSERT_EQ(walk.Count(), static_cast<std::int64_t>(expected.size()));
        for (std::size_t index = 0; index < expected.size(); ++index)
            ASSERT_EQ(walk.PositionOf(walker, static_cast<std::int64_t>(index)), expected[index]) << "frame " << index;
    }
}
