/*
 * Checks how the output's name is derived from the input's, and the copy that writes the bytes
 * between two cuts under such a name. The copy tests work on a patterned input in a scratch
 * folder, hand WriteTrimmedCopy the cuts from CutsIn, and then look at the outcome, the folder's
 * entries and the bytes of the files. The rule behind them is that the output's name changes only
 * when a copy is done: a copy that fails leaves an earlier output, and the input, as they were.
 */
#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sys/stat.h>

// The name is split at the last dot of its last path component, leaving out a dot that is its
// final character. "/v/a.b." therefore splits before "b.", while "/v/clip." has no dot to split at
// and gets the mark and a new dot appended.
TEST(MakeTrimmedFileName, PutsTheMarkBeforeTheExtension)
{
    // ExtensionSplit tells whether a dot was found. The name alone would not show it, as both
    // outcomes end in a dot for some inputs.
    struct Case { std::string Input; std::string Output; bool ExtensionSplit; };
    Case const cases[] = {
        { "/v/clip.mp3", "/v/clip (trimmed).mp3", true },
        { "/v/a.b.mp3", "/v/a.b (trimmed).mp3", true },
        { "clip.mp3", "clip (trimmed).mp3", true },
        { "/v/clip", "/v/clip (trimmed).", false },
        { "/v/clip.", "/v/clip. (trimmed).", false },     // a final dot is never looked at
        { "/v/a.b.", "/v/a (trimmed).b.", true },
        { "/rec.old/clip", "/rec.old/clip (trimmed).", false }, // a folder's dot stays in the folder
        { "/home/u/.local/clip.mp3", "/home/u/.local/clip (trimmed).mp3", true },
        { "/v/.mp3", "/v/ (trimmed).mp3", true },
        { "x", "x (trimmed).", false },
        { "", " (trimmed).", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Input);
        TrimmedName const name = MakeTrimmedFileName(c.Input);
        EXPECT_EQ(name.FileName, c.Output);
        EXPECT_EQ(name.ExtensionSplit, c.ExtensionSplit);
    }
}

TEST(WriteTrimmedCopy, WritesExactlyTheRangeBetweenTheCuts)
{
    struct Case { char const* What; std::int64_t StartCut; std::int64_t EndCut; };
    // 131072 is two blocks of 65536 bytes. The pair of tail cases puts the end of the range on a
    // block's edge and one byte before it, where a copy is most easily off by one block or one
    // byte. Equal cuts count as done, with an empty file, and not as a failure.
    Case const cases[] = {
        { "a cut inside the file", 1000, 200000 },
        { "equal cuts give an empty output", 5000, 5000 },
        { "end at the input's end", 1234, PatternedInputSize },
        { "a tail of exactly two blocks", PatternedInputSize - 131072, PatternedInputSize },
        { "a tail of two blocks cut short", PatternedInputSize - 131072, PatternedInputSize - 1 },
        { "the whole input", 0, PatternedInputSize },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const before = ReadWholeFile(input);
        std::string const output = folder / "clip (trimmed).mp3";
        PrepareBlockBuffer();
        int failure = 0;
        ASSERT_EQ(WriteTrimmedCopy(input, output, CutsIn(input, c.StartCut, c.EndCut), failure), CopyOutcome::CopyDone);
        // The casts to an unsigned type need a start that is not negative and an end not below it,
        // which the cases above keep to.
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(static_cast<std::size_t>(c.StartCut),
                                                       static_cast<std::size_t>(c.EndCut - c.StartCut))));
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, ReplacesAnExistingOutput)
{
    ScratchFolder folder;
    std::string const input = PatternedInput(folder);
    std::string const output = folder / "clip (trimmed).mp3";
    // Far longer than the 10 bytes that replace it, so a file written over without being shortened
    // would show its old tail.
    WriteWholeFile(output, std::string(400000, 'x'));
    int failure = 0;
    ASSERT_EQ(WriteTrimmedCopy(input, output, CutsIn(input, 10, 20), failure), CopyOutcome::CopyDone);
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), ReadRange(input, 10, 20)));
    // Names the whole folder, so a temporary file left behind by the replacement would fail here.
    EXPECT_EQ(Entries(folder), (std::set<std::string>{ "clip.mp3", "clip (trimmed).mp3" }));
}

// A start of 200000 behind an end of 100000 is reported as a failed finish, unlike the failed
// access of files that cannot be opened or read. The name must stay free if it was free, and keep
// its old content if it had some.
TEST(WriteTrimmedCopy, CrossingCutsLeaveTheNameAsItWas)
{
    for (bool const oldOutput : { false, true }) {
        SCOPED_TRACE(oldOutput ? "an earlier output" : "nothing at the name");
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const output = folder / "clip (trimmed).mp3";
        if (oldOutput)
            WriteWholeFile(output, "an earlier output");
        int failure = 0;
        ASSERT_EQ(WriteTrimmedCopy(input, output, CutsIn(input, 200000, 100000), failure), CopyOutcome::CopyFinishFailed);
        if (oldOutput) {
            EXPECT_EQ(ReadWholeFile(output), "an earlier output");
        }
        EXPECT_EQ(Entries(folder).size(), oldOutput ? 2u : 1u);
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, GivesTheOutputTheInputsPermissionsLessTheUmask)
{
    // For a new output the expected mode is the input's, masked with 0777 and cleared of the
    // umask's bits: 01777 under 002 gives 0775, and 0644 under 077 gives 0600.
    struct Case { mode_t Input; mode_t Umask; bool OldOutput; mode_t Output; };
    Case const cases[] = {
        { 0600, 022, false, 0600 },
        { 0644, 022, false, 0644 },
        { 0644, 077, false, 0600 },
        // Read, write and execute only: a set-user-ID program of another user trimmed by root
        // would otherwise be a set-user-ID root program.
        { 04755, 022, false, 0755 },
        { 02755, 022, false, 0755 },
        { 01777, 002, false, 0775 },
        // A file written over keeps its permissions, as it would keep them written over in place.
        { 0640, 022, true, 0666 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "input " << c.Input << ", umask " << c.Umask);
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const output = folder / "clip (trimmed).mp3";
        // Set by chmod because the umask affects only the creation of files; this way the input
        // has exactly the mode of the case.
        ASSERT_EQ(::chmod(input.c_str(), c.Input), 0);
        if (c.OldOutput) {
            WriteWholeFile(output, "old");
            ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
        }
        // The umask belongs to the whole process. It is put back before the assertion on the
        // outcome, which could leave the test early and pass the changed mask on to later tests.
        mode_t const umask = ::umask(c.Umask);
        int failure = 0;
        CopyOutcome const outcome = WriteTrimmedCopy(input, output, CutsIn(input, 10, 20), failure);
        ::umask(umask);
        ASSERT_EQ(outcome, CopyOutcome::CopyDone);
        struct stat status {};
        ASSERT_EQ(::stat(output.c_str(), &status), 0);
        // The mask takes in the set-user-ID, set-group-ID and sticky bits, so one of them carried
        // over would show.
        EXPECT_EQ(status.st_mode & 07777, c.Output);
    }
}

// The cases share one folder, which works because each must leave it as it found it; the checks
// after each copy would notice a change at once.
TEST(WriteTrimmedCopy, GivesUpLeavingTheNameAndTheInputAsTheyWere)
{
    ScratchFolder folder;
    std::string const input = PatternedInput(folder);
    std::string const before = ReadWholeFile(input);
    // This and the symbolic link lead to the input's own file under other names, so comparing path
    // texts would not reveal that the output is the input.
    std::filesystem::create_hard_link(input, folder / "hard link.mp3");
    std::filesystem::create_symlink(input, folder / "symbolic link.mp3");
    std::filesystem::create_directory(folder / "a folder.mp3");
    // Nothing reads this FIFO. Opening it for writing without blocking then fails with ENXIO,
    // while a blocking open would wait for a reader and hang the test.
    ASSERT_EQ(::mkfifo((folder / "a fifo.mp3").c_str(), 0600), 0);
    WriteWholeFile(folder / "old (trimmed).mp3", "an earlier output");

    struct Case { char const* What; std::string Input; std::string Output; std::int64_t EndCut; int Failure; };
    Case const cases[] = {
        { "the output folder is missing", input, folder / "no such folder/clip (trimmed).mp3", 2000, ENOENT },
        { "the output is a folder", input, folder / "a folder.mp3", 2000, EISDIR },
        { "the output is a FIFO, which would take the bytes away", input, folder / "a fifo.mp3", 2000, ENXIO },
        { "the output is the input", input, input, 2000, platform::OutputIsInputError },
        { "the output is a hard link to the input", input, folder / "hard link.mp3", 2000, platform::OutputIsInputError },
        { "the output is a symbolic link to the input", input, folder / "symbolic link.mp3", 2000, platform::OutputIsInputError },
        { "the input cannot be opened again", folder / "gone.mp3", folder / "gone (trimmed).mp3", 2000, ENOENT },
        { "the input ends before the end cut", input, folder / "old (trimmed).mp3", PatternedInputSize + 10, platform::ReadPastEndError },
    };
    std::set<std::string> const entries = Entries(folder);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        int failure = 0;
        EXPECT_EQ(WriteTrimmedCopy(c.Input, c.Output, CutsIn(c.Input, 1000, c.EndCut), failure), CopyOutcome::CopyAccessFailed);
        EXPECT_EQ(failure, c.Failure);
        EXPECT_EQ(Entries(folder), entries);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
    // The case with too short an input fails only while reading, 10 bytes past the end, when
    // output may already have been produced. The earlier output must survive even then.
    EXPECT_EQ(ReadWholeFile(folder / "old (trimmed).mp3"), "an earlier output");
    // The entries compare names alone. A link or FIFO replaced by a plain file of the same name
    // would pass that check, so its kind is looked at here.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "symbolic link.mp3"));
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "a fifo.mp3"));
}
