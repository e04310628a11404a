// palquin-trim's progress line and summary, on a pseudo-terminal and off it. The trims run on a
// slow disk (SlowCopy.cpp) so that each takes over a second, past the half second after which a
// trim shows its progress.
#include "cli/ProgressLine.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

constexpr std::int64_t Size = 2 << 20;

// A stream whose counts of 1 and 1 keep [1000, Size - 12000): 32 pieces of 64 KiB to copy.
std::string WriteStream(ScratchFolder const& folder, std::string const& name)
{
    return WriteInput(folder, Size, { 100, 1000, Size - 12000, Size - 2000 }, name);
}

std::vector<std::string> SlowTrim(std::vector<std::string> const& rest)
{
    std::vector<std::string> command = { SLOW_PALQUIN_TRIM_PATH, "--start", "1", "--end", "1" };
    command.insert(command.end(), rest.begin(), rest.end());
    return command;
}

std::vector<std::string> Split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

bool OnlySpaces(std::string const& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

// What a trim's progress showed: each drawing's percent, in order; checks its form on the way.
std::vector<int> Percents(std::vector<std::string> const& drawings, std::string const& prefix, std::string const& name)
{
    std::vector<int> percents;
    for (std::string const& drawing : drawings) {
        std::string const line = drawing.substr(0, drawing.find_last_not_of(' ') + 1);
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with(prefix)) << "the file's number among them";
        std::size_t const writing = line.find(": writing ");
        if (writing == std::string::npos) {
            EXPECT_EQ(line, prefix + name + ": processing");
            continue;
        }
        // The name, or its end after "..." where the whole would not fit.
        std::string const shown = line.substr(prefix.size(), writing - prefix.size());
        EXPECT_TRUE(shown == name || (shown.starts_with("...") && name.ends_with(shown.substr(3))));
        percents.push_back(std::stoi(line.substr(writing + 10)));
        EXPECT_TRUE(line.ends_with(" MB/s") || line.ends_with('%'));
    }
    return percents;
}

// The drawings of each file, apart where the line was cleared (all spaces); empty ones left out.
std::vector<std::vector<std::string>> FilesDrawn(std::vector<std::string> const& segments)
{
    std::vector<std::vector<std::string>> files(1);
    for (std::string const& segment : segments) {
        if (segment.empty())
            continue;
        if (OnlySpaces(segment))
            files.emplace_back();
        else
            files.back().push_back(segment);
    }
    return files;
}

} // namespace

TEST(PalquinTrimProgress, UpdatesOneLineInPlaceAndClearsItWhenTheFileEnds)
{
    ScratchFolder folder;
    // A name longer than the terminal is wide: the line keeps its end.
    std::string const longName = std::string(70, 'n') + ".mp3";
    WriteStream(folder, "first.mp3");
    WriteStream(folder, longName);
    constexpr int Columns = 60;
    ProgramRun const run = RunOnTerminal(SlowTrim({ "first.mp3", longName }), folder.Path(), OnTerminal::StandardError, Columns);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "first.mp3: done\n" + longName + ": done\n");
    // All on one line, then the summary, where the line was cleared.
    ASSERT_TRUE(run.Err.ends_with("\r2 done, 0 failed\n")) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "more than one line";
    std::vector<std::string> segments = Split(run.Err.substr(0, run.Err.size() - 1), '\r');
    segments.pop_back();
    for (std::string const& segment : segments)
        EXPECT_LT(segment.size(), static_cast<std::size_t>(Columns)) << "a line that wraps: " << segment;
    std::vector<std::vector<std::string>> const files = FilesDrawn(segments);
    ASSERT_EQ(files.size(), 3u) << "each file's line cleared once, and nothing drawn after the last";
    EXPECT_TRUE(files[2].empty());
    std::vector<int> const first = Percents(files[0], "[1/2] ", "first.mp3");
    std::vector<int> const second = Percents(files[1], "[2/2] ", longName);
    for (auto const* percents : { &first, &second }) {
        ASSERT_GE(percents->size(), 2u) << "a line drawn once is no progress";
        EXPECT_TRUE(std::is_sorted(percents->begin(), percents->end()));
        EXPECT_LT(percents->front(), 100);
    }
}

TEST(PalquinTrimProgress, IsClearedBeforeTheStatusLineOnTheSameTerminal)
{
    ScratchFolder folder;
    WriteStream(folder, "clip.mp3");
    ProgramRun const run = RunOnTerminal(SlowTrim({ "clip.mp3" }), folder.Path(), OnTerminal::Both, 80);
    EXPECT_EQ(run.Status, 0);
    ASSERT_TRUE(run.Err.ends_with("clip.mp3: done\n")) << run.Err;
    std::vector<std::string> const drawings = Split(run.Err.substr(0, run.Err.size() - 1), '\r');
    ASSERT_GE(drawings.size(), 3u) << "no progress was shown";
    EXPECT_EQ(drawings.back(), "clip.mp3: done");
    EXPECT_TRUE(OnlySpaces(drawings[drawings.size() - 2])) << "the status line was written over the progress";
    EXPECT_TRUE(drawings[1].starts_with("clip.mp3: ")) << "one file has no number";
}

TEST(PalquinTrimProgress, NothingGoesToAFileOrAPipeOrUnderQuiet)
{
    ScratchFolder folder;
    WriteStream(folder, "a.mp3");
    WriteStream(folder, "b.mp3");
    ProgramRun const toFile = RunProgram(SlowTrim({ "a.mp3", "b.mp3" }), folder.Path());
    EXPECT_EQ(toFile.Status, 0);
    EXPECT_EQ(toFile.Out, "a.mp3: done\nb.mp3: done\n");
    EXPECT_EQ(toFile.Err, "");
    std::vector<std::string> piped = { "sh", "-c", "\"$0\" \"$@\" 2>&1 | cat" };
    std::vector<std::string> const trim = SlowTrim({ "a.mp3" });
    piped.insert(piped.end(), trim.begin(), trim.end());
    ProgramRun const toPipe = RunProgram(piped, folder.Path());
    EXPECT_EQ(toPipe.Out, "a.mp3: done\n");
    ProgramRun const quiet = RunOnTerminal(SlowTrim({ "--quiet", "a.mp3", "b.mp3" }), folder.Path(), OnTerminal::StandardError, 80);
    EXPECT_EQ(quiet.Status, 0);
    EXPECT_EQ(quiet.Out, "a.mp3: done\nb.mp3: done\n");
    EXPECT_EQ(quiet.Err, "");
}

// The line drawn from its own thread while another counts the copy on, as a trim's copy does, and
// a warning said in between: run under ThreadSanitizer too. How the drawings and the warning
// interleave is the scheduler's; what each leaves behind is not.
TEST(ProgressLine, DrawsWhileACopyCountsAndClearsBeforeOtherText)
{
    std::string const warning = "a.mp3: warning: said in between\n";
    std::ostringstream err;
    {
        ProgressLine line(err, -1, 2);
        line.BeginFile(1, "a.mp3");
        auto const progress = std::make_shared<CopyProgress>();
        progress->Total = 1500;
        line.Watch(progress);
        for (int step = 0; step < 150; ++step) {
            progress->Written.fetch_add(10, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (step == 100)
                line.Say(warning);
        }
        line.EndFile();
    }
    std::string const shown = err.str();
    std::size_t const said = shown.find(warning);
    ASSERT_NE(said, std::string::npos);
    if (said > 0) {
        EXPECT_EQ(shown[said - 1], '\r') << "the warning began on the progress line";
    }
    std::string drawn = shown;
    drawn.erase(said, warning.size());
    std::vector<std::string> const segments = Split(drawn, '\r');
    std::size_t drawings = 0;
    for (std::string const& segment : segments) {
        if (segment.empty() || OnlySpaces(segment))
            continue;
        ++drawings;
        EXPECT_TRUE(segment.starts_with("[1/2] a.mp3: writing ")) << segment;
    }
    EXPECT_GT(drawings, 0u) << "nothing drawn in 1.5 s";
    EXPECT_TRUE(segments.empty() || OnlySpaces(segments.back())) << "the line was not cleared at the end";
    EXPECT_TRUE(shown.ends_with(warning) || shown.ends_with('\r')) << "text after the line was cleared";
}
