#include "cli/TrimCommand.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

struct CommandRun {
    int Status;
    std::string Out;
    std::string Err;
};

CommandRun RunCommand(std::vector<std::string> const& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    int const status = RunTrimCommand(arguments, out, err);
    return { status, out.str(), err.str() };
}

constexpr std::int64_t Size = 262152;

} // namespace

TEST(RunTrimCommand, RefusesBadUsage)
{
    std::string const usage = "usage: palquin-trim [--start TEXT] [--end TEXT] FILE...\n";
    struct Case { std::vector<std::string> Arguments; std::string Err; };
    Case const cases[] = {
        { {}, "palquin-trim: no FILE given\n" + usage },
        { { "--start", "1" }, "palquin-trim: no FILE given\n" + usage },
        { { "--end" }, "palquin-trim: option --end needs a value\n" + usage },
        { { "-x", "a.mp3" }, "palquin-trim: unknown option -x\n" + usage },
        { { "a.mp3", "--frames=3" }, "palquin-trim: unknown option --frames=3\n" + usage },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Arguments.size() << " arguments");
        CommandRun const run = RunCommand(c.Arguments);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.Err);
    }
}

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

TEST(RunTrimCommand, TrimsEachFileInTurnAndReportsIt)
{
    ScratchFolder folder;
    std::string const good = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "good.mp3");
    std::string const dashed = WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, "-dashed.mp3");
    std::string const few = WriteInput(folder, Size, { 100 }, "few.mp3");
    std::string const before = ReadWholeFile(good);
    std::filesystem::path const workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());

    CommandRun const run = RunCommand({ "--start", "1", "--end=$1", good, "--", "-dashed.mp3", few, "missing.mp3" });
    std::filesystem::current_path(workingFolder); // not left in a folder about to go
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, good + ": done\n-dashed.mp3: done\n" + few + ": too many frames\nmissing.mp3: read error (sharing? moved?)\n");
    EXPECT_EQ(run.Err, few + ": warning: Not that many frames found in the second half of the file.\n"
                       "missing.mp3: error: No such file or directory\n");
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "good (trimmed).mp3"), before.substr(1000, 250000 - 1000)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "-dashed (trimmed).mp3"), before.substr(1000, 250000 - 1000)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(good), before));
    EXPECT_FALSE(std::filesystem::exists(folder / "few (trimmed).mp3"));
}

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

TEST(QuoteFileName, QuotesOnlyNamesThatCouldMisleadATerminal)
{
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
