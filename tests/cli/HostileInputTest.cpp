// palquin-trim run as a separate program on names and files chosen to break it.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every stream this file writes has this length, which leaves room for the last marker at 260000
// and for the 65536 bytes cut off for the busy FIFO.
constexpr std::int64_t Size = 262152;
// With markers at 100, 1000, 250000 and 260000, counts of 1 and 1 keep [1000, 250000).
constexpr std::int64_t StartCut = 1000;
// The first byte no longer kept, so an expected output is EndCut - StartCut = 249000 bytes long.
constexpr std::int64_t EndCut = 250000;

// Returns the path of the file written. The name may lead through a subfolder, as "work/clip.mp3"
// does, once that folder has been made.
std::string WriteStream(ScratchFolder const& folder, std::string const& name)
{
    return WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, name);
}

// Counts direct entries only: a subfolder is one entry, whatever it holds.
std::size_t EntriesIn(std::filesystem::path const& folder)
{
    auto const entries = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// A name of exactly length characters: folders of at most 200 characters under root, then a
// 100-character file name ending in ".mp3". The folders are made; the file is not.
std::string NameOfLength(std::filesystem::path const& root, std::size_t length)
{
    // The length must exceed root's by more than 102, or the unsigned subtractions below wrap
    // round. With a root of 20 characters and a length of 4085, 19 folders of 201 characters with
    // their slashes bring the name to 3839, and 246 remain.
    std::string name = root.string();
    while (length - name.size() > 350) {
        name.append(1, '/').append(200, 'd');
        // create_directory makes one level only, so each folder has to exist before the name grows
        // past it.
        std::filesystem::create_directory(name);
    }
    // 102 is the slash before this folder, the slash before the file and the file name's 100
    // characters. 246 left gives a folder of 144. Once the loop has run, 150 to 350 are left, so
    // this folder gets 48 to 248 characters, within the limit of 255 for one name.
    std::size_t const last = length - name.size() - 102;
    name.append(1, '/').append(last, 'e');
    std::filesystem::create_directory(name);
    return name.append(1, '/').append(96, 'f').append(".mp3");
}

} // namespace

// Each name gets a scratch folder of its own and goes to the program as one argument, relative to
// that folder. The printed line must show the name in its printable form, while the output file
// must carry the raw bytes.
TEST(PalquinTrim, TrimsFilesWithHostileNames)
{
    // A name that is not UTF-8 or holds a control character is printed quoted, on one line.
    struct Case { std::string Name; std::string Printed; };
    // Quotes, blanks, backslashes and valid UTF-8 alone do not bring on the $'...' form. In a new
    // case, mind that a C++ hex escape takes in every hex digit after it: \xE9 may stand before a
    // dot, but not directly before a letter from a to f.
    Case const cases[] = {
        { "two  blanks and a trailing blank .mp3", "two  blanks and a trailing blank .mp3" },
        { "it's \"quoted\".mp3", "it's \"quoted\".mp3" },
        { "new\nline.mp3", "$'new\\nline.mp3'" },
        { "-leading dash.mp3", "-leading dash.mp3" },
        { "not utf-8 \xFF\xFE\xE9.mp3", "$'not utf-8 \\xFF\\xFE\\xE9.mp3'" },
        { "tab\there.mp3", "$'tab\\there.mp3'" },
        { "*?[glob].mp3", "*?[glob].mp3" },
        { "$(touch injected) `touch injected`.mp3", "$(touch injected) `touch injected`.mp3" },
        { "back\\slash.mp3", "back\\slash.mp3" },
        { "caf\xC3\xA9 \xE2\x99\xAA.mp3", "caf\xC3\xA9 \xE2\x99\xAA.mp3" },
        { "escape \x1B[2J.mp3", "$'escape \\E[2J.mp3'" },
    };
    for (auto const& c : cases) {
        std::string const& name = c.Name;
        SCOPED_TRACE(name);
        ScratchFolder folder;
        std::string const input = WriteStream(folder, name);
        std::string const before = ReadWholeFile(input);
        // The "--" ends the options; without it "-leading dash.mp3" would be read as one.
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--start", "1", "--end", "1", "--", name }, folder.Path());
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, c.Printed + ": done\n");
        EXPECT_EQ(run.Err, "");
        // Cuts four characters for ".mp3", so every name in the table has to end in it.
        std::string const output = folder / (name.substr(0, name.size() - 4) + " (trimmed).mp3");
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(StartCut, EndCut - StartCut)));
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        EXPECT_EQ(EntriesIn(folder.Path()), 2u); // the input and the output, nothing a shell made
    }
}

// The input itself always fits the limits; only the output, 10 bytes longer, lands on one side or
// the other. A refused trim must leave no output and an unchanged input.
TEST(PalquinTrim, MeetsTheLimitsOfNameLengths)
{
    // Linux allows 255 bytes a name and 4095 a path; " (trimmed)" adds 10 to each.
    struct Case { char const* What; std::size_t NameLength; std::size_t PathLength; bool Done; };
    // A length of 0 means that limit is not under test. 245 + 10 = 255 still fits a name and 4085
    // + 10 = 4095 a path; one byte more does not.
    Case const cases[] = {
        { "an output name of 255 bytes", 245, 0, true },
        { "an output name of 256 bytes", 246, 0, false },
        { "an output path of 4095 bytes", 0, 4085, true },
        { "an output path of 4096 bytes", 0, 4086, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = c.NameLength != 0 ? folder / (std::string(c.NameLength - 4, 'n') + ".mp3")
                                                    : NameOfLength(folder.Path(), c.PathLength);
        if (c.PathLength != 0) {
            // One byte off here would put the case on the wrong side of the limit.
            ASSERT_EQ(input.size(), c.PathLength);
        }
        // WriteStream takes a name under the folder, and input is already a full path, so the
        // stream is made beside it and copied over.
        WriteWholeFile(input, ReadWholeFile(WriteStream(folder, "stream.mp3")));
        std::string const before = ReadWholeFile(input);
        std::string const output = input.substr(0, input.size() - 4) + " (trimmed).mp3";
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--start", "1", "--end", "1", input }, "/");
        EXPECT_EQ(run.Out, input + (c.Done ? ": done\n" : ": read error (sharing? moved?)\n"));
        std::error_code tooLong;
        // A name past the limit makes the lookup itself fail. With an error code given, exists
        // then returns false instead of throwing.
        EXPECT_EQ(std::filesystem::exists(output, tooLong), c.Done);
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
    }
    // An input name past the limit cannot even be opened.
    ScratchFolder folder;
    std::string tooLong = folder.Path().string();
    // None of these folders is made: the length alone has to stop the open.
    while (tooLong.size() < 4096)
        tooLong += "/" + std::string(200, 'd');
    ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--end", "1", tooLong + "/x.mp3" }, "/");
    EXPECT_EQ(run.Out, tooLong + "/x.mp3: read error (sharing? moved?)\n");
}

// Covers a folder, FIFOs, devices, a proc file and broken links, each of which must end the run
// with status 1 instead of a hang or an output. The folder's entries are counted at the end, after
// all the runs.
TEST(PalquinTrim, GivesUpOnFilesThatAreNoStreams)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "a folder.mp3");
    ASSERT_EQ(::mkfifo((folder / "idle fifo.mp3").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "busy fifo.mp3").c_str(), 0600), 0);
    // This link leads to itself, and the next one to a name that does not exist.
    std::filesystem::create_symlink("loop.mp3", folder / "loop.mp3");
    std::filesystem::create_symlink("nowhere.mp3", folder / "dangling.mp3");
    // A writer that keeps the FIFO open with a block of frames waiting in it.
    int const writer = ::open((folder / "busy fifo.mp3").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Linux opens a FIFO for reading and writing at once without waiting for another end. The
    // descriptor stays open through all the cases, so the waiting bytes are kept.
    ASSERT_GE(writer, 0);
    std::string const frames = ReadWholeFile(WriteStream(folder, "stream.mp3")).substr(0, 65536);
    // 65536 bytes is the usual capacity of a Linux pipe, so the block goes in whole with nobody
    // reading.
    ASSERT_EQ(::write(writer, frames.data(), frames.size()), 65536);

    // A special file's size reads as 0, so none is ever read, and none waits for data.
    struct Case { std::string Input; std::string Status; std::string Reason; };
    Case const cases[] = {
        { folder / "a folder.mp3", "file too small", "" },
        { folder / "idle fifo.mp3", "file too small", "" },
        { folder / "busy fifo.mp3", "file too small", "" },
        { "/dev/zero", "file too small", "" },
        { "/dev/urandom", "file too small", "" },
        { "/dev/null", "file too small", "" },
        { "/proc/self/status", "file too small", "" },
        { folder / "loop.mp3", "read error (sharing? moved?)", "Too many levels of symbolic links" },
        { folder / "dangling.mp3", "read error (sharing? moved?)", "No such file or directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Input);
        ProgramRun const run = RunProgram({ PALQUIN_TRIM_PATH, "--start", "1", "--end", "1", c.Input }, "/");
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, c.Input + ": " + c.Status + "\n");
        EXPECT_EQ(run.Err, c.Reason.empty() ? "" : c.Input + ": error: " + c.Reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(c.Input + " (trimmed).")) << "an output was made";
    }
    ::close(writer);
    // The folder, two FIFOs, two links and stream.mp3; an output beside any of them would be a
    // seventh.
    EXPECT_EQ(EntriesIn(folder.Path()), 6u);
}

TEST(PalquinTrim, RespectsPermissionsItLacks)
{
    // Root ignores permissions, so the trims run as nobody; as anyone else they run as they are.
    std::vector<std::string> const asNobody = { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    // Stays empty unless the tests run as root, and then the program is started directly.
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        std::vector<std::string> probe = asNobody;
        probe.push_back("true");
        // The command "true" does nothing and succeeds, so a failure here comes from the switch of
        // user.
        if (RunProgram(probe, "/").Status != 0)
            GTEST_SKIP() << "running as root and cannot switch to nobody with setpriv";
        prefix = asNobody;
    }
    using std::filesystem::perms;
    struct Case { char const* What; perms Folder; perms Input; bool OldOutput; std::string Status; };
    // For a trim run as nobody on files root made, the bits for others decide. In the last case
    // the folder would allow the old output to be removed or renamed over, yet the trim must still
    // refuse.
    Case const cases[] = {
        { "a folder anyone may write", perms::all, perms::owner_read | perms::others_read, false, "done" },
        { "a folder nobody may write", perms::owner_all | perms::others_read | perms::others_exec,
          perms::owner_read | perms::others_read, false, "read error (sharing? moved?)" },
        { "an input nobody may read", perms::all, perms::owner_read, false, "read error (sharing? moved?)" },
        { "an old output nobody may write", perms::all, perms::owner_read | perms::others_read, true,
          "read error (sharing? moved?)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        // The scratch folder has to let others through, or each case would fail here before
        // reaching the permissions it sets on "work".
        std::filesystem::permissions(folder.Path(), perms::owner_all | perms::others_read | perms::others_exec);
        std::filesystem::create_directory(folder / "work");
        std::string const input = WriteStream(folder, "work/clip.mp3");
        std::string const output = folder / "work/clip (trimmed).mp3";
        std::string const before = ReadWholeFile(input);
        if (c.OldOutput) {
            WriteWholeFile(output, "old output");
            std::filesystem::permissions(output, perms::owner_read | perms::others_read);
        }
        std::filesystem::permissions(input, c.Input);
        // Permissions come last, once all files are written and the input's bytes are read.
        std::filesystem::permissions(folder / "work", c.Folder);

        std::vector<std::string> command = prefix;
        // c_str() gives the list one element type, char const*; a std::string among the literals
        // would not compile.
        for (std::string const argument : { PALQUIN_TRIM_PATH, "--start", "1", "--end", "1", input.c_str() })
            command.push_back(argument);
        ProgramRun const run = RunProgram(command, "/");
        EXPECT_EQ(run.Out, input + ": " + c.Status + "\n");
        EXPECT_EQ(run.Err, c.Status == "done" ? "" : input + ": error: Permission denied\n");
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        if (c.OldOutput) {
            // The old output must survive with its content, not merely exist.
            EXPECT_EQ(ReadWholeFile(output), "old output");
        } else if (c.Status == "done") {
            EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(StartCut, EndCut - StartCut)));
        } else {
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}
