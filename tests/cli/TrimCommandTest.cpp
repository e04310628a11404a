/*
 * Calls RunTrimCommand in process with an argument list and two string streams, then compares the
 * exit status and the text of both streams with exact expectations. The inputs are written to a
 * scratch folder with markers at chosen byte positions, so the cuts can be worked out by hand:
 * with markers at 100, 1000, 250000 and 260000, a start count of 1 cuts at 1000 and an end count
 * of 1 at 250000. Status lines are expected on the output stream, warnings and reasons on the
 * error stream. The status is 0 when the run succeeds, 1 when a file was not done and 2 for bad
 * usage.
 */
#include "cli/TrimCommand.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// What one run leaves behind, with the two streams kept apart so that a test can tell a status
// line from a warning that went to the wrong one.
struct CommandRun {
    int Status;
    std::string Out;
    std::string Err;
};

// Leaves out the terminal argument, so these runs take RunTrimCommand's default for it; the test
// of the closing summary calls RunTrimCommand itself to set it.
CommandRun RunCommand(std::vector<std::string> const& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    int const status = RunTrimCommand(arguments, out, err);
    return { status, out.str(), err.str() };
}

// The middle lies at byte 131076: markers at 100 and 1000 fall in the first half, those at 250000
// and 260000 in the second. Moving a marker across the middle, or changing this size, can change
// which message a test gets.
constexpr std::int64_t Size = 262152;

// Counts direct entries only: a subfolder is one entry, whatever it holds. A folder that does not
// exist throws instead of counting as 0.
std::size_t Entries(std::filesystem::path const& folder)
{
    auto const entries = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

} // namespace

// Bad usage must end the run before a file is touched: status 2, nothing on the output stream, and
// one reason followed by the usage line. No a.mp3 is created here, so an attempt to open it would
// add an error line and fail the exact comparison.
TEST(RunTrimCommand, RefusesBadUsage)
{
    std::string const usage = "usage: palquin-trim [--start TEXT] [--end TEXT] FILE...\n";
    struct Case { std::vector<std::string> Arguments; std::string Err; };
    // Where two complaints are possible, the expected text fixes which one wins: a lone --end
    // lacks both its value and a FILE, and the value is reported. Short options do not combine, so
    // -qn is unknown though -q and -n each work alone. /dev/null exists but is no folder, and an
    // empty folder name leaves two spaces in the message. The existing folder \".\" makes sure
    // that the refusal comes from the clash of options. $10 is refused as a number of ms, although
    // --end takes $1 as a count.
    Case const cases[] = {
        { {}, "palquin-trim: no FILE given\n" + usage },
        { { "--start", "1" }, "palquin-trim: no FILE given\n" + usage },
        { { "--end" }, "palquin-trim: option --end needs a value\n" + usage },
        { { "-x", "a.mp3" }, "palquin-trim: unknown option -x\n" + usage },
        { { "a.mp3", "--frames=3" }, "palquin-trim: unknown option --frames=3\n" + usage },
        { { "-qn", "a.mp3" }, "palquin-trim: unknown option -qn\n" + usage },
        { { "a.mp3", "--output-dir" }, "palquin-trim: option --output-dir needs a value\n" + usage },
        { { "--output-dir", "no such folder", "a.mp3" },
          "palquin-trim: --output-dir no such folder is not an existing folder\n" + usage },
        { { "--output-dir=/dev/null", "a.mp3" }, "palquin-trim: --output-dir /dev/null is not an existing folder\n" + usage },
        { { "--output-dir", "", "a.mp3" }, "palquin-trim: --output-dir  is not an existing folder\n" + usage },
        { { "--info", "--end=3", "a.mp3" }, "palquin-trim: --info trims nothing and takes no --end\n" + usage },
        { { "-n", "--info", "a.mp3" }, "palquin-trim: --info trims nothing and takes no -n\n" + usage },
        { { "--info", "--output-dir", ".", "a.mp3" }, "palquin-trim: --info trims nothing and takes no --output-dir\n" + usage },
        { { "--info", "--in-place", "a.mp3" }, "palquin-trim: --info trims nothing and takes no --in-place\n" + usage },
        // Checked before the folder: either way nothing is tried.
        { { "--in-place", "--output-dir", "no such folder", "a.mp3" },
          "palquin-trim: --in-place and --output-dir cannot go together\n" + usage },
        { { "--output-dir=.", "--in-place", "a.mp3" }, "palquin-trim: --in-place and --output-dir cannot go together\n" + usage },
        // The rule's options need --trim-silence, which needs an end to look at.
        { { "--silence-margin", "50", "a.mp3" }, "palquin-trim: --silence-margin needs --trim-silence\n" + usage },
        { { "--trim-silence", "--start", "1", "--end=2s", "a.mp3" },
          "palquin-trim: --trim-silence cuts one end at least: give --start or --end, not both\n" + usage },
        { { "--info", "--trim-silence", "a.mp3" }, "palquin-trim: --info trims nothing and takes no --trim-silence\n" + usage },
        { { "--trim-silence", "--silence-threshold=3", "a.mp3" },
          "palquin-trim: --silence-threshold 3 is not a level in dBFS from -150 to 0\n" + usage },
        { { "--trim-silence", "--silence-threshold", "-50.", "a.mp3" },
          "palquin-trim: --silence-threshold -50. is not a level in dBFS from -150 to 0\n" + usage },
        { { "--trim-silence", "--silence-threshold", "-150.5", "a.mp3" },
          "palquin-trim: --silence-threshold -150.5 is not a level in dBFS from -150 to 0\n" + usage },
        { { "--trim-silence", "--shortest-sound", "$10", "a.mp3" },
          "palquin-trim: --shortest-sound $10 is not a number of ms from 0 to 3600000\n" + usage },
        { { "--trim-silence", "--shortest-silence", "3600001", "a.mp3" },
          "palquin-trim: --shortest-silence 3600001 is not a number of ms from 0 to 3600000\n" + usage },
        { { "--trim-silence", "--silence-margin" }, "palquin-trim: option --silence-margin needs a value\n" + usage },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Arguments.size() << " arguments");
        CommandRun const run = RunCommand(c.Arguments);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.Err);
    }
}

// Both options answer without doing any trimming: --version succeeds although the a.mp3 beside it
// was never created. Of the help only the beginning is compared, which is the same line that bad
// usage prints.
TEST(RunTrimCommand, AnswersHelpAndVersion)
{
    CommandRun const version = RunCommand({ "--version", "a.mp3" });
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "palquin-trim 1.02\n");
    CommandRun const help = RunCommand({ "--help" });
    EXPECT_EQ(help.Status, 0);
    EXPECT_TRUE(help.Out.starts_with("usage: palquin-trim [--start TEXT] [--end TEXT] FILE...\n"));
    EXPECT_EQ(help.Err, "");
}

// One run mixes two good files, one with too few markers and one that is missing. The failures
// must neither stop the run nor change the order of the status lines, but they turn the exit
// status to 1.
TEST(RunTrimCommand, TrimsEachFileInTurnAndReportsIt)
{
    ScratchFolder folder;
    std::string const good = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "good.mp3");
    std::string const dashed = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "-dashed.mp3");
    std::string const few = WriteInput(folder, Size, { 100 }, "few.mp3");
    std::string const before = ReadWholeFile(good);
    std::filesystem::path const workingFolder = std::filesystem::current_path();
    // -dashed.mp3 has to be given as a bare relative name: a full path would not begin with a
    // dash, and would not show that \"--\" ends the options.
    std::filesystem::current_path(folder.Path());

    // --start takes its value as the next argument and --end after an equals sign. $1 must give
    // the same cut as a plain 1, at the marker at 250000 with one more behind it.
    CommandRun const run = RunCommand({ "--start", "1", "--end=$1", good, "--", "-dashed.mp3", few, "missing.mp3" });
    std::filesystem::current_path(workingFolder); // not left in a folder about to go
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, good + ": done\n-dashed.mp3: done\n" + few + ": too many frames\nmissing.mp3: read error (sharing? moved?)\n");
    EXPECT_EQ(run.Err, few + ": warning: Not that many frames found in the second half of the file.\n"
                       "missing.mp3: error: No such file or directory\n");
    // The cut includes the marker at 1000 and excludes the one at 250000, which leaves 249000
    // bytes.
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "good (trimmed).mp3"), before.substr(1000, 250000 - 1000)));
    // Compared with the bytes of good.mp3, which holds because both inputs were written with the
    // same size and markers.
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "-dashed (trimmed).mp3"), before.substr(1000, 250000 - 1000)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(good), before));
    EXPECT_FALSE(std::filesystem::exists(folder / "few (trimmed).mp3"));
}

// One count other than zero is enough for a trim; with neither given, the file is refused and the
// status is 1 instead of 2, as the usage itself was valid.
TEST(RunTrimCommand, ExitsZeroOnlyWhenEveryFileIsDone)
{
    ScratchFolder folder;
    std::string const good = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "good.mp3");
    EXPECT_EQ(RunCommand({ "--end", "1", good }).Status, 0);
    // The counts default to 0, which the job refuses as "both numbers are zero".
    CommandRun const run = RunCommand({ good });
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, good + ": both numbers are zero\n");
}

// One byte that needs escaping switches the whole name to the $'...' form, and only there do
// quotes and backslashes get a backslash of their own. So it's alone stays as it is, while it's
// with a line break becomes $'it\\'s\\n'. Bytes that do not form valid UTF-8 are written one by
// one as \\x and two hex digits, as are encoded C1 controls.
TEST(QuoteFileName, QuotesOnlyNamesThatCouldMisleadATerminal)
{
    // Name is a string_view so that the last case can give its length, 4, and keep the NUL; built
    // from a plain literal it would end before it.
    struct Case { std::string_view Name; std::string Printed; };
    Case const cases[] = {
        { "plain.mp3", "plain.mp3" },
        { "it's a \"name\" with $ and \\.mp3", "it's a \"name\" with $ and \\.mp3" },
        { "caf\xC3\xA9.mp3", "caf\xC3\xA9.mp3" },                         // UTF-8 passes as it is
        { "line\nbreak", "$'line\\nbreak'" },
        { "bell\a tab\t cr\r", "$'bell\\a tab\\t cr\\r'" },
        { "it's\n", "$'it\\'s\\n'" },                                   // inside $'...' a quote needs its backslash
        { "back\\slash\n", "$'back\\\\slash\\n'" },
        { "esc\x1B[31m", "$'esc\\E[31m'" },
        { "del\x7F", "$'del\\x7F'" },
        { "caf\xE9", "$'caf\\xE9'" },                                     // Latin-1, not UTF-8
        { "c1 \xC2\x9B", "$'c1 \\xC2\\x9B'" },                            // a C1 control, encoded
        { "overlong \xC0\xAF", "$'overlong \\xC0\\xAF'" },
        { "surrogate \xED\xA0\x80", "$'surrogate \\xED\\xA0\\x80'" },
        { "cut short \xE2\x99", "$'cut short \\xE2\\x99'" },
        { std::string_view("nul\0", 4), "$'nul\\x00'" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.Name));
        EXPECT_EQ(QuoteFileName(c.Name), c.Printed);
    }
}

// With --output-dir, inputs from different folders can ask for the same output name. The first one
// gets it, the second fails with a reason naming both inputs, and the files after it are still
// trimmed.
TEST(RunTrimCommand, WritesIntoTheOutputFolderOnlyOneOutputOfEachName)
{
    ScratchFolder folder;
    for (char const* sub : { "a", "b", "c", "out" })
        std::filesystem::create_directory(folder / sub);
    // Two inputs named x.mp3 and two too small to trim, in different folders.
    std::string const first = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "a/x.mp3");
    // Its markers differ from those of the first x.mp3, so its trim would keep bytes 2000 to
    // 240000. Had it replaced the first output, the comparison of bytes below would fail.
    std::string const second = WriteInput(folder, Size, { 100, 2000, 240000, 260000 }, "b/x.mp3");
    std::string const other = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "c/y.mp3");
    // The two small files share a name too, but are refused for their size, and no second message
    // about a taken name is expected for them.
    std::string const small = WriteInput(folder, 1000, {}, "a/small.mp3");
    std::string const smallToo = WriteInput(folder, 1000, {}, "b/small.mp3");
    std::string const input = ReadWholeFile(first);
    std::vector<std::string> const files = { first, second, other, small, smallToo };
    // The dry run has to come first: it must find the name clash with no output on disk, and the
    // count of 0 entries would fail after a real trim.
    for (bool const dryRun : { true, false }) {
        SCOPED_TRACE(dryRun ? "a dry run" : "a trim");
        std::vector<std::string> arguments = { "--start", "1", "--end", "1", "--output-dir", folder / "out" };
        if (dryRun)
            arguments.push_back("--dry-run");
        arguments.insert(arguments.end(), files.begin(), files.end());
        CommandRun const run = RunCommand(arguments);
        EXPECT_EQ(run.Status, 1);
        std::string const taken = second + ": error: the output's name is taken by that of " + first + "\n";
        EXPECT_EQ(run.Err, taken);
        // A dry run also says, before each status line of a trim that found its cuts, what it would keep.
        std::istringstream lines(run.Out);
        std::vector<std::string> statusLines;
        for (std::string line; std::getline(lines, line);) {
            // Only a dry run has its extra lines dropped; in a real trim such a line stays in the
            // list and fails the comparison.
            if (!dryRun || line.find(": would keep ") == std::string::npos)
                statusLines.push_back(line);
        }
        EXPECT_EQ(statusLines, (std::vector<std::string>{ first + ": done", second + ": write error", other + ": done",
                                                          small + ": file too small", smallToo + ": file too small" }));
        if (dryRun) {
            EXPECT_EQ(Entries(folder / "out"), 0u);
            continue;
        }
        // Two outputs from five inputs: one x, one y, and nothing left over from the refused
        // files.
        EXPECT_EQ(Entries(folder / "out"), 2u);
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "out/x (trimmed).mp3"), input.substr(1000, 250000 - 1000)));
        EXPECT_TRUE(std::filesystem::exists(folder / "out/y (trimmed).mp3"));
        // Folders a and b hold their x.mp3 and small.mp3, c only y.mp3, so one more entry in any
        // of them would be a misplaced output.
        for (char const* sub : { "a", "b", "c" })
            EXPECT_EQ(Entries(folder / sub), std::string(sub) == "c" ? 1u : 2u) << "an output landed beside its input";
    }
}

// The dry run must report what a trim would report, including its failures and exit status, while
// the number of entries in the folder stays the same.
TEST(RunTrimCommand, ADryRunSaysWhatItWouldKeepAndCreatesNothing)
{
    ScratchFolder folder;
    std::string const markers = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "markers.mp3");
    // Both markers lie in the second half, so the counts cross: a start count of 1 cuts at 150000
    // and an end count of 1 at 140000, which leaves nothing to keep.
    std::string const crossing = WriteInput(folder, Size, { 140000, 150000 }, "crossing.mp3");
    std::string const few = WriteInput(folder, Size, { 100 }, "few.mp3");
    // 100 real frames behind an info frame with a LAME tag: frames 1 to 98 kept, 1152 samples each
    // at 44.1 kHz, neither the encoder's delay nor its padding left with them, and the info frame.
    WriteWholeFile(folder / "frames.mp3", XingFrame() + Frames(0xFFFB9064, 417, 100));
    // Counted after the last input is written, so that any later change comes from the command.
    std::size_t const entries = Entries(folder.Path());
    struct Case { std::vector<std::string> Arguments; std::string Out; std::string Err; int Status; };
    // Frames are 417 bytes, and so is the info frame ahead of them. --exact keeps bytes 834 to
    // 41700, which is 40866 bytes or 98 frames, and the info frame makes it 41283. --gapless
    // starts one frame earlier, at 417, for 99 frames and 41700 bytes in all. Its time is shorter
    // all the same, as it counts the samples heard, 111320 / 44100 = 2.524 s, and not whole
    // frames.
    Case const cases[] = {
        { { markers }, markers + ": would keep bytes 1000 to 250000 of the input as " + folder / "markers (trimmed).mp3" +
                           ": 249000 bytes\n" + markers + ": done\n", "", 0 },
        { { crossing }, crossing + ": would keep nothing: the start cut at byte 150000 lies past the end cut at byte 140000\n" +
                            crossing + ": write error\n", "", 1 },
        { { few }, few + ": too many frames\n", few + ": warning: Not that many frames found in the second half of the file.\n", 1 },
        { { "--exact", folder / "frames.mp3" },
          folder / "frames.mp3: would keep bytes 834 to 41700 of the input as " + folder / "frames (trimmed).mp3" +
              ": 41283 bytes, 98 frames, 0:02.560\n" + folder / "frames.mp3: done\n", "", 0 },
        // What is heard: the input's 113,624 samples less 1152 at each end, 111,320 at 44.1 kHz,
        // from the first audio frame up to the one before the last, behind the info frame.
        { { "--gapless", folder / "frames.mp3" },
          folder / "frames.mp3: would keep bytes 417 to 41700 of the input as " + folder / "frames (trimmed).mp3" +
              ": 41700 bytes, 99 frames, 0:02.524\n" + folder / "frames.mp3: done\n", "", 0 },
    };
    for (auto const& c : cases) {
        // The file is the last argument in each case, after any option, so it names the case.
        SCOPED_TRACE(c.Arguments.back());
        std::vector<std::string> arguments = { "-n", "--start", "1", "--end", "1" };
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        CommandRun const run = RunCommand(arguments);
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_EQ(Entries(folder.Path()), entries);
    }
}

// Without -q the file with too few markers also gets a warning on the error stream; here only its
// status line remains. The reason for the missing file stays, since its status line alone does not
// tell what went wrong.
TEST(RunTrimCommand, QuietKeepsTheStatusLinesAndTheReasonsOnly)
{
    ScratchFolder folder;
    std::string const few = WriteInput(folder, Size, { 100 }, "few.mp3");
    CommandRun const run = RunCommand({ "-q", "--start", "1", "--end", "1", few, folder / "missing.mp3" });
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, few + ": too many frames\n" + folder / "missing.mp3: read error (sharing? moved?)\n");
    EXPECT_EQ(run.Err, folder / "missing.mp3: error: No such file or directory\n");
}

// The closing count needs three things at once: a terminal, more than one file and no --quiet.
// Each of the other cases takes away one of them and expects the count to be gone, while the
// reason for a missing file stays.
TEST(RunTrimCommand, SaysHowARunOfSeveralFilesEndedOnATerminalOnly)
{
    ScratchFolder folder;
    std::string const good = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "good.mp3");
    std::string const missing = folder / "missing.mp3";
    std::string const reason = missing + ": error: No such file or directory\n";
    // Terminal is passed on as RunTrimCommand's fourth argument: 2 in the cases on a terminal, -1
    // in the one without.
    struct Case { char const* What; std::vector<std::string> Arguments; int Terminal; std::string Err; };
    // good is given twice and counts as two done: the same input named again is not refused over
    // its output's name, unlike two different inputs that share one.
    Case const cases[] = {
        { "several files on a terminal", { good, missing, good }, 2, reason + "2 done, 1 failed\n" },
        { "several files into a file or pipe", { good, missing, good }, -1, reason },
        { "one file on a terminal", { good }, 2, "" },
        { "several files, quiet", { "--quiet", good, missing }, 2, reason },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> arguments = { "--start", "1", "--end", "1" };
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        std::ostringstream out;
        std::ostringstream err;
        // The exit status is ignored here because it differs between the cases; only the error
        // stream is under test.
        RunTrimCommand(arguments, out, err, c.Terminal);
        EXPECT_EQ(err.str(), c.Err);
    }
}
