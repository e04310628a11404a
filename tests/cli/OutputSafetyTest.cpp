// palquin-trim stopped part-way, by a full disk, a file size limit, a signal or a second trim of
// the same file: the output's name holds either what it held before or the whole new output.
#include "tests/support/CopyFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/mount.h>
#include <thread>

namespace {

std::string const EarlierOutput(300000, 'e');

// A stream of size bytes with markers at 100 and 1000 and at 2000 and 12000 bytes from its end:
// counts of 1 and 1 keep [1000, size - 12000).
std::string WriteStream(ScratchFolder const& folder, std::int64_t size)
{
    return WriteInput(folder, size, { 100, 1000, size - 12000, size - 2000 }, "clip.mp3");
}

std::string const Trim[] = { PALQUIN_TRIM_PATH, "--start", "1", "--end", "1", "clip.mp3" };

std::vector<std::string> TrimCommand()
{
    return { std::begin(Trim), std::end(Trim) };
}

// What must hold after any trim: the input unchanged, and at the output's name the earlier
// output (or nothing, when there was none), or, after "done" only, exactly the new output. No
// other file is left in the folder.
void ExpectWholeOutput(ScratchFolder const& folder, std::string const& before, bool hadOutput, bool done,
                       std::int64_t size)
{
    std::string const output = folder / "clip (trimmed).mp3";
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), before)) << "the input was written";
    std::string const wanted = before.substr(1000, static_cast<std::size_t>(size - 12000 - 1000));
    bool const exists = std::filesystem::exists(output);
    if (done) {
        EXPECT_TRUE(exists && SameBytes(ReadWholeFile(output), wanted));
    } else if (exists) {
        std::string const now = ReadWholeFile(output);
        EXPECT_TRUE((hadOutput && now == EarlierOutput) || now == wanted) << "a mix of outputs, " << now.size() << " bytes";
    } else {
        EXPECT_FALSE(hadOutput) << "the earlier output was deleted";
    }
    std::set<std::string> names{ "clip.mp3" };
    if (exists)
        names.insert("clip (trimmed).mp3");
    EXPECT_EQ(Entries(folder), names) << "a temporary file was left";
}

// A tmpfs of that size mounted on a scratch folder, unmounted when done; needs the privilege.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes)
    {
        std::string const options = "size=" + std::to_string(bytes);
        Mounted = ::mount("tmpfs", Folder.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (Mounted)
            ::umount(Folder.Path().c_str());
    }
    ScratchFolder Folder;
    bool Mounted = false;
};

} // namespace

TEST(PalquinTrim, AFullDiskLeavesThePreviousOutputAndSaysWhy)
{
    for (bool const hadOutput : { true, false }) {
        SCOPED_TRACE(hadOutput ? "an earlier output" : "no earlier output");
        // 2 MiB: room for the input and the earlier output, not for the new output beside them.
        SmallFileSystem disk(2 << 20);
        if (!disk.Mounted)
            GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
        constexpr std::int64_t Size = 1'200'000;
        std::string const before = ReadWholeFile(WriteStream(disk.Folder, Size));
        if (hadOutput)
            WriteWholeFile(disk.Folder / "clip (trimmed).mp3", EarlierOutput);
        ProgramRun const run = RunProgram(TrimCommand(), disk.Folder.Path());
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Out, "clip.mp3: read error (sharing? moved?)\n");
        EXPECT_EQ(run.Err, "clip.mp3: error: No space left on device\n");
        ExpectWholeOutput(disk.Folder, before, hadOutput, false, Size);
    }
}

TEST(PalquinTrim, AFileSizeLimitLeavesThePreviousOutput)
{
    for (std::int64_t const size : { std::int64_t{ 1'200'000 }, std::int64_t{ 24 } << 20 }) {
        for (bool const hadOutput : { true, false }) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << (hadOutput ? "an earlier output" : "none"));
            ScratchFolder folder;
            std::string const before = ReadWholeFile(WriteStream(folder, size));
            if (hadOutput)
                WriteWholeFile(folder / "clip (trimmed).mp3", EarlierOutput);
            ProgramRun const run = RunProgram(TrimCommand(), folder.Path(), 500'000);
            EXPECT_EQ(run.Signal, SIGXFSZ);
            ExpectWholeOutput(folder, before, hadOutput, false, size);
        }
    }
}

TEST(PalquinTrim, AKilledTrimLeavesThePreviousOrTheWholeNewOutput)
{
    // One size for the trim on one thread, one past the size where a second thread copies ahead.
    for (std::int64_t const size : { std::int64_t{ 8 } << 20, std::int64_t{ 32 } << 20 }) {
        ScratchFolder folder;
        std::string const before = ReadWholeFile(WriteStream(folder, size));
        for (int const signal : { SIGTERM, SIGKILL }) {
            for (int const delay : { 0, 1, 3, 10, 30, 100 }) {
                for (bool const hadOutput : { true, false }) {
                    SCOPED_TRACE(testing::Message() << size << " bytes, signal " << signal << " after " << delay
                                                    << " ms, " << (hadOutput ? "an earlier output" : "none"));
                    std::filesystem::remove(folder / "clip (trimmed).mp3");
                    if (hadOutput)
                        WriteWholeFile(folder / "clip (trimmed).mp3", EarlierOutput);
                    int const trim = StartProgram(TrimCommand(), folder.Path());
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    ::kill(trim, signal);
                    ProgramRun const run = WaitForProgram(trim);
                    ExpectWholeOutput(folder, before, hadOutput, run.Status == 0, size);
                }
            }
        }
    }
}

TEST(PalquinTrim, TwoTrimsAtOnceBothEndWhole)
{
    for (std::int64_t const size : { std::int64_t{ 8 } << 20, std::int64_t{ 32 } << 20 }) {
        ScratchFolder folder;
        std::string const before = ReadWholeFile(WriteStream(folder, size));
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << size << " bytes, round " << round);
            bool const hadOutput = round % 2 == 0;
            std::filesystem::remove(folder / "clip (trimmed).mp3");
            if (hadOutput)
                WriteWholeFile(folder / "clip (trimmed).mp3", EarlierOutput);
            int const first = StartProgram(TrimCommand(), folder.Path());
            int const second = StartProgram(TrimCommand(), folder.Path());
            EXPECT_EQ(WaitForProgram(first).Status, 0);
            EXPECT_EQ(WaitForProgram(second).Status, 0);
            ExpectWholeOutput(folder, before, hadOutput, true, size);
        }
    }
}

TEST(PalquinTrim, AStatusLineThatCannotBeWrittenFailsTheRun)
{
    ScratchFolder folder;
    WriteStream(folder, 300000);
    std::vector<std::string> command = { "sh", "-c", "exec \"$0\" \"$@\" > /dev/full" };
    command.insert(command.end(), std::begin(Trim), std::end(Trim));
    EXPECT_EQ(RunProgram(command, folder.Path()).Status, 1);
}
