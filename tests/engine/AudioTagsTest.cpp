/*
 * Checks which byte range FindAudioTags takes for audio when tags stand before or after it. The
 * first test joins fixture pieces into a file in a scratch folder and compares the range found
 * with offsets summed from the piece lengths. The second passes a size larger than the file and
 * expects a failure outcome.
 */
#include "engine/AudioTags.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

TEST(FindAudioTags, FindsTheAudioBetweenTheTags)
{
    std::string const frames = Frames(0xFFFB9064, 417, 10);
    std::string const id3v2 = Id3v2Tag(300, false);
    // A tag whose size runs past the end of the file is no tag.
    std::string const overlong = Id3v2Tag(300, false).replace(6, 4, std::string("\x00\x7F\x7F\x7F", 4));
    // AudioEnd is one past the last audio byte: tags of 300 and 50 bytes before 4170 bytes of
    // frames give 350 and 4520.
    struct Case { char const* What; std::string Content; std::int64_t AudioBegin; std::int64_t AudioEnd; };
    Case const cases[] = {
        { "no tags", frames, 0, 4170 },
        { "ID3v2 and ID3v1", id3v2 + frames + Id3v1Tag(), 300, 4470 },
        { "ID3v2 with its footer", Id3v2Tag(300, true) + frames, 300, 4470 },
        { "two ID3v2 tags", id3v2 + Id3v2Tag(50, false) + frames, 350, 4520 },
        { "APEv2 with a header, then ID3v1", frames + ApeTag(true) + Id3v1Tag(), 0, 4170 },
        { "APEv2 without a header", frames + ApeTag(false), 0, 4170 },
        { "Lyrics3v2, then ID3v1", frames + Lyrics3Tag() + Id3v1Tag(), 0, 4170 },
        { "all of them", id3v2 + frames + ApeTag(true) + Lyrics3Tag() + Id3v1Tag(), 300, 4470 },
        { "an ID3v2 tag longer than the file", overlong + frames, 0, 4470 },
        { "a file shorter than any tag", "ID3", 0, 3 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Content);
        platform::BlockFile input;
        platform::OpenForReading(input, folder / "clip.mp3");
        AudioTags tags;
        // TagsFound is expected even where no tag exists, with the range then spanning the whole
        // file. A different outcome ends the test, skipping the remaining cases.
        ASSERT_EQ(FindAudioTags(input, static_cast<std::int64_t>(c.Content.size()), tags), TagOutcome::TagsFound);
        EXPECT_EQ(tags.AudioBegin, c.AudioBegin);
        EXPECT_EQ(tags.AudioEnd, c.AudioEnd);
    }
}

TEST(FindAudioTags, ReportsAFileThatShrank)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", Frames(0xFFFB9064, 417, 10));
    platform::BlockFile input;
    platform::OpenForReading(input, folder / "clip.mp3");
    AudioTags tags;
    // The size read before the file was cut to 4170 bytes.
    EXPECT_EQ(FindAudioTags(input, 9000, tags), TagOutcome::InputUnreadable);
    // The outcome alone tells of the short file: no I/O error may be left pending.
    EXPECT_EQ(platform::TakeIoError(), 0);
}
